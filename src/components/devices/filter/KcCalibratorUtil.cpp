/*
 * Finds the factor and offset with which the grating's formula reproduces two known wavelength and
 * angle pairs. Each Newton step builds a 2 x 2 Jacobian from central differences, solves it
 * against the wavelength errors and adds the correction to the parameters. The loop ends when both
 * the correction and the errors are tiny, or gives up on a singular system, a value that is not
 * finite or too many steps.
 */
#include "KcCalibratorUtil.h"

#include "KcGrating.h"
#include "util/KLog.h"
#include "util/number/KcMatrix.h"

#include <cmath>
#include <stdexcept>

int resolveBraggSystEq(const KcGrating* grating, QList<QPointF> points, double* factor, double* offset)
{
    if (points.size() != 2) {
        KLOG_FAILURE(QStringLiteral("Manual calibration with %1 points not yet implemented").arg(points.size()));
        return 1;
    }
    constexpr double h = 0.001;
    constexpr double tolerance = 1e-9;
    constexpr int maxIterations = 100;
    KcMatrix parameters(2, 1, "omegaThetaVect");
    parameters[0] = 0.99; // factor
    parameters[1] = 0.1;  // offset
    double relativeCorrection = 100.0;
    double residualNorm = 100.0;
    auto L = [grating](const QPointF& p, double f, double o) {
        return grating->wavelengthFromCalibration(p.y(), f, o);
    };
    for (int iteration = 0;; ++iteration) {
        // Both measures start at 100, so at least one step is made. The residual is taken before
        // the step's correction, so success means the errors were already within tolerance when
        // the last step began.
        if (relativeCorrection <= tolerance && residualNorm <= tolerance) {
            *factor = parameters[0];
            *offset = parameters[1];
            return 0;
        }
        if (iteration >= maxIterations) {
            KLOG_FAILURE_AT(2, "resolveBraggSystEq : maximum number of iterations...");
            return 1;
        }
        const double f = parameters[0], o = parameters[1];
        KcMatrix jacobian(2, 2, "Jacobian");
        KcMatrix residuals(2, 1, "Residus");
        for (int i = 0; i < 2; ++i) {
            const QPointF& p = points.at(i);
            jacobian(i, 0) = (L(p, f + h, o) - L(p, f - h, o)) / (2.0 * h);
            jacobian(i, 1) = (L(p, f, o + h) - L(p, f, o - h)) / (2.0 * h);
            // Target minus model, which is why the correction is added to the parameters and not
            // subtracted.
            residuals[i] = p.x() - L(p, f, o);
        }
        KcMatrix correction(2, 1, "CorrectionVect");
        try {
            // Two points at one angle give two equal rows: no inverse.
            correction = jacobian.inverse() * residuals;
        } catch (const std::runtime_error&) {
            KLOG_FAILURE_AT(2, "Cannot invert matrix");
            return 1;
        }
        parameters[0] += correction[0];
        parameters[1] += correction[1];
        const double sumParameters = std::fabs(parameters[0]) + std::fabs(parameters[1]);
        relativeCorrection = (std::fabs(correction[0]) + std::fabs(correction[1])) / sumParameters;
        residualNorm = std::fabs(residuals[0]) + std::fabs(residuals[1]);
        // A NaN would fail the convergence test each time and use up all the iterations, so it
        // ends the search here.
        if (!std::isfinite(relativeCorrection) || !std::isfinite(residualNorm) || !std::isfinite(parameters[0])
            || !std::isfinite(parameters[1])) {
            KLOG_FAILURE_AT(2, "Cannot compute error and norm of the residus");
            return 1;
        }
    }
}
