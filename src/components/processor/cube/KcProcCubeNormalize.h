#ifndef KCPROCCUBENORMALIZE_H
#define KCPROCCUBENORMALIZE_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"
#include "util/KError.h"

template <typename T>
class KcCubeT;

// Cube normalisation with dark correction: every plane of a cube becomes
// (plane - dark) / (reference plane - reference dark), pixel by pixel, where the reference
// plane is the plane of the reference cube nearest in "GratingID", then in "Wavelength".
// The result is a new cube of the chosen pixel type (0 unsigned 16-bit, 1 signed 32-bit,
// 2 float, 3 double), delivered with sigProcessDone.
//
// The two dispatch levels and the kernel are members because the kernel reports progress
// and polls the abort flag of the processor. Their 4 + 16 + 64 instances are compiled
// once, in KcProcCubeNormalize.cpp; this header only declares them.
class KcProcCubeNormalize : public KcProcessor
{
    Q_OBJECT

public:
    KcProcCubeNormalize(KcCubeCPtr cube, KcCubeCPtr refCube, KcImageCPtr dark, KcImageCPtr refDark,
                        int outputType);
    ~KcProcCubeNormalize() override;

    // First dispatch level: by the pixel type of cube. -3 for a code outside 0 to 3.
    template <typename Dst>
    KError removeDarkBySource(const KcCube* cube, const KcCube* refCube, KcImageCPtr dark, KcImageCPtr refDark,
                              KcCubeT<Dst>* destination);

    // Second dispatch level: by the pixel type of refCube. -3 for a code outside 0 to 3.
    template <typename Src, typename Dst>
    KError removeDarkByReference(const KcCube* cube, const KcCube* refCube, KcImageCPtr dark, KcImageCPtr refDark,
                                 KcCubeT<Dst>* destination);

    // The kernel: fills the empty destination with one normalised plane per plane of cube.
    // 0; -1 for a destination that is not empty or a size mismatch (logged); the code of a
    // failing plane, metadata or plane-matching read; -1000 when aborted after a plane.
    template <typename Src, typename Ref, typename Dst>
    KError removeDark(const KcCubeT<Src>* cube, const KcCubeT<Ref>* refCube, KcImageCPtr dark, KcImageCPtr refDark,
                      KcCubeT<Dst>* destination);

protected:
    void process() override;
    qint64 resultBytes() const override;
    // The darks in the form the kernel reads them (none for two 16-bit images, which serve as
    // they are; else 16-bit, float or double copies, by their values) and the planes' records.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    KcCubeCPtr cube;
    KcCubeCPtr refCube;
    KcImageCPtr dark;
    KcImageCPtr refDark;
    int outputType;
};

#endif // KCPROCCUBENORMALIZE_H
