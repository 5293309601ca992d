#ifndef KCGRATING_H
#define KCGRATING_H

#include "description/KcAbstractFilter.h"
#include "description/KcCalibrationVerdict.h"
#include "description/KcFilterCalibration.h"
#include "description/KcGratingDescription.h"
#include "util/number/KcAngleRange.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QSizeF>
#include <QVector>

#include <atomic>
#include <memory>

class KcCube;
class KcRepeatedFailureLog;
template <typename T>
class KcCubeT;

// A tunable grating turned by a motorised rotation stage: converts between stage angle
// (degrees) and the wavelength (nm) that reaches the camera through its current
// calibration, keeps the factory, current and new calibrations, its regular and extended
// wavelength ranges and the angle ranges that follow from them, and tells how the
// wavelength varies across a camera image. The conversion formulas belong to the concrete
// kinds. Conversions return 0, -3 (calibration unusable) or -4 (outside the allowed
// wavelengths or angles) and never change the grating.
class KcGrating : public KcAbstractFilter
{
    Q_OBJECT
public:
    ~KcGrating() override;

    virtual int wavelengthToAngle(double wavelength, double* angle) const = 0;
    virtual int angleToWavelength(double angle, double* wavelength, bool factory) const = 0;
    // Computes a new calibration from a cube of a known line source. The base has no
    // automatic calibration: it refuses with -3.
    virtual int autoCalibrate(const KcCube* cube, QVector<QPointF> rays, int rayMode, KcCalibrationVerdict* verdict);
    // Interval of wavelengths the pixels of a region receive with the grating set for the
    // wavelength; the pixel width is taken in the unit of the calibration's focal length.
    virtual int getGradientBounds(double wavelength, QSize sensor, QSizeF pixel, QRect region, double* minimum,
                                  double* maximum) const;
    // The wavelength of an angle under a candidate factor and offset, without range check.
    virtual double wavelengthFromCalibration(double angle, double factor, double offset) const = 0;
    // The same for count angles at once (one call for a whole row of a calibration search),
    // each value exactly the one wavelengthFromCalibration gives.
    virtual void wavelengthsFromCalibration(const double* angles, int count, double factor, double offset,
                                            double* wavelengths) const;

    int getBeamSide() const { return m_info.beamSide; }
    double getStageOffset() const { return m_info.stageOffset; }
    double getCalibrationStep() const { return m_info.calibStep; }
    double getMinLinCorForCal() const { return m_info.minLinCorForCal; }
    bool hasHarmonic() const { return m_info.hasHarmonic; }
    double getMinWavelength() const { return m_ranges.regLower; }
    double getMaxWavelength() const { return m_ranges.regUpper; }
    double getExtendedMinWavelength() const { return m_ranges.extLower; }
    double getExtendedMaxWavelength() const { return m_ranges.extUpper; }
    KcGratingRays getCalibrationSource() const { return m_rays; }
    KcGratingLens getLens() const { return m_lens; }
    KcFilterCalibration getCalibration() const { return m_current; }
    KcFilterCalibration getFactoryCalibration() const { return m_factory; }
    KcFilterCalibration getNewCalibration() const { return m_new; }
    KcAngleRange getRegularAngleRange() const { return m_regularAngles; }
    KcAngleRange getExtendedAngleRange() const { return m_extendedAngles; }
    // The one list the manual calibration dialog and the grating share.
    QSharedPointer<QList<QPointF>> getManualCalibrationTargets() const { return m_targets; }

    // 2 inside the regular range, 1 inside the extended range only, 0 outside (lower
    // bounds inclusive, upper exclusive, both widened by 1e-5 nm).
    int classifyWavelength(double wavelength) const;
    // 2 inside the regular angle range, 1 inside the extended one only, 0 outside both.
    int classifyAngle(double angle) const;
    // Wavelengths at the two ends of the extended angle range, ordered.
    int getReachableWavelengthRange(double* minimum, double* maximum) const;
    double focalLengthAt(double wavelength) const;
    double evaluateSlope(double wavelength) const;
    double evaluateCurve(double wavelength) const;

