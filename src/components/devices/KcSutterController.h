#ifndef KCSUTTERCONTROLLER_H
#define KCSUTTERCONTROLLER_H

#include "KcIllumination.h"

#include <string>

class KcFtdiPort;
class KdFtdiBackend;

// A Sutter shutter controller with shutters A (index 1) and B (index 2) on an FTDI
// device; single command bytes with parameter bytes, two bytes read after each.
// Results: 0, -1 write or read error or shutter not present, -2 nothing written or
// no reply, -4 invalid index, mode or level, -5 status reply shorter than 15 characters.
// Open states, modes and levels change only when the controller took the command.
class KcSutterController
{
public:
    static constexpr int commandPauseMs = 20;

    explicit KcSutterController(KdFtdiBackend* backend = nullptr);
    ~KcSutterController();
    KcSutterController(const KcSutterController&) = delete;
    KcSutterController& operator=(const KcSutterController&) = delete;

    int open(const std::string& serialNumber);
    int detect();
    int sendCommand(unsigned char command, unsigned char second, unsigned char third, std::string* reply);
    int setShutter(int index, bool open);
    int setShutterMode(int index, int mode);
    int setNdLevel(int index, int level);
    int getNdLevel(int index);
    int getShutterMode(int index);
    bool isShutterOpen(int index);
    bool isShutterPresent(int index);
    int getSerialNumber(std::string& serial);
    int close();

private:
    struct Shutter
    {
        int mode = 1;
        int level = 144;
        bool present = false;
        bool open = false;
    };
    Shutter* shutter(int index);
    int readAck();

    KcFtdiPort* m_port;
    Shutter m_shutters[2];
};

// One shutter in neutral-density mode; its intensity is the level 1 to 144.
class KcIlluminationSutterND : public KcIlluminationBase
{
public:
    KcIlluminationSutterND(const QString& name, bool hasDichroicPosition, double dichroicPosition,
                           bool monochromatic, double wavelength, bool shaked, bool hasFilterWheelPosition,
                           int filterWheelPosition, QSharedPointer<KcSutterController> controller, int shutter);
    ~KcIlluminationSutterND() override;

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
    QSharedPointer<KcSutterController> m_controller;
    int m_shutter;
};

// One shutter in mode 0, with the source switch and intensity on a Lightbay unit.
class KcIlluminationSutterSoftDevice : public KcIlluminationBase
{
public:
    KcIlluminationSutterSoftDevice(const QString& name, bool hasDichroicPosition, double dichroicPosition,
                                   bool monochromatic, double wavelength, bool shaked,
                                   QSharedPointer<KcSutterController> controller, int shutter,
                                   QSharedPointer<KcLightbay> unit, bool hasFilterWheelPosition,
                                   int filterWheelPosition, int intensityCounter, int sourceLine);
    ~KcIlluminationSutterSoftDevice() override;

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
    QSharedPointer<KcSutterController> m_controller;
    int m_shutter;
    QSharedPointer<KcLightbay> m_unit;
    int m_intensityCounter;
    int m_sourceLine;
};

#endif // KCSUTTERCONTROLLER_H
