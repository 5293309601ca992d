#ifndef KCUBEPLANELOOP_H
#define KCUBEPLANELOOP_H

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcessor.h"
#include "util/KLog.h"

// The plane loop shared by the cube processors that build a new cube one plane at a time
// (unary operations, crop and binning, rotation): progress 0; the new cube takes the
// source's metadata and file path; then, for each source plane, read it, make the new plane
// with planeOp(const KcImageT<Src>&, KcImageT<Dst>&) -> KError, append it, stop with -1000
// when an abort was requested, and report the plane just finished over the plane count.
//
// An abort requested before the loop starts (also before the thread started) ends the run
// with -1000 before the first plane. Failures log "<prefix>: Failure to get image %1 in the
// first cube" or "<prefix>: Failure to process image" at the given source lines and give -1.
namespace KCubePlaneLoop {

template <typename Src, typename Dst, typename PlaneOp>
KError transformPlanes(KcProcessor& processor, const KcCubeT<Src>& source, KcCubeT<Dst>& destination,
                       const QString& prefix, int readFailureLine, int processFailureLine, const char* path,
                       PlaneOp&& planeOp)
{
    emit processor.sigProgress(0.0);
    destination.setInfoMap(source.getInfoMap());
    destination.setFilePath(source.getFullPath());
    if (processor.isAbortRequested())
        return KErr::Aborted;
    for (int i = 0; i < source.getImageCount(); ++i) {
        KcImageT<Src> plane;
        if (source.getImage(i, plane) != KErr::Ok) {
            KLog::logFailure(1, QString("%1: Failure to get image %2 in the first cube").arg(prefix).arg(i),
                             readFailureLine, path);
            return KErr::Failure;
        }
        KcImageT<Dst> result;
        if (planeOp(plane, result) != KErr::Ok) {
            KLog::logFailure(1, prefix + ": Failure to process image", processFailureLine, path);
            return KErr::Failure;
        }
        destination.appendImage(result);
        if (processor.isAbortRequested())
            return KErr::Aborted;
        emit processor.sigProgress(double(i) / double(source.getImageCount()));
    }
    return KErr::Ok;
}

} // namespace KCubePlaneLoop

#endif // KCUBEPLANELOOP_H
