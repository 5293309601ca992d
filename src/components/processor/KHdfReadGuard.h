#ifndef KHDFREADGUARD_H
#define KHDFREADGUARD_H

// HDF5 files are read first in a short-lived child process.
//
// The HDF5 library (1.10) can crash on a corrupt file: a bad attribute, a broken variable-
// length string or a damaged heap ends the whole process with a segmentation fault, and with
// it every unsaved window. So every HDF5 file that is opened is read first by the helper
// program "corvane-probe", with the same readers, under a limit of processor time, address
// space and wall-clock time. Only a file the child read to the end (its readers succeeded or
// failed cleanly, without any refused allocation) is then read in the program itself, which
// gives the same result and log lines. A child that crashed, ran out of a limit or could not
// start gives a logged error and a negative result, and the program never touches that file.
//
// The probe program is looked for next to the running executable; tests point at the built
// one. Inside the child (and in tests that read directly) the guard is switched off.

#include "util/KError.h"

#include <QString>
#include <QStringList>

#include <functional>

// What the child reads: a whole cube, graph or image with its metadata tree, or only the pixel
// type that the open dialogs ask for first.
enum class KHdfFileKind { Cube, Graph, Image, CubeType, ImageType };

struct KHdfProbeLimits
{
    // Address space the child may add to what it uses when it starts; 0: 1 GiB plus four
    // times the file's size.
    qint64 memoryBytes = 0;
    // Processor time and wall-clock time; 0: 30 s plus one second per 20 MiB of file (the
    // wall-clock time of a pixel-type check: 10 s).
    int cpuSeconds = 0;
    int wallMs = 0;
};

// Process-wide switches (thread-safe). The guard is on unless switched off.
void setHdfReadGuardEnabled(bool enabled);
bool hdfReadGuardEnabled();
// The probe program; empty: "corvane-probe" in the folder of the running executable.
void setHdfProbeProgram(const QString& path);
QString hdfProbeProgram();
void setHdfProbeLimits(const KHdfProbeLimits& limits);
KHdfProbeLimits hdfProbeLimits();
// Extra arguments for the child (tests: "--stall-ms=N" makes it sleep, "--spin-ms=N" keep the
// processor busy, "--allocate-mib=N" touch that much memory, before it reads).
void setHdfProbeExtraArguments(const QStringList& arguments);
// False in builds whose sanitizers need all the address space: the child then has no memory
// limit, only the time limits.
bool hdfProbeLimitsMemory();

// Reads fileName in the child as the given kind (pixelType 0..3 for Cube and Image, else
// ignored). 0: the program may read the file itself (or the guard is off). Otherwise the
// result to return at once: -1 after a crash, a limit or a child that could not start
// (logged), or KErr::Aborted when aborted() became true while waiting (the child is killed).
// Waits are bounded by the wall-clock limit; the child is killed when it runs out.
KError guardHdfRead(const QString& fileName, KHdfFileKind kind, int pixelType,
                    const std::function<bool()>& aborted = std::function<bool()>());

// The child's side: arguments are the program's own (name first), "<kind> <pixelType> <file>"
// then options "--memory=BYTES", "--cpu=SECONDS" and the test hooks. Sets its limits, reads
// the file and prints its result; never returns. allocationFailed (may be null) tells whether
// any allocation of the process was refused.
[[noreturn]] void runHdfProbe(const QStringList& arguments, bool (*allocationFailed)());

#endif // KHDFREADGUARD_H
