// The spectrometer: camera wavelength axes against hand-computed polynomials, the camera in use,
// centre wavelengths and acquisition lists.
#include "components/system/SpectroFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace spectrofixture;

namespace {

// The coefficients of the listed axis of that name; empty when the camera has none.
QVariantList axisCoefficients(const KcCamera& camera, const QString& name)
{
    const QMap<QString, QVariant> info = camera.contextInfo();
    for (int i = 0; info.contains(QStringLiteral("XAxis/%1/Name").arg(i)); ++i) {
        if (info.value(QStringLiteral("XAxis/%1/Name").arg(i)).toString() == name)
            return info.value(QStringLiteral("XAxis/%1/Coefs").arg(i)).toList();
    }
    return QVariantList();
}

struct AxisCase
{
    double centre, dispersion, secondOrder;
    int width;
    double pitch;
    double c0, c1, c2; // by hand: h = (W - 1) p / 2, c0 = c - D h + S h^2, c1 = (D - 2 S h) p, c2 = S p^2
};

TEST(KcSpectrometerImpl, AxisPolynomialMatchesHandComputedValues)
{
    const AxisCase cases[] = {
        {500.0, 0.01, 0.0, 5, 10.0, 499.8, 0.1, 0.0},          // h = 20
        {500.0, 0.01, 0.0001, 5, 10.0, 499.84, 0.06, 0.01},    // + S h^2 = 0.04, - 2 S h p = 0.04
        {650.0, 0.02, 0.0, 1, 13.0, 650.0, 0.26, 0.0},         // one column: h = 0
        {800.0, -0.005, 0.0, 2048, 6.5, 833.26375, -0.0325, 0.0}, // h = 2047 x 3.25 = 6652.75
    };
    for (const AxisCase& c : cases) {
        SCOPED_TRACE(c.width);
        double k[3];
        KcSpectrometerImpl::axisCoefficients(c.centre, c.dispersion, c.secondOrder, c.width, c.pitch, k);
        EXPECT_NEAR(k[0], c.c0, 1e-9);
        EXPECT_NEAR(k[1], c.c1, 1e-12);
        EXPECT_NEAR(k[2], c.c2, 1e-15);
        // The centre of the detector is at the centre wavelength, column 0 at c - D h + S h^2.
        std::vector<double> row(static_cast<size_t>(c.width));
        KcSpectrometerImpl::columnWavelengths(k, c.width, row.data());
        EXPECT_NEAR(row.front(), c.c0, 1e-9);
        if (c.width % 2 == 1) {
            EXPECT_NEAR(row[static_cast<size_t>(c.width / 2)], c.centre, 1e-9);
        }
    }
    // Columns: 499.84, 499.91, 500.00, 500.11, 500.24.
    const double k[3] = {499.84, 0.06, 0.01};
    double row[5];
    KcSpectrometerImpl::columnWavelengths(k, 5, row);
    const double expected[5] = {499.84, 499.91, 500.0, 500.11, 500.24};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(row[i], expected[i], 1e-12) << i;
}

TEST(KcSpectrometerImpl, RowWavelengthsMatchTheColumnByColumnFormula)
{
    // Rows around the eight columns of one vector round, and polynomials with awkward values:
    // every column must carry the bits of c0 + x (c1 + x c2), NaN where that is NaN.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double polynomials[][3] = {
        {632.8, 0.0213, 1e-8}, {-0.0, -0.0, -0.0}, {0.0, -0.0, 0.0}, {1e308, 1e300, 1e300}, {tiny, -tiny, tiny},
        {nan, 1.0, 0.0},       {1.0, inf, 0.0},    {1.0, 0.0, -inf}, {inf, -inf, 1.0},      {-500.0, 0.1, -1e-3},
    };
    for (const auto& k : polynomials) {
        for (const int count : {0, 1, 7, 8, 9, 16, 2051}) {
            std::vector<double> row(static_cast<size_t>(count) + 1, -7.0);
            KcSpectrometerImpl::columnWavelengths(k, count, row.data());
            for (int i = 0; i < count; ++i) {
                const double x = i;
                const double expected = k[0] + x * (k[1] + x * k[2]);
                const double got = row[static_cast<size_t>(i)];
                const bool same = (std::isnan(got) && std::isnan(expected))
                    || std::memcmp(&got, &expected, sizeof got) == 0;
                EXPECT_TRUE(same) << "column " << i << " of " << count << ": " << got << " instead of " << expected
                                  << " for " << k[0] << ", " << k[1] << ", " << k[2];
            }
            EXPECT_EQ(row.back(), -7.0) << "written past the row of " << count;
        }
    }
}

struct SpectrometerTest : public ::testing::Test
{
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(spectrographXml(0.0));
    QSharedPointer<PitchCamera> front = makeCamera("Front", QSize(5, 4), 10.0);
    QSharedPointer<PitchCamera> side = makeCamera("Side", QSize(2, 4), 6.5);
    KcSpectrometerImpl spectrometer{spectrograph, {front, side}, QStringLiteral("Spectrometer")};
};

