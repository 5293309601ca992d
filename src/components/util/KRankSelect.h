#ifndef KRANKSELECT_H
#define KRANKSELECT_H

#include <cstddef>

// The value of a given rank among many floating-point values, without reordering or copying
// them: the medians of the flat field's per-pixel maps. Ranks count from 0 in ascending
// order; NaNs rank after every number (all alike, a NaN comes back as a quiet NaN); -0 and +0
// rank alike and a zero comes back as +0. The values are read a few times over, on every core
// for large counts (radix selection on the bit patterns, 11 bits a pass), so the time is
// linear whatever the distribution.
namespace KRankSelect {

// rank must be below n.
double select(const float* values, size_t n, size_t rank);
double select(const double* values, size_t n, size_t rank);

// The most memory a selection among n values of valueBytes (4 for float, 8 for double) takes
// while it runs: its counters, and the keys of the few values a pass narrows it down to.
size_t workingBytes(size_t n, size_t valueBytes);

} // namespace KRankSelect

#endif // KRANKSELECT_H
