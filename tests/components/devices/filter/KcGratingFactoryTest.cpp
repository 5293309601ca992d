// Gratings built from the elements of a tunable filter's description.
#include "GratingFixtures.h"
#include "TestSupport.h"
#include "devices/filter/KcGratingFactory.h"
#include "description/KcDataConverter.h"
#include "description/KcLightbayFilterConfig.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The regular range of 400 to 500 nm and the extended one of 390 to 510 nm stay fixed, so the
// tests vary the kind and its own parameter. When left out, the coefficients are an empty list,
// which suits a transmission element but is one of the refused inputs for a reflection one.
KcGratingElement element(bool reflexion, double period, QVector<double> coefficients = {})
{
    KcGratingElement e;
    e.description = gratingfixtures::description("G", 400, 500, 390, 510);
    e.reflexion = reflexion;
    e.period = period;
    e.coefficients = coefficients;
    return e;
}

TEST(KcGratingFactory, BuildsTheKindTheModeNames)
{
    KcGrating* grating = nullptr;
    ASSERT_EQ(createGrating(element(false, 500.0), &grating), 0);
    // The factory hands back a raw pointer that the caller must delete. The scoped pointer takes
    // it over before the same variable is reused for the second grating.
    QScopedPointer<KcGrating> transmission(grating);
    EXPECT_EQ(transmission->getType(), FilterTransmission);
    double angle = 0.0;
    // Bragg's law with a 500 nm period gives 500 = 2 * 500 * sin(t), so t is 30 degrees and the
    // stage stands at 180 - 30 = 150.
    ASSERT_EQ(transmission->wavelengthToAngle(500.0, &angle), 0);
    EXPECT_NEAR(angle, 150.0, 1e-9);

    // A period of 0 is accepted here because the reflection kind converts by its polynomial; the
    // same 0 is refused for a transmission element in the next test.
    ASSERT_EQ(createGrating(element(true, 0.0, {0.0, 1.0}), &grating), 0);
    QScopedPointer<KcGrating> reflexion(grating);
    EXPECT_EQ(reflexion->getType(), FilterReflexion);
}

TEST(KcGratingFactory, RefusesGratingsThatWouldConvertToNonsense)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    KcGratingElement badRange = element(false, 500.0);
    badRange.description.ranges.extUpper = nan;
    KcGratingElement zeroFactor = element(false, 500.0);
    zeroFactor.description.currentCalibration.factor = 0.0;
    struct Case { const char* name; KcGratingElement e; const char* message; };
    const Case cases[] = {
        {"zero period", element(false, 0.0), "Grating G refused: Null Bragg Period"},
        {"period not a number", element(false, nan), "Grating G refused: Null Bragg Period"},
        {"infinite period", element(false, inf), "Grating G refused: Null Bragg Period"},
        {"no coefficients", element(true, 0.0), "Grating G refused: Reflection coefficients are missing or not finite numbers"},
        {"range not a number", badRange, "Grating G refused: Grating wavelength range is not made of finite numbers"},
        {"zero factor", zeroFactor, "Grating G refused: Null Calibration factor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        // This marker address is compared but never dereferenced. It is neither null nor a real
        // object, so finding it unchanged after the call shows that a refusal leaves the output
        // pointer alone.
        KcGrating* grating = reinterpret_cast<KcGrating*>(0x1);
        EXPECT_EQ(createGrating(c.e, &grating), -3);
        EXPECT_EQ(grating, reinterpret_cast<KcGrating*>(0x1));
        EXPECT_EQ(log.takeFailures(), QStringList{c.message});
        // The shared-pointer variant has no return code and signals the refusal with a null
        // pointer.
        EXPECT_TRUE(makeGrating(c.e).isNull());
    }
}

TEST(KcGratingFactory, ADescriptionReadsIntoWorkingGratings)
{
    KcDataConverter converter;
    ASSERT_EQ(converter.parse(R"(<Description><Component Type="Filter" Id="Tunable">
  <Device><Sn>LB0042</Sn><FilterMotorId>0</FilterMotorId></Device>
  <Grating><Mode>Transmission</Mode><Period>500</Period>
    <GeneralInfo><GratingName>G400</GratingName><FWHM>2.5</FWHM><StageOffset>0</StageOffset><BeamSide>Left</BeamSide>
      <CalibStep>5</CalibStep><MinLinCorForCal>0.9</MinLinCorForCal></GeneralInfo>
    <Registration><ScaleHorizontal/><ScaleVertical/><TranslateHorizontal/><TranslateVertical/></Registration>
    <Range><RegLower>400</RegLower><RegUpper>500</RegUpper><ExtLower>390</ExtLower><ExtUpper>510</ExtUpper></Range>
    <Calibration Type="Mfg"><User>f</User><DateTime>20200101000000</DateTime><Temperature>20</Temperature>
      <Offset>0</Offset><Factor>1</Factor><FocalLength>50000</FocalLength><FocalLengthCoef>0</FocalLengthCoef></Calibration>
    <Calibration Type="Current"><User>lab</User><DateTime>20240101000000</DateTime><Temperature>20</Temperature>
      <Offset>1</Offset><Factor>1</Factor><FocalLength>50000</FocalLength><FocalLengthCoef>0</FocalLengthCoef></Calibration>
    <Rays Name="Neon"><Point>585.2:1</Point></Rays>
    <MotorizedLens><Offset>0</Offset><LensCoef/></MotorizedLens>
  </Grating>
</Component></Description>)"),
              0);
    KcLightbayFilterConfig config;
    ASSERT_EQ(converter.readFilterConfig("Tunable", &config, makeGrating), 0);
    ASSERT_EQ(config.gratings.size(), 1);
    // The cast gives null for a grating of another kind, so the check below it also proves that
    // the Mode element was honoured.
    auto grating = qSharedPointerObjectCast<KcGratingTransmission>(config.gratings.first());
    ASSERT_FALSE(grating.isNull());
    double angle = 0.0;
    // The manufacturer's calibration has offset 0 and would give 150 here, so the result tells
    // which of the two blocks is in use.
    ASSERT_EQ(grating->wavelengthToAngle(500.0, &angle), 0);
    EXPECT_NEAR(angle, 149.0, 1e-9); // the current calibration's 1 degree offset
    // The lamp line at 585.2 nm lies beyond the extended limit of 510 nm and is kept all the same.
    EXPECT_EQ(grating->getCalibrationSource().points.size(), 1);
}

} // namespace
