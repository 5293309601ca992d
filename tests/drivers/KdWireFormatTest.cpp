/*
 * Checks the helpers that turn numbers into instrument text and back, including number base,
 * overflow, locale and rounding, and that refused input leaves the caller's variable as it was.
 */
#include "drivers/KdWireFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>

TEST(WireFormat, IntegersAsTheInstrumentsWriteThem)
{
    struct Case
    {
        const char* text;
        int base;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"42", 10, true, 42},           {"  -17 rest", 10, true, -17}, {"+8", 10, true, 8},
        {"12 34", 10, true, 12},        {"abc", 10, false, 0},         {"", 10, false, 0},
        {"2147483647", 10, true, INT_MAX}, {"2147483648", 10, false, 0}, {"-2147483648", 10, true, INT_MIN},
        {"0f", 16, true, 15},           {"0x1F", 16, true, 31},        {"FF", 16, true, 255},
        {"g", 16, false, 0},
    };
    for (const Case& c : cases) {
        // The sentinel exposes a write on failure: "2147483648" is one above INT_MAX, so the parse
        // returns false and value is still -999.
        int value = -999;
        EXPECT_EQ(kdParseInt(c.text, &value, c.base), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -999) << c.text;
    }
}

TEST(WireFormat, RealsUseThePointWhateverTheLocale)
{
    // A user locale with a decimal comma must not change what goes on the wire.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A later setlocale call may overwrite the string behind the returned pointer, so the name is
    // copied before the locale changes.
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(kdFormatFixed(250.0, 6), "250.000000");
    // -1.25 is exact in binary and so a true tie; the even digit is expected, -1.2 and not -1.3.
    EXPECT_EQ(kdFormatFixed(-1.25, 1), "-1.2");
    EXPECT_EQ(kdFormatFixed(1500000.4, 0), "1500000");
    double value = 0;
    EXPECT_TRUE(kdParseDouble("-0.1", &value));
    EXPECT_DOUBLE_EQ(value, -0.1);
    EXPECT_TRUE(kdParseDouble(" 1234.5xyz", &value));
    EXPECT_DOUBLE_EQ(value, 1234.5);
    value = 7;
    EXPECT_FALSE(kdParseDouble("E,1", &value));
    EXPECT_EQ(value, 7);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(WireFormat, StepRoundingRoundsHalvesUpward)
{
    // Halves go towards positive infinity, as in floor(x + 0.5): 2.5 gives 3, but -2.5 gives -2.
    const std::pair<double, int> cases[] = {{2.5, 3}, {-2.5, -2}, {-2.6, -3}, {2.49, 2}, {0.0, 0}, {-0.5, 0}};
    for (const auto& c : cases) {
        int result = 0;
        EXPECT_TRUE(kdRoundHalfUp(c.first, &result)) << c.first;
        EXPECT_EQ(result, c.second) << c.first;
    }
    int result = 5;
    EXPECT_FALSE(kdRoundHalfUp(3e9, &result));
    EXPECT_FALSE(kdRoundHalfUp(std::nan(""), &result));
    EXPECT_FALSE(kdRoundHalfUp(-INFINITY, &result));
    EXPECT_EQ(result, 5);
}
