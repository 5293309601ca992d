// The FITS members of the cube file handler: the FITS cube file itself lives in
// KFitsCubeFile; these lend it the handler's abort flag and progress signal.
#include "KcProcCubeFileHandler.h"

#include "KFitsCubeFile.h"
#include "data/KcCube.h"

namespace {

KFitsTransferHooks transferHooks(KcProcCubeFileHandler* handler, const QString& fileName)
{
    KFitsTransferHooks hooks;
    hooks.isAborted = [handler] { return handler->isAbortRequested(); };
    hooks.progress = [handler](double fraction) { emit handler->sigProgress(fraction); };
    hooks.admit = [handler, fileName](qint64 bytes, int planes, qint64 planePixels, qint64 uncompressed,
                                      bool atLeast) {
        // The planes are read into the cube's own (a conversion is made in place); a
        // compressed file is held uncompressed beside them from its opening until it is
        // closed. It is counted before the library opens it: nothing of it is held yet.
        KcProcessor::OpenNeeds needs;
        needs.pixels = bytes;
        needs.working = KcProcessor::recordBytes(planes);
        needs.window = handler->shownWindowBytes(planePixels);
        needs.copy = uncompressed;
        needs.copyText = QStringLiteral("the file uncompressed in memory");
        needs.atLeast = atLeast;
        return handler->admitOpen(fileName, QStringLiteral("cube"), needs);
    };
    return hooks;
}

} // namespace

template <typename T>
KError KcProcCubeFileHandler::exportFitsCube(const QString& fileName, const KcCubeT<T>* cube)
{
    return ::exportFitsCube(fileName, cube, transferHooks(this, fileName));
}

template <typename T>
KError KcProcCubeFileHandler::importFitsCube(const QString& fileName, KcCubeT<T>* cube)
{
    return ::importFitsCube(fileName, cube, transferHooks(this, fileName));
}

template <typename T>
KError KcProcCubeFileHandler::writeFitsImageInfo(const QString& fileName, const KcCubeT<T>* cube)
{
    return ::writeFitsImageInfo(fileName, cube);
}

template KError KcProcCubeFileHandler::exportFitsCube<quint16>(const QString&, const KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::exportFitsCube<qint32>(const QString&, const KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::exportFitsCube<float>(const QString&, const KcCubeT<float>*);
template KError KcProcCubeFileHandler::exportFitsCube<double>(const QString&, const KcCubeT<double>*);
template KError KcProcCubeFileHandler::importFitsCube<quint16>(const QString&, KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::importFitsCube<qint32>(const QString&, KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::importFitsCube<float>(const QString&, KcCubeT<float>*);
template KError KcProcCubeFileHandler::importFitsCube<double>(const QString&, KcCubeT<double>*);
template KError KcProcCubeFileHandler::writeFitsImageInfo<quint16>(const QString&, const KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::writeFitsImageInfo<qint32>(const QString&, const KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::writeFitsImageInfo<float>(const QString&, const KcCubeT<float>*);
template KError KcProcCubeFileHandler::writeFitsImageInfo<double>(const QString&, const KcCubeT<double>*);
