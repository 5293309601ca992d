#ifndef KCILLUMINATIONSELECTOR_H
#define KCILLUMINATIONSELECTOR_H

#include <QList>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

class KcFilterWheel;
class KcIllumination;
class KcLightbay;

// Switches an instrument's illumination between modes (one source each): a mode change
// closes every shutter, sets the shaker, moves the dichroic motor and the filter wheel.
// Results: 0, -1 unknown mode name, -3 a failure of a source or device (logged).
// The current mode changes only when a mode change went through.
class KcIlluminationSelector
{
public:
    // Longest wait for the dichroic motor, and the pause between its status polls.
    static constexpr int dichroicTimeoutMs = 15000;
    static constexpr int dichroicPollMs = 20;

    KcIlluminationSelector(QList<QSharedPointer<KcIllumination>> sources, QSharedPointer<KcLightbay> dichroicUnit,
                           int dichroicMotor, QSharedPointer<KcLightbay> shakerUnit, int shakerLine,
                           QSharedPointer<KcFilterWheel> filterWheel);
    ~KcIlluminationSelector();

    int initialize();
    QStringList modeNames() const;
    // Empty when there are no modes.
    QString currentIlluminationName() const;
    int modeIndex(const QString& mode) const;
    int setMode(const QString& mode, bool wait);

    int hasShutter(const QString& mode, bool& has);
    int getShutter(const QString& mode, bool& open);
    int setShutter(const QString& mode, bool open, bool wait);
    int hasSourceOnOff(const QString& mode, bool& has);
    int getSourceOn(const QString& mode, bool& on);
    int setSourceOn(const QString& mode, bool on, bool wait);
    int hasSourceIntensity(const QString& mode, bool& has);
    int getSourceIntensityRange(const QString& mode, int range[2]);
    int getSourceIntensity(const QString& mode, int& intensity);
    int setSourceIntensity(const QString& mode, int intensity, bool wait);
    int isMonochromatic(const QString& mode, bool& mono);
    int getWavelength(const QString& mode, double& nm);

private:
    int updateShaker(int index);
    int moveDichroic(int index, bool wait);
    int moveFilterWheel(int index);

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCILLUMINATIONSELECTOR_H
