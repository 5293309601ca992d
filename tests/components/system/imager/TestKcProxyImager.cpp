// The imager proxy: its menu and the working plan that covers the filter's gradient.

#include "ImagerAcqRig.h"
#include "system/proxy/KcProxyRelay.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

namespace {

class ProxyImagerTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    ProxyImagerTest() : scope(&clock) {}
    KdVirtualClock clock;
    KdClockScope scope;
};

TEST_F(ProxyImagerTest, MenuOffersTheAcquisitionsTheImagerSupports)
{
    auto entries = [this] {
        QList<QAction*> actions;
        imager->menus(actions);
        EXPECT_EQ(actions.size(), 1);
        QStringList texts;
        for (QAction* action : actions.first()->menu()->actions())
            texts << action->text();
        EXPECT_EQ(actions.first()->menu()->title(), "Imager");
        delete actions.first()->menu();
        return texts;
    };
    EXPECT_EQ(entries(), QStringList({"Hyperspectral acquisition"}));
    EXPECT_FALSE(imager->isRamanAvailable());
    imager->setContextInfo({{"FastAcqSupport", 1}});
    EXPECT_EQ(entries(), QStringList({"Hyperspectral acquisition", "Fast Hyperspectral acquisition"}));

    // Each entry asks the sequencer for its node kind, for this imager.
    QSignalSpy nodes(KcProxyRelay::instance(), &KcProxyRelay::sigAddSeqSystemNode);
    imager->slotAcqAction();
    imager->slotFastAcqAction();
    ASSERT_EQ(nodes.count(), 2);
    EXPECT_EQ(nodes.at(0).at(0).toInt(), 1);
    EXPECT_EQ(nodes.at(1).at(0).toInt(), 2);
    EXPECT_EQ(nodes.at(0).at(1).value<KcComponentId>(), imager->componentId());
}

// The working plan: each physical filter's run extended at both ends by the steps the
// gradient needs, outside the run's range and in the run's order whichever way it goes;
// without gradient only the filter names are added.
TEST_F(ProxyImagerTest, WorkingPlanCoversTheGradientOfEachFilter)
{
    struct Case
    {
        const char* what;
        QString mode;
        double gradient;
        QList<double> plan;
        QList<double> wavelengths;
        QStringList filters;
    };
    const QList<Case> cases{
        {"one filter, no gradient", "G400", 0.0, {460, 470}, {460, 470}, {"G400", "G400"}},
        {"one filter, 25 nm of gradient", "G400", 25.0, {460, 470},
         {430, 440, 450, 460, 470, 480, 490, 500},
         {"G400", "G400", "G400", "G400", "G400", "G400", "G400", "G400"}},
        {"automatic over two filters", automaticModeName(), 0.0, {480, 490, 510, 520}, {480, 490, 510, 520},
         {"G400", "G400", "G500", "G500"}},
        {"automatic with gradient: each run extended", automaticModeName(), 5.0, {480, 490, 510, 520},
         {470, 480, 490, 500, 500, 510, 520, 530}, {"G400", "G400", "G400", "G400", "G500", "G500", "G500", "G500"}},
        // Downward: the points above the first wavelength come first, from the farthest, and
        // those below the last follow it; none falls inside the run.
        {"one filter, 25 nm of gradient, downward", "G400", 25.0, {470, 460},
         {500, 490, 480, 470, 460, 450, 440, 430},
         {"G400", "G400", "G400", "G400", "G400", "G400", "G400", "G400"}},
        {"automatic with gradient, downward: each run extended", automaticModeName(), 5.0, {520, 510, 490, 480},
         {530, 520, 510, 500, 500, 490, 480, 470}, {"G500", "G500", "G500", "G500", "G400", "G400", "G400", "G400"}},
        {"one wavelength: extended on both sides", "G400", 15.0, {460}, {440, 450, 460, 470, 480},
         {"G400", "G400", "G400", "G400", "G400"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        filter->gradient = c.gradient;
        QList<double> wavelengths = c.plan;
        QList<double> exposures;
        for (int i = 0; i < c.plan.size(); ++i)
            exposures << 0.1 * (i + 1);
        QList<QString> filters;
        ASSERT_EQ(imager->wavelengthsToCoverGradient(c.mode, 10.0, wavelengths, exposures, filters), 0);
        EXPECT_EQ(wavelengths, c.wavelengths);
        EXPECT_EQ(QStringList(filters), c.filters);
        ASSERT_EQ(exposures.size(), wavelengths.size());
        // The added points take the exposure of the run's end they extend.
        EXPECT_EQ(exposures.first(), 0.1);
        EXPECT_EQ(exposures.last(), 0.1 * c.plan.size());
    }
    // The outermost points, beyond the grating's reach, are brought inside it by the filter;
    // the points next to them are not, whichever way the run goes.
    filter->gradient = 300.0;
    double highCap = 0.0;
    double lowCap = 0.0;
    ASSERT_EQ(filter->capWavelength("G400", 770.0, &highCap), 0);
    ASSERT_EQ(filter->capWavelength("G400", 160.0, &lowCap), 0);
    ASSERT_LT(highCap, 770.0);
    ASSERT_GT(lowCap, 160.0);
    for (const bool downward : {true, false}) {
        SCOPED_TRACE(downward ? "downward" : "upward");
        QList<double> wavelengths = downward ? QList<double>{470, 460} : QList<double>{460, 470};
        QList<double> exposures{0.1, 0.2};
        QList<QString> filters;
        ASSERT_EQ(imager->wavelengthsToCoverGradient("G400", 10.0, wavelengths, exposures, filters), 0);
        // 30 steps on either side: up to 770 nm above 470, down to 160 nm below 460.
        ASSERT_EQ(wavelengths.size(), 62);
        EXPECT_EQ(wavelengths.first(), downward ? highCap : lowCap);
        EXPECT_EQ(wavelengths.at(1), downward ? 760.0 : 170.0);
        EXPECT_EQ(wavelengths.at(60), downward ? 170.0 : 760.0);
        EXPECT_EQ(wavelengths.last(), downward ? lowCap : highCap);
    }

    // A step that never reaches the bounds is refused, and extends nothing.
    int count = -1;
    filter->gradient = 25.0;
    EXPECT_EQ(imager->gradientStepCount(460.0, 0.0, "G400", true, count), -6);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(imager->gradientStepCount(460.0, 1e-6, "G400", true, count), -6);
}

TEST_F(ProxyImagerTest, MissingMembersGiveTheirCodes)
{
    KcProxyImager noFilter(imager->componentId(), nullptr, cameraProxy);
    KcProxyImager noCamera(imager->componentId(), filter, nullptr);
    int count = -1;
    EXPECT_EQ(noFilter.gradientStepCount(500.0, 10.0, "G500", true, count), -1);
    EXPECT_EQ(noCamera.gradientStepCount(500.0, 10.0, "G500", true, count), -3);
    EXPECT_FALSE(noFilter.isRamanAvailable());
    // Without a filter the plan is named for the mode and not extended.
    QList<double> wavelengths{500.0};
    QList<double> exposures{0.1};
    QList<QString> filters;
    EXPECT_EQ(noFilter.wavelengthsToCoverGradient("G500", 10.0, wavelengths, exposures, filters), 0);
    EXPECT_EQ(wavelengths, QList<double>({500.0}));
    EXPECT_EQ(QStringList(filters), QStringList({"G500"}));
}

} // namespace
