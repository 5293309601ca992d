/*
 * Holds the index to findNearestImage, which serves as the reference: both get the same cube, keys
 * and query values, and must name the same plane. The first test does so over random cubes full of
 * ties, the second for a tie that exists only through floating-point rounding. The last one covers
 * when the index declines, either as a whole (isUsable) or for one query (find returns false), so
 * that a caller knows when to ask findNearestImage instead.
 */
#include "processor/cube/KcNearestPlaneIndex.h"

#include "data/KcCube.h"
#include "processor/KcProcUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

typedef QMap<QString, QVariant> InfoMap;
// Query values are given in this order. The grating is compared first, and the wavelength decides
// between planes whose gratings are equally near.
const QVector<QString> kKeys{"GratingID", "Wavelength"};

// Plane j carries maps[j], so an index found in the cube is also a position in the vector.
KcCubeT<quint16> cubeWithKeys(const QVector<InfoMap>& maps)
{
    KcCubeT<quint16> cube;
    for (const InfoMap& m : maps)
        cube.appendImage(KcImageT<quint16>({0}, KcImageInfo(QSize(1, 1), m)));
    return cube;
}

InfoMap keys(double grating, double wavelength)
{
    return {{"GratingID", grating}, {"Wavelength", wavelength}};
}

// Many random cubes and queries, with small value sets so that ties (equal keys, equal
// distances on both sides) are frequent: the index answers exactly as findNearestImage.
TEST(KcNearestPlaneIndexTest, AnswersAsFindNearestImage)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> planeCount(0, 40);
    std::uniform_int_distribution<int> grating(0, 3);
    std::uniform_int_distribution<int> wavelength(0, 12);
    int compared = 0;
    for (int trial = 0; trial < 300; ++trial) {
        QVector<InfoMap> maps;
        const int planes = planeCount(random);
        for (int j = 0; j < planes; ++j) {
            // Wavelengths on a 10 nm grid, some with a fractional part that rounding may tie.
            const double w = 500 + 10 * wavelength(random) + ((trial % 3 == 0) ? 0.1 * (j % 3) : 0.0);
            maps << keys(grating(random), w);
        }
        const KcCubeT<quint16> cube = cubeWithKeys(maps);
        const KcNearestPlaneIndex index(&cube, kKeys);
        ASSERT_TRUE(index.isUsable());
        for (int q = 0; q < 20; ++q) {
            // The grating falls on a value or halfway between two: a draw of 2 with q % 3 == 2
            // gives 2.5, as far from 2 as from 3. A wavelength draw of 2 gives 505, midway between
            // 500 and 510.
            const QVector<double> values{0.5 * (grating(random) * 2 - 1 + q % 3),
                                         495.0 + 5.0 * wavelength(random) + (q % 4 == 0 ? 0.05 : 0.0)};
            // Both start from the same impossible index, so a cube of no planes, where nothing is
            // found, still compares equal.
            int expected = -7, actual = -7;
            ASSERT_EQ(findNearestImage(&cube, kKeys, values, &expected), 0);
            ASSERT_TRUE(index.find(values, &actual));
            ASSERT_EQ(actual, expected) << "trial " << trial << " query " << values[0] << ", " << values[1];
            ++compared;
        }
    }
    EXPECT_EQ(compared, 6000);
}

// Two different values on the same side of the target at the same rounded distance:
// 2^53 + 2 - 1 rounds to 2^53, as does 2^53 + 2 - 2. Both gratings tie; the wavelength decides.
TEST(KcNearestPlaneIndexTest, TiesMadeByRoundingAreTies)
{
    const double target = 9007199254740994.0; // 2^53 + 2
    const KcCubeT<quint16> cube = cubeWithKeys({keys(1, 500), keys(2, 600)});
    const KcNearestPlaneIndex index(&cube, kKeys);
    ASSERT_TRUE(index.isUsable());
    // Doubles above 2^53 are 2 apart, so the distance 2^53 + 1 to grating 1 rounds down to 2^53.
    // An index ordering gratings by value alone would take grating 2 as nearer and answer plane 1
    // for 500 too.
    for (const double wavelength : {500.0, 600.0}) {
        int expected = 0, actual = 0;
        ASSERT_EQ(findNearestImage(&cube, kKeys, {target, wavelength}, &expected), 0);
        ASSERT_TRUE(index.find({target, wavelength}, &actual));
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(actual, wavelength == 500.0 ? 0 : 1);
    }
}

TEST(KcNearestPlaneIndexTest, LeavesUncertainQueriesToFindNearestImage)
{
    {
        SCOPED_TRACE("a plane without a key");
        const KcCubeT<quint16> cube = cubeWithKeys({keys(0, 500), InfoMap{{"GratingID", 1}}});
        const KcNearestPlaneIndex index(&cube, kKeys);
        EXPECT_FALSE(index.isUsable());
        int at = 5;
        EXPECT_FALSE(index.find({0, 500}, &at));
        EXPECT_EQ(at, 5);
    }
    {
        SCOPED_TRACE("a value that is not a number or out of the safe range");
        // One such value in the second plane makes the whole index unusable, though the first
        // plane is sound. 1e308 is finite and refused all the same.
        for (const QVariant& bad : {QVariant("blue"), QVariant(std::numeric_limits<double>::quiet_NaN()),
                                    QVariant(std::numeric_limits<double>::infinity()), QVariant(1e308)}) {
            const KcCubeT<quint16> cube = cubeWithKeys({keys(0, 500), InfoMap{{"GratingID", 0}, {"Wavelength", bad}}});
            EXPECT_FALSE(KcNearestPlaneIndex(&cube, kKeys).isUsable());
        }
    }
    {
        SCOPED_TRACE("queries that are not finite, or of another length");
        const KcCubeT<quint16> cube = cubeWithKeys({keys(0, 500), keys(0, 600)});
        const KcNearestPlaneIndex index(&cube, kKeys);
        ASSERT_TRUE(index.isUsable());
        int at = 0;
        EXPECT_FALSE(index.find({0, std::numeric_limits<double>::quiet_NaN()}, &at));
        EXPECT_FALSE(index.find({std::numeric_limits<double>::infinity(), 500}, &at));
        EXPECT_FALSE(index.find({0}, &at));
        EXPECT_TRUE(index.find({0, 590}, &at));
        EXPECT_EQ(at, 1);
    }
    {
        SCOPED_TRACE("a cube without planes leaves the index as set");
        const KcCubeT<quint16> cube;
        const KcNearestPlaneIndex index(&cube, kKeys);
        int at = 3;
        EXPECT_TRUE(index.find({0, 500}, &at));
        // True with the index untouched: success alone does not mean that a plane was found.
        EXPECT_EQ(at, 3);
    }
}

} // namespace
