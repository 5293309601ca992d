#ifndef KCFITCURVE_H
#define KCFITCURVE_H

#include <QVector>

// Curve fits without state between calls; each call owns its work arrays, so fits may
// run in several threads at once.
namespace KcFitCurve {

// Least-squares polynomial of the given order (coefficients in ascending powers) by the
// normal equations. Returns 0 on success, 1 on any failure (logged); on failure the
// coefficients and the error are left as they were. meanSquareError may be null.
int fitPolynomial(const QVector<double>& x, const QVector<double>& y, int order,
                  QVector<double>& coefficients, double* meanSquareError = nullptr);
// Same, with the coefficients through a pointer (null gives 1).
int fitPolynomial(const QVector<double>& x, const QVector<double>& y, int order,
                  QVector<double>* coefficients, double* meanSquareError = nullptr);

// Levenberg-Marquardt fit of y = A exp(-((x - x0) / w)^2) + c from a peak start and a dip
// start, the better one kept; each start iterates until chi-square stops falling (at most
// 100 steps). Writes the centre x0, the FWHM (|w| * 1.66510922232, never negative), the
// amplitude A and the offset through the non-null pointers and returns 0; returns -1,
// writing nothing, when centre is null, the lengths differ or the centre is not within
// [min x, max x].
int fitGaussian(const QVector<double>& x, const QVector<double>& y, double* centre,
                double* fwhm = nullptr, double* amplitude = nullptr, double* offset = nullptr);

// fitGaussian against x = 0, 1, ..., n - 1.
int fitGaussianByIndex(const QVector<double>& y, double* centre, double* fwhm = nullptr,
                       double* amplitude = nullptr, double* offset = nullptr);

// Full width at half maximum of the Gaussian per unit of its width w: 2 sqrt(ln 2).
constexpr double fwhmPerWidth = 1.66510922232;

} // namespace KcFitCurve

#endif // KCFITCURVE_H
