#ifndef KCPROCCUBEUNARY_H
#define KCPROCCUBEUNARY_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

template <typename T>
class KcCubeT;

// Output type preselected by the unary front-ends: float (2) when toFloat is non-zero, else
// the given pixel type (the duplicate command keeps the source's type by default).
int unaryOutputType(int dataType, int toFloat);

// A new cube of a chosen pixel type, each plane of the source put through one unary
// operation (0 Duplicate converts only; 1 to 7 as imageUnaryOp). Ends with
// sigProcessDone(result, cube): 0; -1 (a plane could not be read); -3 with a null cube for
// an output type outside 0 to 3, with an empty cube for a source of no known type; -1000
// when aborted, an abort requested before the thread starts included.
class KcProcCubeUnary : public KcProcessor
{
    Q_OBJECT

public:
    KcProcCubeUnary(KcCubeCPtr sourceCube, int outputType, int operation);
    ~KcProcCubeUnary() override;

    // The plane loop for one pair of pixel types: every plane of source through the
    // operation into destination (each plane's rows shared out over the cores), then the
    // operation's history entry (none for the square root and unknown codes). Instantiated
    // for the 16 pairs.
    template <typename Src, typename Dst>
    KError processCubeUnary(const KcCubeT<Src>& source, KcCubeT<Dst>& destination, int operation);

protected:
    void process() override;
    qint64 resultBytes() const override;
    // The plane records, and the table of a costly operation on large 16-bit planes in each
    // thread that computes planes.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    KcCubeCPtr sourceCube;
    int outputType;
    int operation;
};

#endif // KCPROCCUBEUNARY_H
