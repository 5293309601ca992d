#ifndef KHDFREADGUARD_H
#define KHDFREADGUARD_H

// HDF5 files are read only in a short-lived child process.
//
// The HDF5 library (1.10) can crash on a corrupt file: a bad attribute, a broken variable-
// length string or a damaged heap ends the whole process with a segmentation fault, and with
// it every unsaved window. A crafted file can also damage the library's heap while its read
// fails cleanly or even succeeds. So the program never calls the library on a file it opens:
// the helper program "corvane-probe" reads it with the same readers, under a limit of
// processor time, address space and wall-clock time, and hands the planes, metadata or
// curves over through an anonymous memory file (KHdfHandover); the program builds its data
// from those bytes. A child whose reader failed, that crashed, ran out of a limit or could
// not start gives a logged error (with the child's own log lines) and a negative result.
// The limits start from the file's size and grow with the uncompressed size of its datasets
// once the child knows it, so a highly compressed file is not mistaken for a corrupt one.
//
// The probe program is looked for next to the running executable; tests point at the built
// one. Inside the child (and in tests that read directly) the guard is switched off.
//
// A child is started only when the memory available holds it (kHdfProbeChildBytes), and is
// marked as the first process to end when memory runs out (KChildProcess): a shortage ends
// the child, whose end the open reports, never the program with its unsaved data.

#include "util/KError.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

// What the child reads: a whole cube, graph or image with its metadata tree, or only the pixel
// type (a caller that asks nothing else; the Open command asks with askHdfOpen).
enum class KHdfFileKind { Cube, Graph, Image, CubeType, ImageType };

struct KHdfProbeLimits
{
    // Address space the child may add to what it uses when it starts; 0: 1 GiB plus four
    // times the file's size, plus three times the largest plane once the child knows it.
    qint64 memoryBytes = 0;
    // Processor time and wall-clock time; 0: 30 s plus one second per 20 MiB of file (the
    // wall-clock time of a pixel-type check: 10 s), grown with the uncompressed data once the
    // child knows it (reportHdfReadWork). A wall-clock time set here is also how long a kept
    // answer holds and an open's child waits to be taken over (else 10 s and 30 s).
    int cpuSeconds = 0;
    int wallMs = 0;
};

// Where a dataset's pixels lie in the file itself, when the child found them stored exactly as
// the program holds them (one contiguous run, no filter, the program's byte order): the child
// then hands over this place and the identity of the file it checked instead of the bytes, and
// the program reads the bytes itself with plain reads of raw pixels. Nothing in them is
// interpreted and the library is never called on the file in the program; the file's
// structure (every header, attribute and per-image dataset) is still read by the child.
// A file that is not the one checked, or that changes while it is read, is refused.
struct KHdfRawPlanes
{
    qint64 offset = -1; // -1: the pixels come as blocks of the handover
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

// What the child hands to the program after its read: a sequence of blocks in an anonymous
// memory file (memfd) that the program created and the child inherited. The first block is
// the metadata (a QDataStream text the reader defines), then blocks of pixels. The program
// builds its data from these bytes and never calls the HDF5 library on the file, so a file
// whose read damaged the library's heap in the child cannot harm the program.
// The program reads each block once, in order, and releases its memory as it goes.
class KHdfHandover
{
public:
    KHdfHandover() = default;
    ~KHdfHandover();
    KHdfHandover(const KHdfHandover&) = delete;
    KHdfHandover& operator=(const KHdfHandover&) = delete;

    // The program's side: a new empty memory file, inherited by the child as descriptor().
    bool create();
    // The child's side: the inherited descriptor.
    void adopt(int fd) { close(); m_fd = fd; }
    int descriptor() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void close();

