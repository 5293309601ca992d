#ifndef KCCALIBRATORUTIL_H
#define KCCALIBRATORUTIL_H

#include <QList>
#include <QPointF>

class KcGrating;

// Solves the calibration factor and angle offset that map two reference points
// (x wavelength nm, y stage angle degrees) onto the grating's formula, by Newton's method
// with central differences. 0 converged; 1 failure (wrong number of points, a singular
// system such as two points at one angle, no convergence, or numbers that are not finite),
// logged; the outputs are written only on success.
int resolveBraggSystEq(const KcGrating* grating, QList<QPointF> points, double* factor, double* offset);

#endif // KCCALIBRATORUTIL_H
