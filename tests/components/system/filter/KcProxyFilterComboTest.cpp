// The filter combination: a tunable filter on the Lightbay simulator and a simulated static
// filter wheel in one beam, one of them filtering at a time.

#include "components/system/FilterProxyRig.h"
#include "TestSupport.h"
#include "devices/KcStaticFilterWheel.h"
#include "drivers/KdClock.h"
#include "system/filter/KcProxyFilterCombo.h"
#include "description/KcStaticFilterWheelConfig.h"

#include <gtest/gtest.h>

namespace {

// A broadband entry gets -1 for both width and wavelength, and the nm passed for it is dropped.
// Leaving out "Open" gives a wheel without a free position, on which init() must fail.
QSharedPointer<KcStaticFilterWheel> comboTestWheel(bool withBroadband)
{
    auto wheel = QSharedPointer<KcStaticFilterWheel>::create();
    EXPECT_EQ(wheel->openSimulated(), 0);
    KcStaticFilterWheelConfig config;
    const auto add = [&config](const char* name, int slot, double nm, bool broadband) {
        KcStaticFilterConfig f;
        f.name = name;
        f.slot = slot;
        f.fwhm = broadband ? -1.0 : 40.0;
        f.wavelength = broadband ? -1.0 : nm;
        f.broadband = broadband;
        config.filters << f;
    };
    add("Green", 1, 550.0, false);
    add("Red", 2, 650.0, false);
    if (withBroadband)
        add("Open", 0, 0.0, true);
    wheel->setFilters(KcStaticFilterWheel::createFilters(config));
    return wheel;
}

class FilterComboTest : public ::testing::Test
{
protected:
    FilterComboTest() : scope(&clock) {}
    // The automatic mode's name is shared by the whole process, and init() of a combination
    // changes it to "Tunable Automatic"; without this reset a later test would find the changed
    // name.
    ~FilterComboTest() override { setAutomaticModeName(QStringLiteral("Automatic")); }

    QSharedPointer<KcProxyFilterCombo> makeCombo(bool broadbandWheel = true, bool withAngle = true)
    {
        // Each call replaces the fixture's wheel. A combination does not keep its wheel alive, so
        // one made by an earlier call has lost its wheel from here on.
        wheel = comboTestWheel(broadbandWheel);
        auto combo = QSharedPointer<KcProxyFilterCombo>::create(filterrig::filterId("Combo"), rig.unit,
                                                                filterrig::config(true), wheel);
        if (withAngle)
            combo->setContextInfo({{"WheelStageAngle", 20.0}});
        return combo;
    }
    QString wheelFilter()
    {
        QString name;
        EXPECT_EQ(wheel->getCurrentFilter(name), 0);
        return name;
    }

