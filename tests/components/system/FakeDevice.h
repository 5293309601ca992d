#ifndef FAKEDEVICE_H
#define FAKEDEVICE_H

#include <QString>
#include <QStringList>

// A device of the kind every proxy drives, without hardware: a bounded position, a gain,
// a shutter and a speed mode. Setters refuse values outside their range with -1 and leave
// the state unchanged.
class FakeDevice
{
public:
    static constexpr double minPosition = 0.0;
    static constexpr double maxPosition = 100.0;
    static constexpr int minGain = 1;
    static constexpr int maxGain = 8;

    static QStringList modeNames() { return {"Slow", "Fast", "Turbo"}; }

    double position() const { return m_position; }
    int setPosition(double position);
    int gain() const { return m_gain; }
    int setGain(int gain);
    bool isShutterOpen() const { return m_shutterOpen; }
    int setShutterOpen(bool open);
    QString mode() const { return m_mode; }
    int setMode(const QString& mode);
    // The gain cannot be changed in the fastest mode.
    bool isGainAvailable() const { return m_mode != QLatin1String("Turbo"); }

private:
    double m_position = 10.0;
    int m_gain = 1;
    bool m_shutterOpen = false;
    QString m_mode = QStringLiteral("Slow");
};

#endif // FAKEDEVICE_H
