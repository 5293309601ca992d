#ifndef KCGRATINGTRANSMISSION_H
#define KCGRATINGTRANSMISSION_H

#include "KcGrating.h"

// A transmission (Bragg) grating: wavelength = 2 * period * factor * sin(grating angle).
class KcGratingTransmission : public KcGrating
{
    Q_OBJECT
public:
    KcGratingTransmission(const KcGratingDescription& description, double period);
    ~KcGratingTransmission() override;

    double getPeriod() const { return m_period; }

    int wavelengthToAngle(double wavelength, double* angle) const override;
    int angleToWavelength(double angle, double* wavelength, bool factory) const override;
    double wavelengthFromCalibration(double angle, double factor, double offset) const override;
    void wavelengthsFromCalibration(const double* angles, int count, double factor, double offset,
                                    double* wavelengths) const override;
    int autoCalibrate(const KcCube* cube, QVector<QPointF> rays, int rayMode, KcCalibrationVerdict* verdict) override;

    // The description's common checks, then a finite, non-zero period.
    static int checkDescription(const KcGratingDescription& description, double period, QString* reason);

private:
    // Grating angle (degrees, not normalised) of a stage angle under an angle offset.
    double gratingAngle(double angle, double offset) const;

    double m_period;
};

#endif // KCGRATINGTRANSMISSION_H
