#ifndef KCPROCREDUCE_H
#define KCPROCREDUCE_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

template <typename T>
class KcCubeT;

// Crops every plane of a cube to one rectangle, bins it by whole blocks and converts it to a
// chosen pixel type, into a new cube whose camera geometry ("Camera/Binning",
// "Camera/RoiStart", "Camera/RoiSize") follows the reduction and which gets a "Crop" history
// entry. Ends with sigProcessDone(result, cube): 0; -1 (refused numbers, an empty rectangle
// on a cube with planes, or a plane that could not be read or reduced, logged); -3 with a null cube for an output type outside 0 to 3,
// with an empty cube for a source of no known type; -1000 when aborted.
class KcProcReduce : public KcProcessor
{
    Q_OBJECT

public:
    KcProcReduce(KcCubeCPtr sourceCube, int outputType, int binningX, int binningY, int x, int y, int width,
                 int height);
    ~KcProcReduce() override;

    // The plane loop for one pair of pixel types, then the geometry keys and the history
    // entry. Instantiated for the 16 pairs.
    template <typename Src, typename Dst>
    KError reduceCube(const KcCubeT<Src>& source, KcCubeT<Dst>& destination, int binningX, int binningY, int x,
                      int y, int width, int height);

protected:
    void process() override;
    qint64 resultBytes() const override;
    // The plane records, and a row of block sums in each thread that bins planes.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    KcCubeCPtr sourceCube;
    int outputType;
    int binningX;
    int binningY;
    int x;
    int y;
    int width;
    int height;
};

#endif // KCPROCREDUCE_H
