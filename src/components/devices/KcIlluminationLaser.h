/*
 * Declares two laser light sources on top of a common base, each driven through its own serial
 * protocol object. The base keeps what both need: the port number, the optional shutter with its
 * unit and line, and a remembered emission state. Each derived class overrides the shutter, on/off
 * and intensity calls for its laser. KcIlluminationSelector makes calls of the same names on a
 * source, and reads the shutter and emission back to decide whether the shaker runs.
 */
#ifndef KCILLUMINATIONLASER_H
#define KCILLUMINATIONLASER_H

#include "KcIllumination.h"

// Forward declarations are enough here because the protocols are only held through QSharedPointer;
// code that calls them needs KcLaserProtocols.h.
class KcLaserFianiumProtocol;
class KcLaserQuantumProtocol;

// Shared by both lasers: a shutter on a Lightbay line, the emission as the on/off switch.
class KcIlluminationLaserBase : public KcIlluminationBase
{
public:
    KcIlluminationLaserBase(const t_IlluminationMode& mode, int comPort, bool hasShutter,
                            QSharedPointer<KcLightbay> unit, int shutterLine);
    ~KcIlluminationLaserBase() override;

    int hasShutter(bool& has) override;
    int isMonochromatic(bool& mono) override;
    int getWavelength(double& nm) override;

protected:
    int getShutterLine(bool& open);
    int setShutterLine(bool open);

    int m_comPort;
    bool m_hasShutter;
    QSharedPointer<KcLightbay> m_unit;
    int m_shutterLine;
    // KcLaserQuantumProtocol can send ON and OFF but has no query, so the state has to be
    // remembered on this side. It is false until a command changes it.
    bool m_lastEmission = false;
};

class KcIlluminationLaserFianium : public KcIlluminationLaserBase
{
public:
    // Pause after a change made with the wait flag.
    static constexpr int settleMs = 300;

    KcIlluminationLaserFianium(const QString& name, bool hasDichroicPosition, double dichroicPosition,
                               double wavelength, bool shaked, int comPort,
                               QSharedPointer<KcLaserFianiumProtocol> protocol, bool hasShutter,
                               bool hasFilterWheelPosition, int filterWheelPosition,
                               QSharedPointer<KcLightbay> unit, int shutterLine);
    ~KcIlluminationLaserFianium() override;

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
    // Shared ownership: the protocol's destructor takes the level to 0, switches the emission off
    // and closes the port, so this happens only when the last holder lets go.
    QSharedPointer<KcLaserFianiumProtocol> m_protocol;
};

class KcIlluminationLaserQuantum : public KcIlluminationLaserBase
{
public:
    KcIlluminationLaserQuantum(const QString& name, bool hasDichroicPosition, double dichroicPosition,
                               double wavelength, bool shaked, int comPort,
                               QSharedPointer<KcLaserQuantumProtocol> protocol, bool hasShutter,
                               bool hasFilterWheelPosition, int filterWheelPosition,
                               QSharedPointer<KcLightbay> unit, int shutterLine);
    ~KcIlluminationLaserQuantum() override;

    int getShutter(bool& open) override;
    int setShutter(bool open, bool wait) override;
    int hasSourceOnOff(bool& has) override;
    // The emission last commanded with success (the laser is not asked).
    int getSourceOn(bool& on) override;
    int setSourceOn(bool on, bool wait) override;
    int hasSourceIntensity(bool& has) override;
    int getSourceIntensityRange(int range[2]) override;
    int getSourceIntensity(int& intensity) override;
    int setSourceIntensity(int intensity, bool wait) override;

private:
    QSharedPointer<KcLaserQuantumProtocol> m_protocol;
};

#endif // KCILLUMINATIONLASER_H