TEST_F(SpectrometerTest, CamerasCarryTheAxisOfTheSpectrographState)
{
    ASSERT_TRUE(spectrograph);
    ASSERT_EQ(spectrometer.setWavelength(500.0, true), 0);
    // 1200 l/mm at 500 nm, F = 300 mm, i = 0: D = cos(asin 0.3) / 360 nm/um; W = 5, p = 10: h = 20.
    const double D = 0.0026498311150470713;
    const QVariantList coefs = axisCoefficients(*front, "Wavelength");
    ASSERT_EQ(coefs.size(), 3);
    EXPECT_NEAR(coefs[0].toDouble(), 500.0 - 20.0 * D, 1e-9);
    EXPECT_NEAR(coefs[1].toDouble(), 10.0 * D, 1e-12);
    EXPECT_EQ(coefs[2].toDouble(), 0.0);
    const QMap<QString, QVariant> info = front->contextInfo();
    EXPECT_EQ(info.value("XAxis/Name").toString(), "Wavelength");
    EXPECT_EQ(info.value("XAxis/Unit").toString(), "nm");
    EXPECT_EQ(info.value("XAxis/Decimals").toInt(), 2);
    EXPECT_EQ(spectrometer.name(), "Spectrometer");
    EXPECT_EQ(spectrograph->name(), "Spectro");

    // Both cameras follow a grating change; a camera that cannot answer does not stop it.
    side->failSize = true;
    testsupport::LogCapture log;
    ASSERT_EQ(spectrometer.setGrating("600 g/mm", true), 0);
    EXPECT_TRUE(log.takeFailures().contains("Spectrometer updataCamera failure, cannot get the camera size"));
    double centre = 0.0, D600 = 0.0;
    spectrometer.getCurrentWavelength(centre);
    spectrometer.getDispersion("600 g/mm", centre, D600);
    EXPECT_NEAR(axisCoefficients(*front, "Wavelength")[1].toDouble(), 10.0 * D600, 1e-12);
}

TEST_F(SpectrometerTest, EachPointOfTheGratingGetsItsOwnAxis)
{
    ASSERT_EQ(spectrometer.setWavelength(500.0, true), 0);
    ASSERT_EQ(spectrometer.setPointOffsets({{"1200 g/mm", {{"P1", 0.5}, {"P2", -0.5}}}}), 0);
    for (const char* point : {"P1", "P2"}) {
        double wavelength = 0.0, D = 0.0;
        ASSERT_EQ(spectrometer.getPointWavelength(point, wavelength), 0);
        spectrometer.getDispersion("1200 g/mm", wavelength, D);
        const QVariantList coefs = axisCoefficients(*front, QString(point) + " Wavelength");
        ASSERT_EQ(coefs.size(), 3) << point;
        EXPECT_NEAR(coefs[0].toDouble(), wavelength - 20.0 * D, 1e-9);
    }
    // The displayed axis stays the main one.
    EXPECT_EQ(front->contextInfo().value("XAxis/Name").toString(), "Wavelength");
}

TEST_F(SpectrometerTest, TheCameraInUseFollowsTheDiverter)
{
    EXPECT_EQ(spectrometer.currentCamera(), front);
    ASSERT_EQ(spectrometer.setDiverter("Side", true), 0);
    EXPECT_EQ(spectrometer.currentCamera(), side);
    QString name;
    ASSERT_EQ(spectrometer.getCurrentCameraName(name), 0);
    EXPECT_EQ(name, "Side");
    side->setConfigName("Elsewhere");
    EXPECT_FALSE(spectrometer.currentCamera());
    testsupport::LogCapture log;
    double centre = 0.0;
    EXPECT_EQ(spectrometer.getCenterWavelength(500.0, centre), -4);
    EXPECT_TRUE(log.takeFailures().contains("getCenterWavelength failure, cannot get the camera"));
}

TEST_F(SpectrometerTest, CentreWavelengthPutsTheWavelengthOnTheFirstColumn)
{
    double centre = 0.0;
    ASSERT_EQ(spectrometer.getCenterWavelength(500.0, centre), 0);
    double D = 0.0;
    ASSERT_EQ(spectrometer.getDispersion("1200 g/mm", centre, D), 0);
    EXPECT_NEAR(centre, 500.0 + 20.0 * D, 1e-6);

    // One column: h = 0, the centre is the wavelength itself; no acquisition list possible.
    QSharedPointer<PitchCamera> single = makeCamera("Front", QSize(1, 4), 10.0);
    KcSpectrometerImpl narrow(spectrograph, {single}, "Narrow");
    ASSERT_EQ(narrow.getCenterWavelength(612.5, centre), 0);
    EXPECT_EQ(centre, 612.5);
    QList<double> centres{1.0};
    testsupport::LogCapture log;
    EXPECT_EQ(narrow.getAcquisitionList(500.0, 600.0, centres), -4);
    EXPECT_TRUE(log.takeFailures().contains("getAcquisitionList failure, cannot get the camera size"));
    EXPECT_EQ(centres, QList<double>{1.0});
}

TEST_F(SpectrometerTest, AcquisitionListJoinsEdgeToEdgeUpToAThousand)
{
    QList<double> centres;
    ASSERT_EQ(spectrometer.getAcquisitionList(500.0, 501.0, centres), 0);
    ASSERT_GE(centres.size(), 2);
    // Each acquisition starts one column's width after the previous one ends.
    for (int k = 1; k < centres.size(); ++k) {
        double Dprev = 0.0, D = 0.0;
        spectrometer.getDispersion("1200 g/mm", centres[k - 1], Dprev);
        spectrometer.getDispersion("1200 g/mm", centres[k], D);
        const double previousEnd = centres[k - 1] + 20.0 * Dprev;
        const double start = centres[k] - 20.0 * D;
        EXPECT_NEAR(start - previousEnd, 2.0 * 20.0 * Dprev / 4.0, 1e-6);
    }
    EXPECT_GE(centres.last() + 20.0 * 0.0026, 501.0 - 1e-3);

    ASSERT_EQ(spectrometer.getAcquisitionList(600.0, 500.0, centres), 0);
    EXPECT_EQ(centres.size(), 1);

    // Far more than a thousand acquisitions: refused, the list left as it was.
    const QList<double> before = centres;
    EXPECT_EQ(spectrometer.getAcquisitionList(400.0, 900.0, centres), -2);
    EXPECT_EQ(centres, before);
}

} // namespace
