#ifndef KGAUSSIANBANDS_H
#define KGAUSSIANBANDS_H

// The band kernel of the Gaussian smoothing (KcProcCubeGaussianFilter), instantiated for every
// pair of the four pixel types where it is defined; internal.

namespace KGaussianBands {

// Rows of a plane's result that one task smooths, for planes `width` wide and a kernel of
// 2h + 1 taps.
int bandRowsFor(int width, int h);

// The result rows [start, end) of a width x height plane of samples smoothed by the 2h + 1
// normalised weights w along both axes, into output (the whole plane's pixels), converted by
// the smoothing filters' rule. The thread keeps its working memory for its next band.
template <typename Src, typename Dst>
void smoothBand(const Src* samples, int width, int height, const double* w, int h, int start, int end,
                Dst* output);

} // namespace KGaussianBands

#endif // KGAUSSIANBANDS_H
