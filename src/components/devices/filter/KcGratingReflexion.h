#ifndef KCGRATINGREFLEXION_H
#define KCGRATINGREFLEXION_H

#include "KcGrating.h"

// A reflection grating: the wavelength at a stage angle is a polynomial of the grating
// angle (coefficients in ascending powers, degrees), scaled by the calibration factor.
class KcGratingReflexion : public KcGrating
{
    Q_OBJECT
public:
    KcGratingReflexion(const KcGratingDescription& description, const QVector<double>& coefficients);
    ~KcGratingReflexion() override;

    QVector<double> getReflexCoefficients() const { return m_coefficients; }

    int wavelengthToAngle(double wavelength, double* angle) const override;
    int angleToWavelength(double angle, double* wavelength, bool factory) const override;
    double wavelengthFromCalibration(double angle, double factor, double offset) const override;
    void wavelengthsFromCalibration(const double* angles, int count, double factor, double offset,
                                    double* wavelengths) const override;
    int autoCalibrate(const KcCube* cube, QVector<QPointF> rays, int rayMode, KcCalibrationVerdict* verdict) override;

    // The description's common checks, then at least one finite coefficient list.
    static int checkDescription(const KcGratingDescription& description, const QVector<double>& coefficients,
                                QString* reason);

private:
    // Grating angle of a stage angle under an angle offset, normalised.
    double gratingAngle(double angle, double offset) const;

    QVector<double> m_coefficients;
};

#endif // KCGRATINGREFLEXION_H