    // Makes the calibration current and recomputes the angle ranges; a calibration under
    // which a range limit cannot be converted is refused, the previous one staying current
    // with empty angle ranges.
    int setCalibration(KcFilterCalibration calibration);
    int applyCalibration();
    int applyFactoryCalibration();
    void abortAutoCalibration();
    // One or two reference points (x wavelength nm, y stage angle degrees) give a new
    // calibration, left pending; 0, or -3 with the reason in the verdict.
    int manualCalibrate(QList<QPointF> targets, KcCalibrationVerdict* verdict);

    // Whether the common values of a description can make a working grating: finite
    // numbers, a non-zero factor in both calibrations, ordered ranges. 0, or -3 with the
    // reason.
    static int checkDescription(const KcGratingDescription& description, QString* reason);

signals:
    void sigAutoCalibrateHIProgress(double progress);

protected:
    KcGrating(const KcGratingDescription& description, int type);

    // The calibration a conversion uses.
    const KcFilterCalibration& calibrationFor(bool factory) const { return factory ? m_factory : m_current; }
    // Applies the current calibration once; the concrete constructors call it when their
    // own fields are set.
    void applyInitialCalibration();
    // The end shared by both kinds: the grating angle t turned into a stage angle,
    // normalised, checked against the angle ranges and unwrapped around the extended range.
    int stageAngleFromGratingAngle(double t, double* angle) const;
    // Range check of a computed wavelength, logged under the concrete kind's unit.
    int checkComputedWavelength(double wavelength, double* out, const char* unit) const;

    // The opening of an automatic calibration shared by both kinds: clears the abort flag,
    // refuses (-3, logged under unit) a ray mode other than emission or a cube that is not
    // 16-bit, reports progress 0 and brings the cube to gradient orientation 0, into rotated
    // unless it is there already (*work is then the cube to calibrate on; -5 when aborted
    // there); then reports maskProgress, builds the image mask and reads the images'
    // wavelengths (readCalibrationWavelengths).
    int openAutoCalibration(const KcCube* cube, int rayMode, const QVector<QPointF>& rays, const char* unit,
                            double maskProgress, KcCubeT<quint16>& rotated, const KcCubeT<quint16>** work,
                            QVector<bool>& mask, QVector<double>& offsets, QVector<double>& wavelengths);
    // Sizes the offsets to the image count (zeros) and reads each image's "Wavelength" and
    // "Angle"; the read's status, or -3 (logged) when one is not a finite number.
    static int readCalibrationWavelengths(const KcCubeT<quint16>& cube, QVector<double>& offsets,
                                          QVector<double>& wavelengths);
    // Three rounds of central wavelengths and the factor and offset fit, with the progress
    // first + k * step after round k; each round starts from a reset verdict. 0, -5 when
    // aborted, or the failing step's status.
    int fitCalibrationRounds(const KcCubeT<quint16>& cube, const QVector<QPointF>& rays, QVector<bool>& mask,
                             double focalLength, double focalLengthCoef, QVector<double>& offsets,
                             QVector<double>& wavelengths, double* factor, double* offset,
                             KcCalibrationVerdict* verdict, double firstProgress, double progressStep);
    // Stores a computed calibration as the new one, dated now, and reports progress 1; a
    // calibration that holds a number that is not finite is refused (-3, logged) and the new
    // one stays as it was.
    int storeAutoCalibration(KcFilterCalibration calibration, const char* unit);

    std::atomic<bool> m_abort{false};

private:
    KcGratingGeneralInfo m_info;
    KcFilterCalibration m_factory;
    KcFilterCalibration m_current;
    KcFilterCalibration m_new;
    KcGratingLens m_lens;
    KcGratingRanges m_ranges;
    KcAngleRange m_regularAngles;
    KcAngleRange m_extendedAngles;
    KcGratingRays m_rays;
    QSharedPointer<QList<QPointF>> m_targets;
    // Out-of-range conversions, logged when they begin rather than at every call.
    std::unique_ptr<KcRepeatedFailureLog> m_outOfRangeLog;
};

#endif // KCGRATING_H
