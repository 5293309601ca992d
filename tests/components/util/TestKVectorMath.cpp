#include "util/KVectorMath.h"

#include "WideVectorsAllowed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Distance in representable doubles between two finite values of the same sign.
qint64 vectorMathUlps(double a, double b)
{
    qint64 ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? ia - ib : ib - ia;
}

struct VectorMathCase
{
    bool log;
    std::vector<double> inputs;
};

// Powers of ten (exact results the vector routines may miss by an ulp), values around them,
// subnormal and huge inputs.
const VectorMathCase kVectorMathCases[] = {
    {true, {0.1, 1, 10, 100, 1000, 1e22, 1e308, 2, 0.5, 3.75, 99.99999999999999, 1e-300, 4.9e-324, 123456.789,
            7e-5, 1.0000000000000002, 0.9999999999999999}},
    {false, {-1, 0, 1, 2, 22, -5, 0.30102999566398120, 9.331929865381182, -37.9, -45.2, 38.5, 300, -300, 0.5,
             -0.25, 1e-10, 307.9}},
};

// Every element within 4 ulp of the scalar function, whatever the buffer length (whole
// vectors and padded tails of every length up to 17) and the vector width.
TEST(KVectorMath, WithinFourUlpOfTheScalarFunctionsForEveryLengthAndWidth)
{
    for (const bool wide : {true, false}) {
        WideVectorsAllowed allowed(wide);
        for (const int bits : {0, 128, 256, 512}) {
            for (const VectorMathCase& c : kVectorMathCases) {
                for (size_t length = 1; length <= c.inputs.size(); ++length) {
                    std::vector<double> out(length + 1, -7.0); // one guard element past the end
                    if (c.log)
                        KVectorMath::log10(c.inputs.data(), out.data(), qint64(length), bits);
                    else
                        KVectorMath::exp10(c.inputs.data(), out.data(), qint64(length), bits);
                    EXPECT_EQ(out[length], -7.0) << "written past the end, length " << length;
                    for (size_t i = 0; i < length; ++i) {
                        const double x = c.inputs[i];
                        const double want = c.log ? std::log10(x) : std::pow(10.0, x);
                        EXPECT_LE(vectorMathUlps(out[i], want), 4)
                            << (c.log ? "log10 " : "10^") << x << " gave " << out[i] << " instead of " << want
                            << ", width " << bits << " length " << length;
                    }
                }
            }
        }
    }
}

// The special inputs give the scalar functions' values (NaN compared as NaN).
TEST(KVectorMath, SpecialInputs)
{
    const double inf = HUGE_VAL;
    const std::vector<double> logInputs {0.0, -0.0, inf, -1.0, -inf, NAN};
    const std::vector<double> logWant {-inf, -inf, inf, NAN, NAN, NAN};
    const std::vector<double> expInputs {inf, -inf, 400, -400, NAN};
    const std::vector<double> expWant {inf, 0.0, inf, 0.0, NAN};
    for (const int bits : {128, 256, 512}) {
        std::vector<double> out(logInputs.size());
        KVectorMath::log10(logInputs.data(), out.data(), qint64(out.size()), bits);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(out[i] == logWant[i] || (std::isnan(out[i]) && std::isnan(logWant[i])))
                << "log10 " << logInputs[i] << " gave " << out[i] << ", width " << bits;
        out.assign(expInputs.size(), 0.0);
        KVectorMath::exp10(expInputs.data(), out.data(), qint64(out.size()), bits);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(out[i] == expWant[i] || (std::isnan(out[i]) && std::isnan(expWant[i])))
                << "10^" << expInputs[i] << " gave " << out[i] << ", width " << bits;
    }
}

} // namespace
