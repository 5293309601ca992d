#ifndef KCILLUMINATION_H
#define KCILLUMINATION_H

#include <QSharedPointer>
#include <QString>

#include <memory>

class KcLightbay;

// One illumination source, which is also one mode of the illumination selector.
// Results: 0 success, -1 capability absent or not offered, -2 value out of range,
// -3 the device behind the source failed.
class KcIllumination
{
public:
    virtual ~KcIllumination();
    virtual QString name() = 0;
    virtual int hasShutter(bool& has) = 0;
    virtual int getShutter(bool& open) = 0;
    virtual int setShutter(bool open, bool wait) = 0;
    virtual int hasSourceOnOff(bool& has) = 0;
    virtual int getSourceOn(bool& on) = 0;
    virtual int setSourceOn(bool on, bool wait) = 0;
    virtual int hasSourceIntensity(bool& has) = 0;
    virtual int getSourceIntensityRange(int range[2]) = 0;
    virtual int getSourceIntensity(int& intensity) = 0;
    virtual int setSourceIntensity(int intensity, bool wait) = 0;
    virtual int isMonochromatic(bool& mono) = 0;
    virtual int getWavelength(double& nm) = 0;
    virtual bool hasDichroicPosition() = 0;
    virtual int getDichroicPosition(double& position) = 0;
    virtual int isShaked(bool& shaked) = 0;
    virtual int hasFilterWheelPosition(bool& has) = 0;
    virtual int getFilterWheelPosition(int& position) = 0;
};

// The mode settings every kind reads once from the system description.
struct t_IlluminationMode
{
    QString name;
    bool hasDichroicPosition = false;
    double dichroicPosition = 0.0;
    bool monochromatic = false;
    double wavelength = 0.0;
    bool shaked = false;
    bool hasFilterWheelPosition = false;
    int filterWheelPosition = 0;
};

t_IlluminationMode makeIlluminationMode(const QString& name, bool hasDichroicPosition, double dichroicPosition,
                                        bool monochromatic, double wavelength, bool shaked,
                                        bool hasFilterWheelPosition, int filterWheelPosition);

// The stored-value slots shared by every kind; the wavelength is offered only by a
// monochromatic source unless a kind says otherwise.
class KcIlluminationBase : public KcIllumination
{
public:
    explicit KcIlluminationBase(const t_IlluminationMode& mode) : m_mode(mode) {}
    QString name() override { return m_mode.name; }
    int isMonochromatic(bool& mono) override;
    int getWavelength(double& nm) override;
    bool hasDichroicPosition() override { return m_mode.hasDichroicPosition; }
    int getDichroicPosition(double& position) override;
    int isShaked(bool& shaked) override;
    int hasFilterWheelPosition(bool& has) override;
    int getFilterWheelPosition(int& position) override;

protected:
    // 0 for a unit result of 0, -3 for any failure of the device behind the source.
    static int deviceResult(int result) { return result == 0 ? 0 : -3; }
    // Orders a unit's counter range smaller first into range.
    static void orderRange(int first, int second, int range[2]);

    t_IlluminationMode m_mode;
};

// A source driven by general-purpose lines and a pulse counter of a Lightbay unit;
// it keeps no state of its own and asks the unit each time.
class KcIlluminationDevice : public KcIlluminationBase
{
public:
    KcIlluminationDevice(const QString& name, bool hasDichroicPosition, double dichroicPosition,
                         bool monochromatic, double wavelength, bool shaked, int sourceLine, int shutterLine,
                         int intensityCounter, bool hasFilterWheelPosition, int filterWheelPosition,
                         QSharedPointer<KcLightbay> unit);
    ~KcIlluminationDevice() override;

    int hasShutter(bool& has) override;
    int getShutter(bool& open) override;
    int setShutter(bool open, bool wait) override;
    int hasSourceOnOff(bool& has) override;
    int getSourceOn(bool& on) override;
    int setSourceOn(bool on, bool wait) override;
    int hasSourceIntensity(bool& has) override;
    int getSourceIntensityRange(int range[2]) override;
    int getSourceIntensity(int& intensity) override;
    int setSourceIntensity(int intensity, bool wait) override;

private:
    int getLine(int line, bool& value);
    int setLine(int line, bool value);

    int m_sourceLine;
    int m_shutterLine;
    int m_intensityCounter;
    QSharedPointer<KcLightbay> m_unit;
};

// A simulated source whose states live in memory.
class KcIlluminationFake : public KcIlluminationBase
{
public:
    KcIlluminationFake(const QString& name, bool hasShutter, bool hasSourceOnOff, bool monochromatic,
                       bool hasDichroicPosition, double dichroicPosition, bool shaked, double wavelength,
                       bool hasIntensity, bool hasFilterWheelPosition, int filterWheelPosition,
                       int lowestIntensity, int highestIntensity);
    ~KcIlluminationFake() override;

    int hasShutter(bool& has) override;
    int getShutter(bool& open) override;
    int setShutter(bool open, bool wait) override;
    int hasSourceOnOff(bool& has) override;
    int getSourceOn(bool& on) override;
    int setSourceOn(bool on, bool wait) override;
    int hasSourceIntensity(bool& has) override;
    int getSourceIntensityRange(int range[2]) override;
    int getSourceIntensity(int& intensity) override;
    int setSourceIntensity(int intensity, bool wait) override;
    // The configured wavelength whether monochromatic or not.
    int getWavelength(double& nm) override;

private:
    bool m_hasShutter;
    bool m_hasSourceOnOff;
    bool m_hasIntensity;
    int m_lowest;
    int m_highest;
    bool m_shutterOpen = false;
    bool m_sourceOn = false;
    int m_intensity;
};

#endif // KCILLUMINATION_H
