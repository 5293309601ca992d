#ifndef KMEMORYBUDGET_H
#define KMEMORYBUDGET_H

#include "util/KSystemMemory.h"

#include <QString>
#include <QtGlobal>

// What work that makes pixel data (an acquisition's cube, a processing's result, an opened
// file's cube) reads before it starts, so that work that cannot fit is refused at once with both
// sizes named, instead of running the memory out halfway: on a desktop without an
// address-space limit no allocation fails there, the system ends the program instead, and every
// unsaved cube with it.
namespace KMemoryBudget {

// The memory new pixel data may take: the system's reading (KSystemMemory::availableBytes, the
// swap counted or not) plus the pixel blocks of freed images the program keeps, which it gives
// back as soon as a request needs their room; -1 when the system does not tell.
qint64 available(KSystemMemory::Swap swap);

// available(swap), read again after the free memory of the C library's heaps went back to the
// system when bytes would not fit otherwise: freed planes stay in the heaps (counted as used by
// the system) whenever a live block lies above them, and work that fits in them is not refused.
qint64 availableFor(qint64 bytes, KSystemMemory::Swap swap);

// "<lead>: <needs> <bytes>, <available> are available. Save and close the data you no longer
// need, then try again." The two sizes never read the same (KSystemMemory::sizeTexts). needs
// is the subject and verb ("the cube needs").
QString refusal(const QString& lead, const QString& needs, qint64 bytes, qint64 available);

// True when bytes is known (above 0), the available memory too (0 or more), and the first
// exceeds the second.
inline bool exceeds(qint64 bytes, qint64 available)
{
    return bytes > 0 && available >= 0 && bytes > available;
}

} // namespace KMemoryBudget

#endif // KMEMORYBUDGET_H