    // Child: appends one block. False when the memory file cannot take it.
    bool writeBlock(const void* data, qint64 bytes);
    bool writeBlock(const QByteArray& bytes) { return writeBlock(bytes.constData(), bytes.size()); }
    // Program: reads the next block, which must hold exactly bytes (or, for the QByteArray
    // form, at most maxBytes). False, logged, when the handover does not hold it.
    bool readBlock(void* data, qint64 bytes);
    bool readBlock(QByteArray& bytes, qint64 maxBytes);
    // Program: the next targets.size() blocks of bytesEach bytes each, into targets in order
    // (raw planes are read several at once, over the cores). False, logged, as readBlock.
    bool readBlocks(const std::vector<char*>& targets, qint64 bytesEach);
    // True when no block is left.
    bool atEnd();
    // Program: whether the handover still holds count blocks of bytesEach bytes (in the memory
    // file, or in the file of raw planes), so that nothing is allocated for blocks that are not
    // there.
    bool holds(qint64 count, qint64 bytesEach);
    // Program: the memory the memory file holds now (its blocks not read yet; read ones are
    // given back), 0 when it holds none or cannot tell.
    qint64 heldBytes() const;

    // Program: the blocks that follow are bytes bytes of fileName from raw.offset on, read
    // straight from the file (each readBlock takes the next ones; the last checks that the
    // file did not change meanwhile). False, logged, when fileName is not the file the child
    // checked or does not hold those bytes.
    bool openRawPlanes(const QString& fileName, const KHdfRawPlanes& raw, qint64 bytes);

private:
    // The next block's length, checked against what the file holds; -1 logged.
    qint64 nextBlockLength();
    // The next count blocks of bytesEach raw bytes into targets.
    bool readRaw(char* const* targets, qint64 count, qint64 bytesEach);
    void closeRaw();

    int m_fd = -1;
    qint64 m_offset = 0;
    // The file of raw planes, its next byte and its end, and the identity it must keep.
    int m_rawFd = -1;
    qint64 m_rawOffset = 0;
    qint64 m_rawEnd = 0;
    QString m_rawName;
    KHdfRawPlanes m_raw;
};

// A check of a metadata block of the handover before QDataStream reads it. What the child wrote
// is outside input (a crafted file may have taken the child over), and QDataStream trusts what it
// reads: it reserves room for as many list elements as a count claims (a count of 2^32 asks for
// tens of gigabytes), follows nested lists as deep as they go (a deep one ends the program's
// stack), and builds a QVariant of any registered type from its bytes (a picture through the
// image decoders). The check walks the encoding (Qt 5.15, big-endian) for the values the reader
// expects, in order: every count must fit in the bytes left, every QVariant must be of a plain
// type (invalid, bool, integers, float, double, string, byte array, string list, and lists and
// maps of these, nested at most 16 deep), and the block must end with the last value.
class KHdfStreamCheck
{
public:
    explicit KHdfStreamCheck(const QByteArray& bytes) : m_bytes(bytes) {}

    KHdfStreamCheck& fixed(qint64 bytes); // numbers: bytes bytes
    KHdfStreamCheck& string(); // QString
    KHdfStreamCheck& variantMap(); // QMap<QString, QVariant>
    KHdfStreamCheck& mapList(); // QList<QMap<QString, QVariant>>
    KHdfStreamCheck& points(); // QVector<QPointF>
    // Every value was sound and the block ends after the last one.
    bool complete() const { return m_ok && m_at == qint64(m_bytes.size()); }

private:
    bool take(qint64 bytes);
    bool count(qint64 minElementBytes, quint32& n);
    bool stringAt();
    bool variantAt(int depth);
    bool mapAt(int depth);

