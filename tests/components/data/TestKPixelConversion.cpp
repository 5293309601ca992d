#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KcImage.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

namespace PC = KPixelConversion;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
const float finf = std::numeric_limits<float>::infinity();

// One input and what each rule gives for it.
struct ConversionCase {
    double value;
    quint16 lowBits;   // toUInt16LowBits (the program's and the filters' quint16 rule)
    qint32 saturated;  // toInt32Saturating (the program's qint32 rule)
    qint32 orMin;      // toInt32OrMin (the filters' qint32 rule)
    float nearest;     // toNearestFloat (everyone's float rule)
};

// Every edge of every rule in one table: truncation toward zero, the 16-bit wrap, the exact
// 32-bit limits, the float overflow rounding, infinities and NaN.
const ConversionCase kCases[] = {
    {0.0, 0, 0, 0, 0.0f},
    {1.9, 1, 1, 1, 1.9f},
    {-0.5, 0, 0, 0, -0.5f},
    {-1.0, 65535, -1, -1, -1.0f},
    {-2.9, 65534, -2, -2, -2.9f},
    {65535.7, 65535, 65535, 65535, 65535.7f},
    {65539.0, 3, 65539, 65539, 65539.0f},
    {70000.7, 4464, 70000, 70000, 70000.7f},
    {2147483647.9, 65535, INT_MAX, INT_MAX, 2147483648.0f},
    {2147483648.0, 0, INT_MAX, INT_MIN, 2147483648.0f},
    {-2147483647.0, 1, -2147483647, -2147483647, -2147483648.0f},
    {-2147483648.9, 0, INT_MIN, INT_MIN, -2147483648.0f},
    {-2147483649.0, 0, INT_MIN, INT_MIN, -2147483648.0f},
    {3.0e9, 0, INT_MAX, INT_MIN, 3.0e9f},
    {-3.0e9, 0, INT_MIN, INT_MIN, -3.0e9f},
    {1.0 + 0x1p-24, 1, 1, 1, 1.0f},                       // float tie: even mantissa 1.0
    {1.0 + 3 * 0x1p-24, 1, 1, 1, float(1.0 + 0x1p-22)},   // float tie: even mantissa above
    {1.0e-50, 0, 0, 0, 0.0f},
    {double(FLT_MAX), 0, INT_MAX, INT_MIN, FLT_MAX},
    {double(FLT_MAX) + 0x1p102, 0, INT_MAX, INT_MIN, FLT_MAX}, // under half an ulp above
    {double(FLT_MAX) + 0x1p103, 0, INT_MAX, INT_MIN, finf},    // the tie rounds to infinity
    {-1.0e39, 0, INT_MIN, INT_MIN, -finf},
    {inf, 0, INT_MAX, INT_MIN, finf},
    {-inf, 0, INT_MIN, INT_MIN, -finf},
};

TEST(KPixelConversionTest, EveryRuleOnEveryEdge)
{
    for (const ConversionCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        EXPECT_EQ(PC::toUInt16LowBits(c.value), c.lowBits);
        EXPECT_EQ(PC::toInt32Saturating(c.value), c.saturated);
        EXPECT_EQ(PC::toInt32OrMin(c.value), c.orMin);
        EXPECT_EQ(PC::toNearestFloat(c.value), c.nearest);

        // The program's rule (setPixel, fromDouble) and the filters' rule pick these.
        EXPECT_EQ(KcImageT<quint16>::fromDouble(c.value), c.lowBits);
        EXPECT_EQ(KcImageT<qint32>::fromDouble(c.value), c.saturated);
        EXPECT_EQ(KcImageT<float>::fromDouble(c.value), c.nearest);
        EXPECT_EQ(PC::toFilterPixel<quint16>(c.value), c.lowBits);
        EXPECT_EQ(PC::toFilterPixel<qint32>(c.value), c.orMin);
        EXPECT_EQ(PC::toFilterPixel<float>(c.value), c.nearest);
        const double same = PC::toFilterPixel<double>(c.value);
        EXPECT_EQ(std::memcmp(&same, &c.value, sizeof same), 0);
        EXPECT_EQ(KcImageT<double>::fromDouble(c.value), c.value);
    }
}

TEST(KPixelConversionTest, NaNGivesZeroMarkerOrNaNWithItsSign)
{
    EXPECT_EQ(PC::toUInt16LowBits(nan), 0);
    EXPECT_EQ(PC::toInt32Saturating(nan), 0);
    EXPECT_EQ(PC::toInt32OrMin(nan), INT_MIN);
    EXPECT_EQ(PC::toFilterPixel<qint32>(nan), INT_MIN);
    EXPECT_EQ(KcImageT<qint32>::fromDouble(nan), 0);
    for (const double v : {nan, -nan}) {
        const float f = PC::toNearestFloat(v);
        EXPECT_TRUE(std::isnan(f));
        EXPECT_EQ(std::signbit(f), std::signbit(v));
        EXPECT_TRUE(std::isnan(PC::toPixel<double>(v)));
    }
}

template <typename T>
class KPixelBufferTest : public ::testing::Test
{
};

using BufferTypes = ::testing::Types<quint16, qint32, float, double>;
TYPED_TEST_SUITE(KPixelBufferTest, BufferTypes);

// The vector has the size asked, is writable end to end, a large one starts on a huge-page
// boundary, and it grows and is copied like any vector.
TYPED_TEST(KPixelBufferTest, SizedWritableAlignedAndGrowable)
{
    EXPECT_TRUE(uninitialisedPixels<TypeParam>(0).isEmpty());
    EXPECT_TRUE(uninitialisedPixels<TypeParam>(-3).isEmpty());

    const int small = 5;
    const int large = int(KPixelBuffer::kHugePage / sizeof(TypeParam)) + 7;
    for (const int count : {small, large}) {
        SCOPED_TRACE(count);
        QVector<TypeParam> v = uninitialisedPixels<TypeParam>(count);
        ASSERT_EQ(v.size(), count);
        EXPECT_GE(v.capacity(), count);
        for (int i = 0; i < count; ++i)
            v[i] = TypeParam(i % 1000);
        if (count == large) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v.constData()) % KPixelBuffer::kHugePage, 0u);
        }
        const QVector<TypeParam> copy = v;
        v.append(TypeParam(42));
        ASSERT_EQ(v.size(), count + 1);
        EXPECT_EQ(v.last(), TypeParam(42));
        EXPECT_EQ(v.at(count - 1), TypeParam((count - 1) % 1000));
        EXPECT_EQ(copy.size(), count);
        EXPECT_EQ(copy.at(count - 1), TypeParam((count - 1) % 1000));
    }
}

} // namespace
