#ifndef CONSTANTPOWERMETER_H
#define CONSTANTPOWERMETER_H

#include "KdPowerMeter.h"
#include "devices/KcPowerMeter.h"
#include "operation/KcComponentId.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"

#include <gtest/gtest.h>

#include <QSharedPointer>

#include <atomic>
#include <string>
#include <utility>

namespace testsupport {

// A power meter driver that reads a constant 1 mW and counts what it is asked: the readings,
// and the reading times it is set to (the last one kept, in ms).
class ConstantPowerMeter : public KdPowerMeter
{
public:
    int close() override { return 0; }
    int open() override { return 0; }
    int getSensorInfo(std::string* model, std::string* serial) override
    {
        *model = "Constant";
        *serial = "S-9";
        return 0;
    }
    int getReadingTime(int* value) override
    {
        *value = readingMs;
        return 0;
    }
    int setReadingTime(double seconds) override
    {
        ++settings;
        readingMs = int(seconds * 1000.0 + 0.5);
        return 0;
    }
    int getPower(double* power) override
    {
        ++readings;
        *power = 0.001;
        return 0;
    }
    int setWavelength(double) override { return 0; }
    int getWavelength(double* nm) override
    {
        *nm = 550.0;
        return 0;
    }
    std::atomic<int> readingMs{0};
    std::atomic<int> settings{0};
    std::atomic<int> readings{0};
};

// The bench's filter with power meter: a ConstantPowerMeter, its device open, seen as the
// meter "Meter" of the system "Bench", paired with the filter given as "Pair".
struct ConstantMeterPair
{
    explicit ConstantMeterPair(QSharedPointer<IKcProxyFilter> filter)
    {
        meter = new ConstantPowerMeter;
        device.reset(new KcPowerMeter(meter));
        EXPECT_EQ(device->open(), 0);
        proxy = QSharedPointer<KcProxyPowerMeter>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Meter", ComponentPowerMeter, ""), device);
        pair = QSharedPointer<KcProxyFilterPowerMeter>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Pair", ComponentFilterPowerMeter, ""), std::move(filter), proxy);
    }

    ConstantPowerMeter* meter = nullptr; // owned by the device
    QSharedPointer<KcPowerMeter> device;
    QSharedPointer<KcProxyPowerMeter> proxy;
    QSharedPointer<KcProxyFilterPowerMeter> pair;
};

} // namespace testsupport

#endif // CONSTANTPOWERMETER_H