    // The member order matters: the scope takes the clock's address, and since members are
    // destroyed in reverse, the wheel and the rig go before the scope and the clock.
    KdVirtualClock clock;
    KdClockScope scope;
    filterrig::Rig rig;
    QSharedPointer<KcStaticFilterWheel> wheel;
};

TEST_F(FilterComboTest, InitialisationNeedsBothBroadbandPositionsAndTheStageAngle)
{
    // Both broadband positions are present here, so -6 comes from the absent stage angle alone.
    EXPECT_EQ(makeCombo(true, false)->init(), -6);
    EXPECT_EQ(automaticModeName(), "Tunable Automatic") << "renamed before the checks";
    const auto noWheelBroadband = makeCombo(false);
    EXPECT_EQ(noWheelBroadband->init(), -12);
    EXPECT_EQ(noWheelBroadband->staticFilterList(), QStringList({"Green", "Red"}));

    const auto combo = makeCombo();
    // Mode 0 means nothing is selected, 1 the tunable filter and 2 a static one; init() ends in 1
    // with the wheel on its open position.
    EXPECT_EQ(combo->mode(), 0);
    QString mode;
    EXPECT_EQ(combo->getFilteringMode(mode), -2) << "nothing selected before the initialisation";
    ASSERT_EQ(combo->init(), 0);
    EXPECT_EQ(combo->mode(), 1);
    EXPECT_EQ(wheelFilter(), "Open");
    // Neither the automatic entry nor the wheel's open position counts as a physical filter.
    EXPECT_EQ(combo->physicalFilterList(), QStringList({"G400", "G500", "Green", "Red"}));
    EXPECT_TRUE(combo->filterList().endsWith("Red"));
    EXPECT_FALSE(combo->isTunable("Green"));
    EXPECT_TRUE(combo->isTunable("G500"));
    IKcProxyFilter::Range range;
    EXPECT_EQ(combo->getExtendedRange("Red", range), 0);
    EXPECT_EQ(range, IKcProxyFilter::Range(650.0, 650.0));
    // The static filters are described after the tunable filter's two gratings.
    QMap<QString, QVariant> info;
    EXPECT_EQ(combo->filterInfo("Red", info), 0);
    // Positions count from 0: G400 and G500 take 0 and 1, Green 2 and Red 3.
    EXPECT_EQ(info.value("Grating/3/Name").toString(), "Red");
    EXPECT_EQ(info.value("Grating/3/MinWavelength").toDouble(), 650.0);
    EXPECT_EQ(info.value("Grating/3/Type").toString(), "Static Filter");
}

TEST_F(FilterComboTest, StaticSelectionTurnsTheWheelAndParksTheTunableFilter)
{
    const auto combo = makeCombo();
    ASSERT_EQ(combo->init(), 0);
    // With a broadband position the tunable filter starts with filtering off, so it is switched on
    // first; otherwise the selection would not turn the wheel.
    ASSERT_EQ(combo->setFiltering(true), 0);
    ASSERT_EQ(combo->setFilteringMode("Green"), 0);
    EXPECT_EQ(combo->mode(), 2);
    EXPECT_EQ(wheelFilter(), "Green");
    double angle = 0.0;
    EXPECT_EQ(combo->getAngle(angle), 0);
    // The 20 degrees are the WheelStageAngle given in makeCombo(), not the tunable filter's own
    // broadband angle.
    EXPECT_NEAR(angle, 20.0, 1e-9);
    QString mode;
    EXPECT_EQ(combo->getFilteringMode(mode), 0);
    EXPECT_EQ(mode, "Green");
    double wavelength = 0.0;
    EXPECT_EQ(combo->getRealWavelength(wavelength), 0);
    EXPECT_EQ(wavelength, 550.0);
    // Only the static filter's own wavelength can be asked for; nothing moves.
    EXPECT_EQ(combo->moveToWavelength(550.0), 0);
    testsupport::LogCapture log("WRN");
    EXPECT_EQ(combo->moveToWavelength(600.0), -14);
    EXPECT_EQ(log.takeFailures(), QStringList({"Static filter (Green)(550 nm) invalid wavelength request (600)"}));

    // Filtering off brings the wheel to broadband; on brings the static filter back.
    ASSERT_EQ(combo->setFiltering(false), 0);
    EXPECT_EQ(wheelFilter(), "Open");
    EXPECT_EQ(combo->mode(), 2);
    ASSERT_EQ(combo->setFiltering(true), 0);
    EXPECT_EQ(wheelFilter(), "Green");

    // A grating ends the static mode and frees the beam.
    ASSERT_EQ(combo->setFilteringMode("G500"), 0);
    EXPECT_EQ(combo->mode(), 1);
    EXPECT_EQ(wheelFilter(), "Open");
    // In static mode only 550 nm was accepted; with G500 selected the request goes to the tunable
    // filter again.
    EXPECT_EQ(combo->moveToWavelength(560.0), 0);
}

TEST_F(FilterComboTest, SelectingWithFilteringOffOnlyRecordsTheStaticFilter)
{
    const auto combo = makeCombo();
    ASSERT_EQ(combo->init(), 0);
    ASSERT_EQ(combo->setFiltering(false), 0);
    ASSERT_EQ(combo->setFilteringMode("Red"), 0);
    // The wheel must stay open while filtering is off; the choice takes effect at the next
    // switch-on.
    EXPECT_EQ(wheelFilter(), "Open");
    ASSERT_EQ(combo->setFiltering(true), 0);
    EXPECT_EQ(wheelFilter(), "Red");
}

TEST_F(FilterComboTest, WheelGoneAnswersMissingResource)
{
    const auto combo = makeCombo();
    ASSERT_EQ(combo->init(), 0);
    // This drops the last owning reference, so the combination has to notice at its next call that
    // the wheel is gone.
    wheel.reset();
    testsupport::LogCapture log("WRN");
    EXPECT_EQ(combo->setFilteringMode("Green"), -1);
    EXPECT_TRUE(combo->staticFilterList().isEmpty());
    EXPECT_TRUE(log.takeFailures().contains("Error: Missing static filter resource"));
}

} // namespace
