#ifndef KCPROCCUBEGAUSSIANFILTER_H
#define KCPROCCUBEGAUSSIANFILTER_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

#include <QList>
#include <QVector>

template <typename T>
class KcImageT;
template <typename T>
class KcCubeT;

// Gaussian smoothing of selected planes of a cube into a new cube of a chosen pixel type;
// the other planes are copied with conversion. A default-constructed object is never
// started: it carries the progress and abort of gaussianSoft called on it directly.
class KcProcCubeGaussianFilter : public KcProcessor
{
    Q_OBJECT

public:
    KcProcCubeGaussianFilter();
    KcProcCubeGaussianFilter(KcCubeCPtr sourceCube, int outputType, const QList<int>& selection, int maskSize,
                             double factor);
    ~KcProcCubeGaussianFilter() override;

    // Smooths src with a normalised separable Gaussian of softSize pixels (sigma =
    // factor * softSize / 3) into dst, converted to Dst, with the source's size, per-image
    // metadata, metadata and a "Gaussian Filter" history entry. Instantiated for the 16 pairs
    // of quint16, qint32, float and double. Returns 0, -1 (size refused, logged) or -1000
    // (aborted; dst untouched).
    template <typename Src, typename Dst>
    KError gaussianSoft(const KcImageT<Src>& src, KcImageT<Dst>& dst, int softSize, double factor);

    // The 2h + 1 normalised weights (h = softSize / 2), or an empty vector when softSize is
    // below 3 or the factor gives no Gaussian (not > 0).
    static QVector<double> gaussianKernel(int softSize, double factor);
    // Shortest line (row or column) a kernel of softSize can smooth: softSize itself, and at
    // least 3h - 1 so that the border rule never reads past the end of the line.
    static qint64 minimumLineLength(int softSize);
    // Number of bands each pass is cut into: 0 (the default) gives one per processor the
    // process may run on.
    static void setBandCount(int count);
    static int bandCount();
    // Bytes of the working memory each thread that smooths rows of planes `width` wide with a
    // kernel of softSize keeps while a run lasts (its buffers serve plane after plane).
    static qint64 bandScratchBytes(int width, int softSize);

protected:
    void process() override;
    qint64 resultBytes() const override;
    // The plane records, and the buffers of each thread of the run's own pool that smooths
    // rows (as many as smooth at once: one per band, no more than the tasks of the run).
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    template <typename Src, typename Dst>
    KError filterCube(const KcCubeT<Src>& source, KcCubeT<Dst>& destination, QList<int> selection, int maskSize,
                      double factor);

    KcCubeCPtr sourceCube;
    int outputType;
    QList<int> selection;
    int maskSize;
    double factor;
};

#endif // KCPROCCUBEGAUSSIANFILTER_H
