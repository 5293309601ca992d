#ifndef KVECTORMATH_H
#define KVECTORMATH_H

#include <QtGlobal>

// log10 and 10^x of many doubles at once through the C library's vector routines (libmvec),
// on the widest vectors the processor runs: several times faster than the scalar functions.
// Each result is within 4 ulp of the exact value (the library's bound; about 1.4 ulp
// measured), where the scalar log10 keeps within 2 ulp and pow within 1: callers that need
// the scalar functions' results bit for bit check the results near their rounding boundaries
// (see unaryPixels). Zeros, infinities and NaN follow the vector routines, which may differ
// from the scalar functions in the sign of a NaN; exp10's results near overflow and in the
// subnormal range may differ by an ulp too.
//
// Every element goes through the same routine wherever it sits in the buffer (the last
// partial vector is padded), so that a pixel's result never depends on the block it was
// computed in. Without the library (other systems and processors) the scalar functions
// serve: log10 and pow(10, x).
namespace KVectorMath {

// Width in bits of the vectors used: 512, 256 or 128; 0 without the library.
int vectorBits();

// y[i] = log10(x[i]) and y[i] = 10^x[i] for i below count; x and y may be the same buffer.
// bits forces a narrower vector (128 or 256, for tests); a width the processor does not run,
// and 0, give vectorBits().
void log10(const double* x, double* y, qint64 count, int bits = 0);
void exp10(const double* x, double* y, qint64 count, int bits = 0);

} // namespace KVectorMath

#endif // KVECTORMATH_H
