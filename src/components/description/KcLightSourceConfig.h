#ifndef KCLIGHTSOURCECONFIG_H
#define KCLIGHTSOURCECONFIG_H

#include <QString>

// What every light source of an illumination selector describes: the selector's dichroic
// position for it, whether its fibre is shaken, its filter-wheel position, and whether it is
// monochromatic (with its wavelength in nm). The "has" flags tell whether the optional
// numbers were given.
struct KcLightSourceOptions {
    bool hasDichroic = false;
    double dichroicPosition = 0.0;
    bool isShaked = false;
    bool isMonochromatic = false;
    double wavelength = 0.0;
    bool hasFilterWheelPosition = false;
    int filterWheelPosition = 0;
};

// The controls of a simulated source: shutter, switching, intensity and its limits.
struct KcSourceControlOptions {
    bool hasShutter = false;
    bool hasSourceOnOff = false;
    bool hasSourceIntensity = false;
    int sourceIntensityMin = 0;
    int sourceIntensityMax = 0;
};

// A simulated ("Fake") light source.
struct KcFakeSourceConfig {
    KcLightSourceOptions options;
    KcSourceControlOptions control;
};

// A source behind a Sutter shutter controller: its serial number and shutter ("A" for
// shutter A, any other text for shutter B).
struct KcSutterNdSourceConfig {
    KcLightSourceOptions options;
    QString sutterSerialNumber;
    QString sutterPort;
};

// A source switched through a Lightbay unit; -1 for a line or accessory it does not have.
struct KcDeviceSourceConfig {
    KcLightSourceOptions options;
    QString serialNumber;
    int sourceIo = -1;
    int shutterIo = -1;
    int intensityAccessory = -1;
};

// A source with a Sutter soft shutter and a Lightbay line and accessory (of the Sutter
// record only the serial number and the port are read).
struct KcSutterSoftDeviceSourceConfig {
    KcLightSourceOptions options;
    KcSutterNdSourceConfig sutter;
    QString serialNumber;
    int io = 0;
    int accessory = 0;
};

// A laser on a serial port (its number), switched through a line of a Lightbay unit.
struct KcLaserSourceConfig {
    KcLightSourceOptions options;
    int port = 0;
    QString serialNumber;
    int io = 0;
};

#endif // KCLIGHTSOURCECONFIG_H
