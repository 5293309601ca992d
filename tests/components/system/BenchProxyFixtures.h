#ifndef BENCHPROXYFIXTURES_H
#define BENCHPROXYFIXTURES_H

// Simulated devices of an imaging bench for the proxy tests: stage drivers that record their
// moves, a Lightbay unit on the fake FTDI bus, illumination selectors over simulated sources
// and a Z stage whose answers a test scripts.

#include "devices/KcFilterTurret.h"
#include "devices/KcFilterWheel.h"
#include "devices/KcIllumination.h"
#include "devices/KcIlluminationSelector.h"
#include "devices/KcLightbay.h"
#include "devices/KcOlympusProtocol.h"
#include "devices/KcStaticFilterWheel.h"
#include "devices/KcZStage.h"
#include "devices/filter/KcStaticFilter.h"
#include "drivers/KdClock.h"
#include "operation/KcComponentId.h"
#include "description/KcShutterArrayConfig.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"
#include "KdOlympusSim.h"
#include "KdStaticWheelSim.h"
#include "KdXYStage.h"

#include <QSharedPointer>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

inline KcComponentId benchId(const QString& name, t_ComponentType type)
{
    return KcComponentId("/tmp/bench.xml", "Bench", name, type, "Virtual");
}

// Moves of a stage axis as the driver receives them; each move then reports "moving" for
// pollsWhileMoving status questions.
struct RecordedAxes
{
    std::vector<std::pair<char, double>> moves;
    int statusQuestions = 0;
    int pollsWhileMoving = 0;
    int pollsLeft = 0;
    char refuseAxis = 0; // a move of this axis fails
    int move(char axis, double value)
    {
        if (axis == refuseAxis)
            return -1;
        moves.emplace_back(axis, value);
        pollsLeft = pollsWhileMoving;
        return 0;
    }
    int status(bool* moving)
    {
        ++statusQuestions;
        *moving = pollsLeft > 0;
        if (pollsLeft > 0)
            --pollsLeft;
        return 0;
    }
};

class RecordingXYStage : public KdXYStage
{
public:
    explicit RecordingXYStage(std::shared_ptr<RecordedAxes> axes) : m_axes(std::move(axes)) {}
    int close() override { return 0; }
    int open() override { return 0; }
    int moveX(double value) override { return m_axes->move('X', value); }
    int getXStatus(bool* moving) override { return m_axes->status(moving); }
    int moveY(double value) override { return m_axes->move('Y', value); }
    int getYStatus(bool* moving) override { return m_axes->status(moving); }

private:
    std::shared_ptr<RecordedAxes> m_axes;
};

class RecordingXYZStage : public KdXYZStage
{
public:
    explicit RecordingXYZStage(std::shared_ptr<RecordedAxes> axes) : m_axes(std::move(axes)) {}
    int close() override { return 0; }
    int open() override { return 0; }
    int moveX(double value) override { return m_axes->move('X', value); }
    int getXStatus(bool* moving) override { return m_axes->status(moving); }
    int moveY(double value) override { return m_axes->move('Y', value); }
    int getYStatus(bool* moving) override { return m_axes->status(moving); }
    int moveZ(double value) override { return m_axes->move('Z', value); }
    int getZStatus(bool* moving) override { return m_axes->status(moving); }

private:
    std::shared_ptr<RecordedAxes> m_axes;
};

// A focus stage whose position, resolution and answers the test sets; it records where it
// was sent and stops after pollsWhileMoving status questions (never when negative).
class ScriptedZStage : public KcZStage
{
public:
    int initialize() override { return initResult; }
    int getPosition(double* position) override
    {
        if (failPositionReads > 0) {
            --failPositionReads;
            return -1;
        }
        *position = position_;
        return 0;
    }
    int moveTo(double target) override
    {
        if (refuseMoves)
            return -1;
        targets.push_back(target);
        position_ = target;
        pollsLeft = pollsWhileMoving;
        return 0;
    }
    int getResolution(double* resolution) override
    {
        *resolution = resolution_;
        return 0;
    }
    int getMotionStatus(bool* arrived) override
    {
        ++statusQuestions;
        if (failStatus)
            return -1;
        *arrived = pollsLeft == 0;
        if (pollsLeft > 0)
            --pollsLeft;
        return 0;
    }
    bool hidesPosition() override { return hides; }

    double position_ = 0.0;
    double resolution_ = 0.5;
    int initResult = 0;
    int failPositionReads = 0;
    bool refuseMoves = false;
    bool failStatus = false;
    bool hides = false;
    int pollsWhileMoving = 0;
    int pollsLeft = 0;
    int statusQuestions = 0;
    std::vector<double> targets;
};

