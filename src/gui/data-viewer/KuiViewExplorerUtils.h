#ifndef KUIVIEWEXPLORERUTILS_H
#define KUIVIEWEXPLORERUTILS_H

#include "KuiViewExplorer.h"

#include <cstdint>

// The background computations of the view explorer. They read only their arguments (and, for
// the camera noise, one process-wide accumulator) and never touch a widget.
QVector<KuiViewExplorer::t_resultItem> computeResultItems(
    KcImageCPtr image, QPoint pixel, QVector<QPoint> selection,
    QMap<KuiViewExplorer::t_computeItem, QVector<QVariant>> set);
QVector<KuiViewExplorer::t_resultItem> computeSelectionStats(KcImageCPtr image, QVector<QPoint> selection);
QVector<KuiViewExplorer::t_resultItem> computeFitGaussX(KcImageCPtr image, QVector<QPoint> selection);
QVector<KuiViewExplorer::t_resultItem> computeFitGaussY(KcImageCPtr image, QVector<QPoint> selection);
QVector<KuiViewExplorer::t_resultItem> computeCameraNoise(KcImageCPtr image, QPoint pixel,
                                                          QVector<QPoint> selection, QVector<QVariant> parameters);
QVector<KuiViewExplorer::t_resultItem> computeAutoCorrelation(KcImageCPtr image, QVector<QPoint> selection);

// Forgets every accumulated camera frame and text (tests start from a known state).
void resetCameraNoiseState();

// One-pass statistics of the pixels at the given linear indices (all valid). Integer pixels
// are summed exactly, from 256K pixels on by every core; float pixels by Welford's update on
// the calling thread, whose rounding depends on the order.
struct KuiSelectionMoments
{
    std::int64_t count = 0;
    double mean = 0.0;
    double m2 = 0.0;
    double min = 0.0;
    double max = 0.0;
};
template <typename T>
KuiSelectionMoments selectionMoments(const T* pixels, const int* indices, int count);

// Adds one 16-bit frame to per-pixel running means and squared-deviation sums (frame number k);
// from 256K pixels on by every core.
void accumulateFrame(const quint16* pixels, int count, int k, double* mean, double* deviationSums);

#endif // KUIVIEWEXPLORERUTILS_H
