#ifndef KNUMERICUTILS_H
#define KNUMERICUTILS_H

#include <QPointF>
#include <QVector>

#include "util/number/KcAngleRange.h"

// The same direction in degrees, in (-180, 180]; NaN stays NaN.
double normalizeAngle(double angle);

// Equality tolerant to rounding: two values of the same sign are equal when at most 10
// representable values (units in the last place) apart. Infinities compare plainly, a NaN
// equals nothing, values of different signs are equal only when both are zero.
bool almostEqual(double a, double b);
bool almostEqualFloat(float a, float b);

// c0 + c1 x + c2 x^2 + ... by Horner's scheme; 0 for no coefficient.
double evaluatePolynomial(const QVector<double>& coefficients, double x);

// positions[k] = (x + Px(x), y + Py(y)) for bases[k] = (x, y), k in [0, count): each offset
// exactly as evaluatePolynomial gives it, bit for bit (NaN stays NaN). Several points at once
// in vector registers; positions may be bases itself.
void addPolynomialOffsets(const QVector<double>& px, const QVector<double>& py, const QPointF* bases,
                          QPointF* positions, int count);

// The nearest int, halves rounded up; NaN gives 0, values beyond the int range the nearest
// end of it (numbers from files, variables or zoom factors may lie anywhere).
int roundHalfUp(double value);

#endif // KNUMERICUTILS_H
