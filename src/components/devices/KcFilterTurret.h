#ifndef KCFILTERTURRET_H
#define KCFILTERTURRET_H

#include <QSharedPointer>
#include <QStringList>

#include <memory>

class KcOlympusProtocol;

// A microscope turret of named positions (the name at index i is position i + 1),
// optionally with a shutter. Results: 0, -1 failure, -2 unknown position name.
class KcFilterTurret
{
public:
    virtual ~KcFilterTurret();
    virtual int init() = 0;
    virtual QStringList filterNames() = 0;
    virtual int setFilter(const QString& name, bool wait) = 0;
    // -1, name untouched, when the current position has no name in the list.
    virtual int getCurrentFilter(QString& name) = 0;
    virtual bool hasShutter() = 0;
    virtual int setShutterOpen(bool open, bool wait) = 0;
    virtual int isShutterOpen(bool& open) = 0;
};

class KcFilterTurretFake : public KcFilterTurret
{
public:
    KcFilterTurretFake(const QStringList& names, const QString& current, bool hasShutter);
    ~KcFilterTurretFake() override;
    int init() override { return 0; }
    QStringList filterNames() override;
    int setFilter(const QString& name, bool wait) override;
    int getCurrentFilter(QString& name) override;
    bool hasShutter() override;
    int setShutterOpen(bool open, bool wait) override;
    int isShutterOpen(bool& open) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The turret of an Olympus unit; the protocol must already be open. The current
// position changes only when the unit took the move.
class KcFilterTurretOlympus : public KcFilterTurret
{
public:
    static constexpr int settleMs = 50;

    KcFilterTurretOlympus(const QStringList& names, QSharedPointer<KcOlympusProtocol> protocol);
    ~KcFilterTurretOlympus() override;
    int init() override;
    QStringList filterNames() override;
    int setFilter(const QString& name, bool wait) override;
    int getCurrentFilter(QString& name) override;
    bool hasShutter() override { return true; }
    int setShutterOpen(bool open, bool wait) override;
    int isShutterOpen(bool& open) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCFILTERTURRET_H
