#include "util/number/KRamanShift.h"

#include <gtest/gtest.h>

namespace {

TEST(KRamanShiftTest, ShiftFromTheLaserLine)
{
    struct Case
    {
        double wavelength;
        double expected;
    };
    // Under a 785 nm laser: 800 nm is about 238.85 cm^-1 away, the laser line itself 0, and
    // a shorter wavelength (anti-Stokes) negative.
    const Case cases[] = {{800.0, 238.85350318471245}, {785.0, 0.0}, {780.0, -81.65931732810779}};
    for (const Case& c : cases) {
        double wavenumber = -1;
        EXPECT_EQ(wavelengthToWavenumber(c.wavelength, &wavenumber, 785.0), 0);
        EXPECT_NEAR(wavenumber, c.expected, 1e-6) << c.wavelength;
    }
}

} // namespace
