/*
 * Models a turret as a list of position names plus a current index, once purely in memory and once
 * by driving an Olympus unit through its protocol object. A name is looked up to get an index, and
 * both kinds use nameAt to turn the index back into a name. The Olympus kind asks the unit for its
 * position only in init, so init has to run before getCurrentFilter can reflect the hardware;
 * afterwards the index follows the moves made through setFilter.
 */
#include "KcFilterTurret.h"

#include "KcOlympusProtocol.h"
#include "drivers/KdClock.h"

KcFilterTurret::~KcFilterTurret() = default;

namespace {
// The range check covers both an index of -1 from a failed name lookup and a unit position beyond
// the end of the list.
int nameAt(const QStringList& names, int index, QString& name)
{
    if (index < 0 || index >= names.size())
        return -1;
    name = names[index];
    return 0;
}
} // namespace

struct KcFilterTurretFake::Private
{
    QStringList names;
    int current = -1;
    bool hasShutter = false;
    bool shutterOpen = true;
};

KcFilterTurretFake::KcFilterTurretFake(const QStringList& names, const QString& current, bool hasShutter)
    : d(new Private)
{
    d->names = names;
    // An unlisted name gives -1, so the turret has no current filter until setFilter succeeds.
    d->current = names.indexOf(current);
    d->hasShutter = hasShutter;
}

KcFilterTurretFake::~KcFilterTurretFake() = default;

QStringList KcFilterTurretFake::filterNames()
{
    return d->names;
}

int KcFilterTurretFake::setFilter(const QString& name, bool)
{
    const int index = d->names.indexOf(name);
    if (index < 0)
        return -2;
    d->current = index;
    return 0;
}

int KcFilterTurretFake::getCurrentFilter(QString& name)
{
    return nameAt(d->names, d->current, name);
}

bool KcFilterTurretFake::hasShutter()
{
    return d->hasShutter;
}

int KcFilterTurretFake::setShutterOpen(bool open, bool)
{
    d->shutterOpen = open;
    return 0;
}

int KcFilterTurretFake::isShutterOpen(bool& open)
{
    if (!d->hasShutter)
        return -1;
    open = d->shutterOpen;
    return 0;
}

// ---------------------------------------------------------------------------
struct KcFilterTurretOlympus::Private
{
    QStringList names;
    int current = 0;
    QSharedPointer<KcOlympusProtocol> protocol;
};

KcFilterTurretOlympus::KcFilterTurretOlympus(const QStringList& names, QSharedPointer<KcOlympusProtocol> protocol)
    : d(new Private)
{
    d->names = names;
    d->protocol = std::move(protocol);
}

KcFilterTurretOlympus::~KcFilterTurretOlympus() = default;

int KcFilterTurretOlympus::init()
{
    if (!d->protocol)
        return -1;
    int position = -1;
    const int result = d->protocol->getTurretPosition(position);
    // The unit counts positions from 1 and the list from 0: position 3 becomes index 2, and a
    // position left at -1 becomes -2, which nameAt refuses.
    d->current = position - 1;
    return result == 0 ? 0 : -1;
}

QStringList KcFilterTurretOlympus::filterNames()
{
    return d->names;
}

int KcFilterTurretOlympus::setFilter(const QString& name, bool wait)
{
    const int index = d->names.indexOf(name);
    if (index < 0)
        return -2;
    if (!d->protocol || d->protocol->setTurretPosition(index + 1) != 0)
        return -1;
    d->current = index;
    // Waiting is a fixed pause after the accepted command; the unit is not asked whether it has
    // arrived.
    if (wait)
        kdSleepMs(settleMs);
    return 0;
}

int KcFilterTurretOlympus::getCurrentFilter(QString& name)
{
    return nameAt(d->names, d->current, name);
}

int KcFilterTurretOlympus::setShutterOpen(bool open, bool wait)
{
    if (!d->protocol || d->protocol->setShutterOpen(open) != 0)
        return -1;
    if (wait)
        kdSleepMs(settleMs);
    return 0;
}

int KcFilterTurretOlympus::isShutterOpen(bool& open)
{
    return d->protocol && d->protocol->isShutterOpen(open) == 0 ? 0 : -1;
}