    const QByteArray& m_bytes;
    qint64 m_at = 0;
    bool m_ok = true;
};

// The child's side: fills raw's identity fields from the open file fd (a regular file). False
// when it cannot be told.
bool hdfRawIdentity(int fd, KHdfRawPlanes& raw);

// Largest metadata block the program takes from a handover.
constexpr qint64 hdfHandoverMetadataBytes = qint64(1) << 30;

// The planes of a cube or an image as handed over: this header block, then one block of
// pixels per plane (height x width pixels of the pixel type, in row order).
struct KHdfPlanesHeader
{
    int pixelType = 4;
    qint64 planes = 0;
    qint64 height = 0;
    qint64 width = 0;
    QMap<QString, QVariant> info;
    QList<QMap<QString, QVariant>> planeInfo; // one per plane
    KHdfRawPlanes raw; // offset >= 0: the pixel blocks are not in the handover but in the file
};
bool writePlanesHeader(KHdfHandover& handover, const KHdfPlanesHeader& header);
// Reads the header and checks it: the expected pixel type, 1 to maxPlanes planes of an
// acceptable size, one metadata map per plane. When the child handed over the planes' place in
// the file, the file fileName is opened for the pixel blocks that follow (openRawPlanes).
// False after a logged failure.
bool readPlanesHeader(KHdfHandover& handover, KHdfPlanesHeader& header, int pixelType, qint64 maxPlanes,
                      const QString& fileName = QString());

// The memory one child of the file check takes, counted before it is started: its own pages
// and page tables, measured at about 3.2 MiB once it has loaded and 4.2 MiB at the end of a
// small cube's read (the libraries' pages it shares with the program aside; the pixels it
// hands over are counted by the hand-over's own check). A child is started, and each spare
// prepared, only when the memory available (KMemoryBudget::availableForChildren) holds it and
// the children started beside it, with the margin every open keeps free; else the check is
// refused at once, "Cannot import <file>: Not enough memory to open the file: the file check
// needs ..." with both sizes (KMemoryBudget::refusal), and nothing is started. A spare without
// room is simply not prepared.
constexpr qint64 kHdfProbeChildBytes = qint64(5) << 20;

// Process-wide switches (thread-safe). The guard is on unless switched off.
void setHdfReadGuardEnabled(bool enabled);
bool hdfReadGuardEnabled();
// The probe program; empty: "corvane-probe" in the folder of the running executable.
void setHdfProbeProgram(const QString& path);
QString hdfProbeProgram();
void setHdfProbeLimits(const KHdfProbeLimits& limits);
KHdfProbeLimits hdfProbeLimits();
// Extra arguments for the child (tests: "--stall-ms=N" makes it sleep, "--spin-ms=N" keep the
// processor busy, "--allocate-mib=N" touch that much memory, before it reads; "--refuse=1"
// makes it log a failure and give -1 without reading; "--available=BYTES" makes it read the
// machine's available memory as BYTES; "--raise=SIGNAL" makes it end by that signal, as the
// system ends it when memory runs out).
void setHdfProbeExtraArguments(const QStringList& arguments);
// False in builds whose sanitizers need all the address space: the child then has no memory
// limit, only the time limits.
bool hdfProbeLimitsMemory();

// Reads fileName in the child as the given kind (pixelType 0..3 for Cube and Image, else
// ignored). 0: the child read the file successfully and the program may read it itself (or
// the guard is off). Otherwise the result to return at once, with the lines the child logged
// passed into this process's log: the reader's own negative result when it failed cleanly,
// -1 after a crash, a limit or a child that could not start (logged), KErr::OutOfMemory when
// the memory available cannot hold the child (logged; none started), or KErr::Aborted when
// aborted() became true while waiting (the child is killed). For the pixel-type checks,
// 0 comes with the child's answer in typeFound (0..3, or 4 for none), which the program takes
// without opening the file; one child answers both the image and the cube question, and the
// other answer is kept for 10 s while the file's size and time stamp stay the same. Waits are bounded by the wall-clock limit; the child is killed
// when it runs out.
//
// With a handover, the child hands its data over instead (guard on): the result is then the
// child's own (0, or its reader's negative result with the data read before the failure), the
// child's lines are passed up in every case, and handover holds what it wrote. progress (may
// be empty) is called, in the calling thread, with the fraction of a cube the child has read.
// When askHdfOpen's child is reading the unchanged file as this kind in this pixel type, that
// child is taken over (its limits and clock run on) and no other is started. working (may be
// empty) is called, in the calling thread, at every look at the child once it has told the work
// of its read (the bytes it reads, and those of its largest plane) and how it hands the cube over
// (reportHdfHandover), whatever handover holds by then: an open's entry in the account is made
// and kept there while the child fills the memory file. A result other than 0 stops the child
// and is the guard's result.
KError guardHdfRead(const QString& fileName, KHdfFileKind kind, int pixelType,
                    const std::function<bool()>& aborted = std::function<bool()>(), int* typeFound = nullptr,
                    KHdfHandover* handover = nullptr, const std::function<void(double)>& progress = {},
                    const std::function<KError(qint64 work, qint64 planeBytes, bool raw)>& working = {});

// The Open command's question: what fileName holds, as the pixel types of its image and of its
// cube (0..3, or 4 for none). One child answers it and goes on reading the file as what it
// holds (its image, else its cube, else its graph) in the stored pixel type; the import that
// follows (guardHdfRead with a handover, for that kind and type, while the file is unchanged)
// takes that child over instead of starting another, so an open costs one child. 0 with the
// types, the child's lines about a file without a type passed up; -1 logged (types 4) when
// the child crashed, ran out of a limit or could not start; KErr::OutOfMemory logged (types
// 4) when the memory available cannot hold the child, none started. The answer is also kept
// for the pixel-type checks. With the guard off, the two checks are asked here.
KError askHdfOpen(const QString& fileName, int& imageType, int& cubeType);
// An open that will not read fileName after all: its child is stopped. A child nobody takes
// over is stopped anyway after 30 s, or when more than 16 wait.
void discardHdfOpen(const QString& fileName);
// How many children the file check has started in this process (tests count them).
int hdfProbeChildrenStarted();
// While one lives, every start of a file check's child (askHdfOpen, guardHdfRead) throws
// std::bad_alloc before anything is started, as a start does once the memory has run out.
// For the tests; one at a time.
class RefusedHdfProbeStarts
{
public:
    RefusedHdfProbeStarts();
    ~RefusedHdfProbeStarts();
    RefusedHdfProbeStarts(const RefusedHdfProbeStarts&) = delete;
    RefusedHdfProbeStarts& operator=(const RefusedHdfProbeStarts&) = delete;
    // Starts refused so far.
    int refused() const;
};
// Every check's child is started ahead of need, as soon as the check before has its own: a
// spare that has loaded the program and waits for its file (loading takes longer than most
// checks). Two wait at a time, so that checks in a row find one loaded; each spare checks one
// file only, under that check's limits. A spare is prepared only when the memory available
// holds it beside the check's own child and the spares prepared with it. The process id of
// the spare the next check takes, -1 when none (tests).
qint64 hdfSpareProbeProcess();

// Called by a reader as soon as it knows the work of its read: the uncompressed bytes of its
// datasets and of the largest plane it holds at once. In the file check's child, the time
// limits left to their defaults grow to 30 s plus one second of processor time per 20 MiB of
// that work and one second of wall-clock time per 10 MiB, and the memory limit by three times
// the plane; elsewhere it does nothing.
void reportHdfReadWork(qint64 workBytes, qint64 planeBytes);
// Called by a cube's reader in the file check's child once it has decided how it hands the cube
// over (raw: only the pixels' place in the file, else the pixels through its memory file) and,
// for the memory file, its own check of the memory has let it fill it: the program holds its
// open's entry from then on. Elsewhere it does nothing.
void reportHdfHandover(bool raw);

// The child's side: arguments are the program's own (name first), "<kind> <pixelType> <file>"
// (kind: cube, image, graph, types, or open for the Open command's question and read)
// then options "--memory=BYTES", "--cpu=SECONDS", "--log=FILE", "--log-level=N",
// "--handover=FD" and the test hooks. Sets its limits, reads
// the file and prints its result; never returns. allocationFailed (may be null) tells whether
// any allocation of the process was refused.
[[noreturn]] void runHdfProbe(const QStringList& arguments, bool (*allocationFailed)());

#endif // KHDFREADGUARD_H
