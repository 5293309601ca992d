#ifndef KCPROCCUBEPSEUDONORMFILTER_H
#define KCPROCCUBEPSEUDONORMFILTER_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

#include <QList>

template <typename T>
class KcImageT;
template <typename T>
class KcCubeT;

// Pseudo-normalisation: each selected plane of a cube divided, pixel by pixel, by its own
// Gaussian-smoothed copy, into a new cube of a chosen pixel type; the other planes are copied
// with conversion. A default-constructed object is never started: it carries the progress and
// abort of pseudoNorm called on it directly.
class KcProcCubePseudoNormFilter : public KcProcessor
{
    Q_OBJECT

public:
    KcProcCubePseudoNormFilter();
    KcProcCubePseudoNormFilter(KcCubeCPtr sourceCube, int outputType, const QList<int>& selection, int maskSize,
                               double factor);
    ~KcProcCubePseudoNormFilter() override;

    // Divides source by its blurred copy (gaussianSoft<Src, Dst> with size and factor) into
    // destination, with the source's size, per-image metadata, metadata and a
    // "PseudoNorm Filter" history entry. A blurred pixel of 0 gives 0. Integer pairs divide
    // as integers (truncated toward zero); the others divide as doubles and convert to Dst.
    // Instantiated for the 16 pairs of quint16, qint32, float and double. Returns 0, -1000
    // (aborted) or the smoothing's failure code; on failure the destination is untouched.
    template <typename Src, typename Dst>
    KError pseudoNorm(const KcImageT<Src>& source, KcImageT<Dst>& destination, int size, double factor);

    // The quotient of a source pixel and a blurred pixel as pseudoNorm stores it.
    template <typename Src, typename Dst>
    static Dst quotient(Src value, Dst blurred);

protected:
    void process() override;
    qint64 resultBytes() const override;
    // The smoothing threads' buffers and the planes' records: a plane's blurred copy becomes
    // its result's plane.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    template <typename Src, typename Dst>
    KError pseudoNormCube(const KcCubeT<Src>& source, KcCubeT<Dst>& destination, QList<int> selection, int maskSize,
                          double factor);

    KcCubeCPtr sourceCube;
    int outputType;
    QList<int> selection;
    int maskSize;
    double factor;
};

#endif // KCPROCCUBEPSEUDONORMFILTER_H
