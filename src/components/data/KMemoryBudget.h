#ifndef KMEMORYBUDGET_H
#define KMEMORYBUDGET_H

#include "util/KSystemMemory.h"

#include <QString>
#include <QtGlobal>

#include <initializer_list>
#include <memory>
#include <vector>

// What work that makes pixel data (an acquisition's cube, a processing's result, an opened
// file's cube) reads before it starts, so that work that cannot fit is refused at once with both
// sizes named, instead of running the memory out halfway: on a desktop without an
// address-space limit no allocation fails there, the system ends the program instead, and every
// unsaved cube with it.
namespace KMemoryBudget {

// The kinds of work a start check admits, as a refusal names them when they are running.
enum class Work { Acquisition, Processing, Open };

// One admitted work's entry in the account of what running work was admitted for and has not
// taken yet. A start check admits a work against the memory the system reports; the work then
// takes that memory as it goes (an acquisition a plane as each frame arrives, a processing or an
// open a plane at a time), so that a second work checked meanwhile would see the first one's
// rest as free and both would run the memory out. Every check therefore counts the account
// beside the system's reading (available). What a work has taken is in the system's figure and
// what it has still to take in the account, never both: the planes the work's thread adds to a
// cube lower its entry as they come (planeTaken), memory it makes ahead lowers it once its pages
// are in memory (taken, takenAhead, WorkRef): the system reads a block as used only once it is
// written, and an entry lowered before would leave that memory counted nowhere. The entry leaves
// the account when the work ends, whichever way, at the latest with the object. Move-only; its
// members may be called from any thread.
class Admission
{
public:
    Admission() = default;
    ~Admission() { end(); }
    Admission(Admission&& other) noexcept;
    Admission& operator=(Admission&& other) noexcept;
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // Enters the account with bytes (nothing for 0 or less) for a work of kind `work`, replacing
    // what this admission held; bound to the calling thread, whose planes lower it from then on.
    void admit(qint64 bytes, Work work);
    // The work took bytes of its figure otherwise than as a plane of its thread (the camera's
    // frames in flight): the rest is lowered, never below 0.
    void taken(qint64 bytes);
    // The work made bytes of the planes it will add later ahead of them (a run's planes made
    // before its first frame): the rest is lowered now, and the planes its thread adds lower
    // nothing more until they have used those bytes up.
    void takenAhead(qint64 bytes);
    // The work's figure learnt anew (an open that counts on): its entry becomes bytes, of which
    // heldAhead are taken already as takenAhead takes them, in place, so that no check meanwhile
    // sees the work without its entry. As admit (for a work of kind `work`) when none is held.
    void refigure(qint64 bytes, qint64 heldAhead, Work work);
    // Leaves the account.
    void end();
    // What the work has still to take (0 once ended).
    qint64 rest() const;
    bool isAdmitted() const { return bool(m_entry); }

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
};

// The admitted work a thread works for: the last one admitted in it or, in a pool's thread, the
// one the task it runs was handed out for (ActingFor). The pools that run a work's tasks hand it
// along, so that what their threads make for the work lowers the work's entry, not only what
// its own thread adds to a cube. Null (every member a no-op) when the thread works for none;
// once the work has ended, its members do nothing.
class WorkRef
{
public:
    WorkRef() = default;
    explicit operator bool() const { return bool(m_entry); }
    // pixelBytes of a plane written for the work (a whole plane, or a band of its rows) before
    // the work's thread adds the plane to a cube: taken now, and the plane when added lowers only
    // by its record (as takenAhead). Only for pixels already written: memory that is made but
    // not written yet is not in memory (freshPixelsMade).
    void pixelsMade(qint64 pixelBytes) const;
    // The same for the bytes at pixels that the caller is about to write (a band of a plane
    // made uninitialised): their pages are brought into memory first, one write to each, and
    // only then taken. A fresh block from the C library takes no memory until it is written (a
    // huge page comes in as its first byte is), so a plane taken whole when made would stand
    // counted while the system still reads its memory as free, and a second check would admit
    // work into it. Called by the thread that writes those bytes, before it writes them; the
    // values there are left undefined.
    void freshPixelsMade(void* pixels, qint64 bytes) const;
    // Working memory made for the work (buffers kept from one plane to the next): taken.
    void workingMade(qint64 bytes) const;

private:
    friend WorkRef currentWork();
    friend class ActingFor;
    std::shared_ptr<Admission::Entry> m_entry;
};
// The work the calling thread works for.
WorkRef currentWork();
// While one lives, the calling thread works for `work` (a pool's thread running a task handed
// out for it); the work before comes back afterwards.
class ActingFor
{
public:
    explicit ActingFor(const WorkRef& work);
    ~ActingFor();
    ActingFor(const ActingFor&) = delete;
    ActingFor& operator=(const ActingFor&) = delete;

private:
    // The work, kept while the thread works for it; the one before, kept by its own ActingFor.
    std::shared_ptr<Admission::Entry> m_work;
    Admission::Entry* m_before = nullptr;
};
// currentWork().workingMade(bytes).
void workingMade(qint64 bytes);

// What the works in the account have still to take, together (0 when none runs).
qint64 pendingBytes();
// What a plane kept in a cube holds beside its pixels: its record (size, per-image keys). A few
// hundred bytes a plane in the tests' cubes; an acquired cube's planes carry a dozen keys or
// more.
constexpr qint64 kPlaneRecordBytes = qint64(4) << 10;
// A plane of pixelBytes added to a cube in the calling thread: lowers the work that thread works
// for (currentWork) by its pixels and its record; nothing when there is none.
void planeTaken(qint64 pixelBytes);
// "the acquisition that is running", "the acquisition and the processing that are running",
// "the two opens that are running": the works in the account as a refusal names them; empty
// when none runs.
QString pendingWorkText();

// The account as it stands, for a child process that checks memory on this process's behalf (the
// file check's, before it fills a memory file with what it read): "<bytes>:<acquisitions>:
// <processings>:<opens>", the works' rest together and how many of each kind run; empty while
// none runs.
QString accountSummary();
// Enters into held what another process's accountSummary tells (its works, their rest together
// on the first), so that this process's checks count that rest and name those works as that
// process's own checks would. Nothing for an empty text or one that is not a summary.
void admitAccountSummary(const QString& summary, std::vector<Admission>& held);

// The memory new pixel data may take: the system's reading (KSystemMemory::availableBytes, the
// swap counted or not) plus the pixel blocks of freed images the program keeps, which it gives
// back as soon as a request needs their room (not those kept for a running acquisition's
// planes), less what the running works were admitted for and have not taken yet
// (pendingBytes), never below 0; -1 when the system does not tell.
qint64 available(KSystemMemory::Swap swap);
// The same with memory the work holds already counted as available (KSystemMemory::Held): for
// work that counts that memory in what it needs.
qint64 available(KSystemMemory::Swap swap, const KSystemMemory::Held& held);

// available(swap), read again after the free memory of the C library's heaps went back to the
// system when bytes would not fit otherwise: freed planes stay in the heaps (counted as used by
// the system) whenever a live block lies above them, and work that fits in them is not refused.
qint64 availableFor(qint64 bytes, KSystemMemory::Swap swap,
                    const KSystemMemory::Held& held = KSystemMemory::Held());

// The memory child processes the program starts may take (the file check's): the system's
// reading (KSystemMemory::machineAvailableBytes) without this process's address-space limit,
// which bounds no other process, and without the pixel blocks the program keeps, which serve
// only its own requests, less what running work has still to take (pendingBytes). Read again
// after the free memory of the C library's heaps and the kept blocks no run holds went back to the
// system when bytes would not fit otherwise: what they hold is then the children's to take.
qint64 availableForChildren(qint64 bytes, KSystemMemory::Swap swap);

// a + b, count x each and the sum of parts, for byte counts: a part below 0 (not known) counts
// as 0, and the result saturates at the largest qint64, so that work beyond any memory never
// wraps round to a size that fits.
qint64 bytesPlus(qint64 a, qint64 b);
qint64 bytesTimes(qint64 count, qint64 each);
qint64 bytesSum(std::initializer_list<qint64> parts);

// What must stay free beside a piece of work of `bytes`, for what no estimate sees: the rest of
// the desktop moving meanwhile, the free memory the C library keeps in its heaps, the threads'
// stacks, what the windows that show the result keep beside their pictures (windowBytes). At
// least kLeastMargin; beyond 1.28 GiB a twentieth of the work, as what an estimate misses (a
// buffer's rounding, a heap's scattering) grows with it.
constexpr qint64 kLeastMargin = qint64(64) << 20;
qint64 marginFor(qint64 bytes);

// What a window that shows a plane of planePixels pixels holds for it (0 for no pixels,
// saturated). For each pixel kWindowBytesPerPixel: its 32-bit picture of the plane and, while
// the next one is made (another plane, another scale or colour map), that one too; the window
// makes no picture before it has taken in the one on its way, and keeps no other buffer that
// grows with the plane until the user selects pixels (the selection then has a picture and a
// bit a pixel of its own). Beside them kWindowScreenBytes, whatever the plane: the part of the
// picture on the screen and the next one while it is made, for a window of up to 1920 x 1200
// pixels (a larger one takes the rest from the margin), its widgets, the colour table and the
// scale's samples. Work whose result is shown counts it: the window comes as soon as the work
// ends, with no check of its own.
constexpr qint64 kPictureBytesPerPixel = 4;
constexpr qint64 kPicturesPerWindow = 2;
constexpr qint64 kWindowBytesPerPixel = kPictureBytesPerPixel * kPicturesPerWindow;
constexpr qint64 kWindowScreenBytes = kWindowBytesPerPixel * 1920 * 1200 + (qint64(2) << 20);
qint64 windowBytes(qint64 planePixels);

// "<lead>: <needs> <bytes> and <margin> kept free beside it, <available> are available. <what
// to do>" (KSystemMemory::whatToDoText). The sizes are written so that the two figures compared
// never read the same (the work and its margin, the memory available). needs is the subject and
// verb ("the cube needs"). Beyond all that this process could ever be given (bound), the
// sentence names that bound and says that closing data cannot help instead. While work runs
// that was admitted for memory it has not taken yet, the memory is "available beside the
// acquisition that is running, which has <rest> still to take"; where the work would fit without
// that rest, the sentence says that it can be started again when that work, named by its kind,
// has ended ("that processing has", "they have" for several) and data is saved and closed (the
// rest becomes the work's data, it does not come free).
QString refusal(const QString& lead, const QString& needs, qint64 bytes, qint64 available,
                KSystemMemory::Swap swap = KSystemMemory::Swap::Excluded);

// True when bytes is known (above 0), the available memory too (0 or more), and bytes and its
// margin (marginFor) exceed the memory available: the reading stays what the system told,
// the margin is the comparison's.
bool exceeds(qint64 bytes, qint64 available);

} // namespace KMemoryBudget

#endif // KMEMORYBUDGET_H
