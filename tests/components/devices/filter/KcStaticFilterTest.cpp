/*
 * Pins what a static filter and its broadband variant report after construction. Both tests pass
 * in the same registration, so the remaining differences come from the constructor arguments and
 * from the type code that each class reports.
 */
#include "devices/filter/KcStaticFilter.h"
#include "devices/filter/KcStaticFilterBb.h"

#include <gtest/gtest.h>

namespace {

KcFilterRegistration registration()
{
    KcFilterRegistration r;
    r.scaleHorizontal = {1.0, 0.5};
    r.translateVertical = {2.0};
    return r;
}

TEST(KcStaticFilter, BandPassFilterKeepsItsValues)
{
    const KcStaticFilter filter("Green", 3, 10.0, 532.0, registration());
    EXPECT_EQ(filter.getName(), "Green");
    EXPECT_EQ(filter.getType(), 3);
    EXPECT_EQ(KcAbstractFilter::typeToString(filter.getType()), "Static Filter");
    EXPECT_EQ(filter.getSlot(), 3);
    EXPECT_EQ(filter.getFwhm(), 10.0);
    EXPECT_EQ(filter.getWavelength(), 532.0);
    EXPECT_EQ(filter.getRegistration().translateVertical, QVector<double>{2.0});
}

TEST(KcStaticFilter, BroadbandPositionHasNoBand)
{
    const KcStaticFilterBb open("Open", 7, registration());
    EXPECT_EQ(open.getName(), "Open");
    EXPECT_EQ(open.getType(), 4);
    EXPECT_EQ(KcAbstractFilter::typeToString(open.getType()), "Static Filter Broadband");
    EXPECT_EQ(open.getSlot(), 7);
    // The constructor takes no width or wavelength, so both getters answer -1.0, which must not
    // enter band arithmetic as a real value.
    EXPECT_EQ(open.getFwhm(), -1.0);
    EXPECT_EQ(open.getWavelength(), -1.0);
    // Seen through the static-filter type a wheel holds, it is still broadband.
    const KcStaticFilter& asStatic = open;
    EXPECT_EQ(asStatic.getType(), FilterStaticBroadband);
    // The extra parentheses keep the comma between 1.0 and 0.5 from splitting the macro's
    // arguments.
    EXPECT_EQ(open.getRegistration().scaleHorizontal, (QVector<double>{1.0, 0.5}));
}

} // namespace
