#ifndef KSYSTEMMEMORY_H
#define KSYSTEMMEMORY_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What the machine's memory can still take, for work that would rather be refused at its start
// than run out of memory halfway (a large acquisition's cube), and byte counts in the units a
// user reads.
namespace KSystemMemory {

// Bytes that new allocations can take without the system swapping or ending a process
// ("MemAvailable" of /proc/meminfo); -1 when the system does not tell. While an
// AvailableOverride lives, its figure instead.
qint64 availableBytes();

// "MemAvailable" (given in kB) of the text of a meminfo file, in bytes; -1 when the line is
// missing or its number is not one.
qint64 availableInMeminfo(const QByteArray& meminfo);

// A byte count in binary units: "512 bytes" below 1 KiB, else one decimal of the largest unit
// (KiB, MiB, GiB, TiB) that keeps it at 1 or more ("3.1 GiB"), in the C locale.
QString sizeText(qint64 bytes);

// Makes availableBytes() give `bytes` while it lives (-1: the system does not tell), so that
// tests can play a machine of any memory; the figure before comes back afterwards.
class AvailableOverride
{
public:
    explicit AvailableOverride(qint64 bytes);
    ~AvailableOverride();
    AvailableOverride(const AvailableOverride&) = delete;
    AvailableOverride& operator=(const AvailableOverride&) = delete;

private:
    bool m_wasSet;
    qint64 m_before;
};

} // namespace KSystemMemory

#endif // KSYSTEMMEMORY_H
