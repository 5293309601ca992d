#ifndef KCPROCCUBESYNTHESISIMAGE_H
#define KCPROCCUBESYNTHESISIMAGE_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

#include <QMap>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

template <typename T>
class KcImageT;
template <typename T>
class KcCubeT;

// One image that sums up a cube: the per-pixel minimum, maximum, median or mean over all of
// its planes, or a copy of one plane, converted to a chosen pixel type. The result comes with
// sigProcessDone as a cube holding that single image, the source cube's file path and its
// metadata plus one processing-history entry.
//
// The computations are public so that they can also be called directly on a processor that
// is never started (tests, benchmarks); they poll this object's abort flag. Each returns 0,
// -1 after logging a failure, or -1000 when it found the abort flag set (the extraction never
// reads the flag); after a failure or an abort the result image is left as it was handed in.
//
// Value conversions to the output type D (the same in every computation): to quint16 the low
// 16 bits of the truncation toward zero to 32 bits (NaN or beyond 32 bits: 0); to qint32 the
// truncation toward zero (NaN or beyond its range: INT_MIN); to float the nearest float; to
// double the exact value.
class KcProcCubeSynthesisImage : public KcProcessor
{
    Q_OBJECT

public:
    // Operation codes, shared with the front-end.
    enum Operation { OpMinimum = 0, OpMaximum = 1, OpMedian = 2, OpMean = 3, OpExtract = 4 };

    // imageIndex is the plane copied by OpExtract; the other operations ignore it.
    KcProcCubeSynthesisImage(KcCubeCPtr sourceCube, int outputType, int operation, int imageIndex);
    // Asks a running computation to stop and waits for the thread before the source cube is
    // released.
    ~KcProcCubeSynthesisImage() override;

    // The output pixel type a front-end preselects: float for the mean, unsigned 16-bit for
    // an integer source, float for a float source, 4 (none) otherwise.
    static int synthesisOutputType(int sourceType, int operation);

    // Per-pixel extreme over the planes. Each plane is compared with the value already
    // converted to D (as exact numbers), so with a wrapping conversion the order of the planes
    // matters; a NaN never replaces a value and a NaN of plane 0 stays. Planes must have the
    // pixel count of plane 0.
    template <typename D, typename S>
    KError minimumImage(const KcCubeT<S>& cube, KcImageT<D>* image);
    template <typename D, typename S>
    KError maximumImage(const KcCubeT<S>& cube, KcImageT<D>* image);
    // Per-pixel value of rank n / 2 (counting from 0) among the n planes' values: the middle
    // one for odd n, the upper middle one for even n. Float values are ordered totally: -0.0
    // before +0.0, NaN after every number (a pixel whose upper half is NaN gives NaN).
    // Every plane must hold width x height of plane 0 pixels.
    template <typename D, typename S>
    KError medianImage(const KcCubeT<S>& cube, KcImageT<D>* image);
    // Per-pixel sum of the planes in plane order, in double, divided by the plane count.
    // Every plane must hold width x height of plane 0 pixels.
    template <typename D, typename S>
    KError meanImage(const KcCubeT<S>& cube, KcImageT<D>* image);
    // Plane index converted to D, with its size and whole per-image metadata.
    template <typename D, typename S>
    KError extractImage(const KcCubeT<S>& cube, KcImageT<D>* image, int index);

    // Tuning for tests and benchmarks (0 restores the default): the number of threads a
    // computation spreads its pixels over (default: the global pool's size), and how many
    // bytes of planes the minimum, maximum and mean fold into the result in one pass
    // (default 128 MiB; the abort flag and the progress are still handled plane by plane).
    static void setWorkerCount(int count);
    static void setPlaneGroupBytes(qint64 bytes);

protected:
    void process() override;
    // The plane made (none for a plane extracted into its own type: it is shared) and the
    // records of the result.
    qint64 resultBytes() const override;
    // The mean image's sums (a plane of doubles beside the result), the median's tiles.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    // The size of the plane the run makes: the cube's first plane's, the extracted one's for an
    // extraction; false when there is no such plane.
    bool madePlaneSize(QSize* size) const;
    template <typename D>
    KError synthesise(KcImageT<D>* image);
    template <typename D, typename S>
    KError dispatchOperation(const KcCubeT<S>& cube, KcImageT<D>* image);
    template <typename D, typename S, bool Max>
    KError extremeImage(const KcCubeT<S>& cube, KcImageT<D>* image);
    template <typename D, typename S>
    static void fillResult(const KcCubeT<S>& cube, KcImageT<D>* image, const QVector<D>& pixels, const QSize& size,
                           const QMap<QString, QVariant>& imageInfo, const QString& processingName);

    KcCubeCPtr sourceCube;
    int operation;
    int imageIndex;
    int outputType;
};

#endif // KCPROCCUBESYNTHESISIMAGE_H
