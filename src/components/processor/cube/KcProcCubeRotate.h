#ifndef KCPROCCUBEROTATE_H
#define KCPROCCUBEROTATE_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

template <typename T>
class KcCubeT;

// Turns every plane of a cube by a quarter-turn angle with an optional flip (see
// KImageRotate.h) into a new cube of the same pixel type, and rewrites the camera geometry
// metadata so that it stays true to the turned planes: binning, detector size, region of
// interest, orientation, flip state and gradient orientation, the two axis calibrations and
// each grating's calibration slope; adds a "Rotate" history entry. Ends with
// sigProcessDone(result, cube): 0; -1 (a plane could not be read or turned); -3 with a null
// cube for a source of no known type; -1000 when aborted, also before the start.
//
// A default-constructed processor is never started: it only carries rotateCube for direct
// calls (the grating calibrations bring their cubes to gradient orientation 0 with it).
class KcProcCubeRotate : public KcProcessor
{
    Q_OBJECT

public:
    KcProcCubeRotate();
    KcProcCubeRotate(KcCubeCPtr sourceCube, int angle, bool flip);
    ~KcProcCubeRotate() override;

    // Turns source into result (planes, metadata, history). 0, -1 or -1000. Instantiated
    // for quint16, qint32, float and double.
    template <typename T>
    KError rotateCube(const KcCubeT<T>& source, KcCubeT<T>& result, int angle, bool flip);

protected:
    void process() override;
    qint64 resultBytes() const override;
    // The plane records: a turn takes no buffer beside the planes it makes.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    KcCubeCPtr sourceCube;
    int angle;
    bool flip;
};

#endif // KCPROCCUBEROTATE_H