// A Lightbay unit on the fake FTDI bus; its lines are the simulator's gpio table.
struct LightbayRig
{
    LightbayRig()
    {
        sim = std::make_shared<KdLightbaySim>(1);
        backend.addDevice(sim->serialNumber, "Lightbay", sim);
        unit = QSharedPointer<KcLightbay>::create(&backend);
        unit->open(QString::fromStdString(sim->serialNumber));
    }
    int line(int gpio) { return sim->gpio[gpio]; }
    // The line numbers written, in order ("gpio <line> <value>").
    std::vector<std::string> gpioWrites() const
    {
        std::vector<std::string> out;
        for (const std::string& request : sim->requests())
            if (request.rfind(":wgpio ", 0) == 0)
                out.push_back(request.substr(7));
        return out;
    }

    KdFtdiFakeBackend backend;
    std::shared_ptr<KdLightbaySim> sim;
    QSharedPointer<KcLightbay> unit;
};

inline KcShutterConfig shutterConfig(const QString& info, int gpio, bool shaked)
{
    KcShutterConfig shutter;
    shutter.name = info;
    shutter.info = info;
    shutter.gpio = gpio;
    shutter.shaked = shaked;
    return shutter;
}

// Shutters "Red" (line 1, shaked), "Green" (line 2, shaked), "Blue" (line 3); shaker line 7.
inline KcShutterArrayConfig shutterArrayConfig(bool exclusive, const QStringList& names = {"Red", "Green", "Blue"})
{
    KcShutterArrayConfig config;
    config.name = QStringLiteral("Shutters");
    config.serialNumber = QStringLiteral("LB0042");
    config.isExclusive = exclusive;
    config.shaker.info = QStringLiteral("Shaker");
    config.shaker.gpio = 7;
    for (int i = 0; i < names.size(); ++i)
        config.shutters.append(shutterConfig(names.at(i), i + 1, i < 2));
    return config;
}

// A simulated source: shutter, on/off switch and intensity lowest..highest as asked.
inline QSharedPointer<KcIllumination> fakeSource(const QString& name, bool shutter, bool onOff, bool intensity,
                                                 double monochromaticNm = 0.0, int lowest = 0, int highest = 100)
{
    return QSharedPointer<KcIlluminationFake>::create(name, shutter, onOff, monochromaticNm > 0.0, false, 0.0, false,
                                                      monochromaticNm, intensity, false, 0, lowest, highest);
}

inline QSharedPointer<KcIlluminationSelector> selectorOf(const QList<QSharedPointer<KcIllumination>>& sources)
{
    return QSharedPointer<KcIlluminationSelector>::create(sources, QSharedPointer<KcLightbay>(), -1,
                                                          QSharedPointer<KcLightbay>(), -1,
                                                          QSharedPointer<KcFilterWheel>());
}

// A static filter wheel on a pseudo-terminal, in virtual time: Blue (450 nm, slot 2), Green
// (532 nm, slot 3), Red (650 nm, slot 5) and the open position (slot 1), standing at Green.
struct StaticWheelRig
{
    StaticWheelRig()
    {
        sim = std::make_shared<KdStaticWheelSim>();
        sim->slot = 3;
        pty = std::make_unique<KdPtyPort>(folder.path(), 4, sim);
        wheel = QSharedPointer<KcStaticFilterWheel>::create();
        opened = wheel->openPort(4);
        KcStaticFilterWheelConfig config;
        const auto add = [&config](const char* name, int slot, double nm, bool broadband) {
            KcStaticFilterConfig f;
            f.name = name;
            f.slot = slot;
            f.fwhm = broadband ? -1.0 : 10.0;
            f.wavelength = broadband ? -1.0 : nm;
            f.broadband = broadband;
            config.filters << f;
        };
        add("Red", 5, 650.0, false);
        add("Blue", 2, 450.0, false);
        add("Green", 3, 532.0, false);
        add("Open", 1, 0.0, true);
        wheel->setFilters(KcStaticFilterWheel::createFilters(config));
    }

    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdStaticWheelSim> sim;
    std::unique_ptr<KdPtyPort> pty;
    QSharedPointer<KcStaticFilterWheel> wheel;
    int opened = -1;
};

// The turret of an Olympus unit on a pseudo-terminal, in virtual time: positions F1..F4,
// standing at F2 with its shutter closed.
struct OlympusTurretRig
{
    OlympusTurretRig()
    {
        sim = std::make_shared<KdOlympusSim>();
        sim->turret = 2;
        pty = std::make_unique<KdPtyPort>(folder.path(), 2, sim);
        protocol = QSharedPointer<KcOlympusProtocol>::create();
        opened = protocol->openPort(2);
        turret = QSharedPointer<KcFilterTurretOlympus>::create(QStringList{"F1", "F2", "F3", "F4"}, protocol);
    }

    KdLineClock clock;
    KdClockScope clockScope{&clock};
    KdPortFolder folder;
    std::shared_ptr<KdOlympusSim> sim;
    std::unique_ptr<KdPtyPort> pty;
    QSharedPointer<KcOlympusProtocol> protocol;
    QSharedPointer<KcFilterTurret> turret;
    int opened = -1;
};

#endif // BENCHPROXYFIXTURES_H
