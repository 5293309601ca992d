/*
 * Supplies two simulated cameras for testing flat-field handling without hardware, plus a helper
 * that builds a camera id. One takes gain, offset and bad pixel maps, keeps copies in public
 * fields for a test to compare, and can be told to refuse certain calls. The other reports the
 * correction as unsupported and rejects switching it on. A test sets the refusal fields before the
 * call they should affect and reads the held maps afterwards.
 */
#ifndef CAMERAPROXYFIXTURE_H
#define CAMERAPROXYFIXTURE_H

#include "devices/camera/KcSimulatedCamera.h"
#include "system/camera/KcProxyCamera.h"

#include <QVector>

#include <atomic>
#include <cmath>

// The simulated camera with a flat-field correction that records what reaches it, and can
// be told to refuse the correction switch.
class FlatFieldCamera : public KcSimulatedCamera
{
public:
    // Stops the thread while the overrides and fields of this class still exist; they are gone by
    // the time the base destructor runs.
    ~FlatFieldCamera() override { stopThread(); }
    KError hasFlatField(bool& has) override
    {
        has = true;
        return 0;
    }
    KError isFlatFieldCorrectionSupported(bool& supported) override
    {
        supported = true;
        return 0;
    }
    KError setFlatFieldData(const float* gain, const float* offset, int width, int height) override
    {
        const int n = width * height;
        heldGain = QVector<float>(gain, gain + n);
        heldOffset = QVector<float>(offset, offset + n);
        // The flag is sticky: one bad sample in either map sets it, and neither a later clean map
        // nor clearFlatFieldData resets it.
        for (int i = 0; i < n; ++i)
            receivedNonFinite = receivedNonFinite || !std::isfinite(gain[i]) || !std::isfinite(offset[i]);
        ++mapLoads;
        return 0;
    }
    KError setBadPixelData(const int* data, int width, int height) override
    {
        // Counts down per call: with 2, two calls fail and leave heldBadPixels as it was, and the
        // third stores its map.
        if (badPixelRefusals > 0) {
            --badPixelRefusals;
            return InvalidArgument;
        }
        heldBadPixels = QVector<int>(data, data + width * height);
        return 0;
    }
    KError clearFlatFieldData() override
    {
        heldGain.clear();
        heldOffset.clear();
        heldBadPixels.clear();
        return 0;
    }
    KError setFlatFieldActive(bool on) override
    {
        // Only switching on is refused; switching off still succeeds.
        if (refuseSwitchOn && on)
            return NotSupported;
        active = on;
        return 0;
    }
    KError isFlatFieldActive(bool& on) override
    {
        on = active;
        return 0;
    }
    KError setBadPixelCorrectionActive(bool) override { return 0; }

    QVector<float> heldGain;
    QVector<float> heldOffset;
    QVector<int> heldBadPixels;
    int mapLoads = 0;
    bool receivedNonFinite = false; // a map with a NaN or an infinity ever reached the camera
    bool active = false;
    bool refuseSwitchOn = false;
    int badPixelRefusals = 0; // the next calls refused
};

// The simulated camera without a flat-field correction switch.
class NoCorrectionCamera : public KcSimulatedCamera
{
public:
    ~NoCorrectionCamera() override { stopThread(); }
    KError isFlatFieldCorrectionSupported(bool& supported) override
    {
        supported = false;
        return 0;
    }
    KError setFlatFieldActive(bool on) override { return on ? NotSupported : 0; }
};

inline KcComponentId cameraId(const QString& name = QStringLiteral("Cam"))
{
    return KcComponentId("/tmp/bench.xml", "Bench", name, ComponentCamera, "");
}

#endif // CAMERAPROXYFIXTURE_H
