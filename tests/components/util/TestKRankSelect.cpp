#include "util/KRankSelect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

// The element of the rank by sorting: NaNs after the numbers, a zero as +0.
template <typename T>
double rankSelectSorted(std::vector<T> v, size_t rank)
{
    auto numbersEnd = std::partition(v.begin(), v.end(), [](T x) { return !std::isnan(x); });
    std::sort(v.begin(), numbersEnd);
    const double x = v[rank];
    return x == 0.0 ? 0.0 : x;
}

// Same value, and a zero with the same sign (bit for bit, NaN matching NaN).
void rankSelectExpectSame(double expected, double got)
{
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << got;
        return;
    }
    std::uint64_t a, b;
    std::memcpy(&a, &expected, 8);
    std::memcpy(&b, &got, 8);
    EXPECT_EQ(a, b) << expected << " against " << got;
}

template <typename T>
void rankSelectCheck(const std::vector<T>& values, const char* name, std::vector<size_t> ranks = {})
{
    const std::vector<T> before = values;
    const size_t n = values.size();
    for (size_t rank : {size_t(0), size_t(1), n / 2, n - 2, n - 1, n / 3})
        ranks.push_back(rank);
    for (size_t rank : ranks) {
        if (rank >= n)
            continue;
        SCOPED_TRACE(testing::Message() << name << " of " << n << ", rank " << rank);
        rankSelectExpectSame(rankSelectSorted(values, rank), KRankSelect::select(values.data(), n, rank));
    }
    EXPECT_EQ(0, std::memcmp(before.data(), values.data(), n * sizeof(T))) << name << ": values changed";
}

template <typename T>
void rankSelectDistributions()
{
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const T inf = std::numeric_limits<T>::infinity();
    std::mt19937 random(5);
    struct Case {
        const char* name;
        size_t n;
        std::function<T(size_t)> value;
    };
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Case cases[] = {
        {"one value", 1, [](size_t) { return T(3.5); }},
        {"two values", 2, [](size_t i) { return T(i ? -1 : 1); }},
        {"all equal", 1000, [](size_t) { return T(0.25); }},
        // Gains near 1: nearly all in one bucket of the first digit.
        {"close to one", 300000, [&](size_t) { return T(1.0 + 0.01 * (unit(random) - 0.5)); }},
        {"both signs, wide range", 200001,
         [&](size_t) { return T((unit(random) - 0.5) * std::pow(10.0, 60.0 * unit(random) - 30.0)); }},
        {"signed zeros, negatives, ties", 70001,
         [&](size_t i) { return i % 3 == 0 ? T(0.0) : i % 3 == 1 ? T(-0.0) : T(-double(i % 7)); }},
        {"infinities and NaNs (both signs)", 150000,
         [&](size_t i) {
             switch (i % 6) {
             case 0: return nan;
             case 1: return -nan;
             case 2: return inf;
             case 3: return -inf;
             default: return T(unit(random) - 0.5);
             }
         }},
        {"mostly NaN", 5001, [&](size_t i) { return i % 10 == 0 ? T(i) : nan; }},
        {"denormals", 4000, [&](size_t i) { return std::numeric_limits<T>::denorm_min() * T(i % 97) * (i % 2 ? 1 : -1); }},
    };
    for (const Case& c : cases) {
        std::vector<T> v(c.n);
        for (size_t i = 0; i < c.n; ++i)
            v[i] = c.value(i);
        rankSelectCheck(v, c.name);
    }
}

TEST(RankSelect, FloatRanksAreTheSortedOnes)
{
    rankSelectDistributions<float>();
}

TEST(RankSelect, DoubleRanksAreTheSortedOnes)
{
    rankSelectDistributions<double>();
}

// A double and a float next to each other in the order, and doubles that differ only in
// their lowest bit: every one of the 64 bits of the key is found.
TEST(RankSelect, NeighboursDifferingInTheLowestBit)
{
    std::vector<double> v;
    for (int i = 0; i < 9; ++i)
        v.push_back(std::nextafter(1.0, 2.0 + i) + i * std::numeric_limits<double>::epsilon());
    v.push_back(std::nextafter(-1.0, 0.0));
    v.push_back(-1.0);
    rankSelectCheck(v, "doubles one step apart");
    std::vector<float> f = {1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), -0.0f, 0.0f};
    rankSelectCheck(f, "floats one step apart");
}

// A small group of low values spread thinly over the whole array (and so over every chunk a
// thread counts): its keys are gathered and the rest of the search reads only them. Ranks at
// the group's ends fail if one of its values is lost or read twice.
TEST(RankSelect, SmallGroupSpreadOverEveryChunk)
{
    const size_t n = 640000, every = 37;
    std::vector<float> v(n, 2.0f);
    size_t group = 0;
    for (size_t i = 5; i < n; i += every, ++group) {
        v[i] = 1.0f;
        for (size_t k = 0; k < i % 7; ++k)
            v[i] = std::nextafter(v[i], 2.0f);
    }
    rankSelectCheck(v, "spread group", {group - 1, group, group / 2, group - 2});
    std::vector<double> d(v.begin(), v.end());
    rankSelectCheck(d, "spread group (doubles)", {group - 1, group, group / 2, group - 2});
}

} // namespace
