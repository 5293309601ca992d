#include "KFitsCubeFile.h"

#include "KFitsImageInfoCsv.h"
#include "KFitsLibrary.h"
#include "KFitsTransfer.h"
#include "data/KcCube.h"
#include "util/KLog.h"
#include "util/KSafeWrite.h"

#include <QList>
#include <QMap>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <vector>

using namespace KFitsTransfer;

namespace {

// Pixels converted to their stored form through a small buffer that stays in cache and written
// behind the header; finish() pads the data to whole 2880-byte blocks with zeros.
template <typename T>
class FitsDataWriter
{
    using Bits = typename FitsBits<T>::Bits;
    static constexpr qint64 chunkPixels = (qint64(1) << 18) / qint64(sizeof(T));

public:
    explicit FitsDataWriter(KTempFileTarget& target)
        : m_target(target)
        , m_buffer(static_cast<size_t>(chunkPixels))
    {
    }

    bool write(const T* pixels, qint64 count)
    {
        while (count > 0) {
            const qint64 n = std::min(count, chunkPixels);
            Bits* out = m_buffer.data();
            FitsBits<T>::convert(pixels, out, n, &FitsBits<T>::stored);
            if (!m_target.write(reinterpret_cast<const char*>(out), n * qint64(sizeof(Bits))))
                return false;
            m_written += n * qint64(sizeof(Bits));
            pixels += n;
            count -= n;
        }
        return true;
    }

    bool finish()
    {
        const qint64 fill = (2880 - m_written % 2880) % 2880;
        const QByteArray zeros(static_cast<int>(fill), '\0');
        return m_target.write(zeros.constData(), fill);
    }

private:
    KTempFileTarget& m_target;
    std::vector<Bits> m_buffer;
    qint64 m_written = 0;
};

// The per-image metadata maps of all planes, in plane order.
template <typename T>
KError gatherImageInfoMaps(const KcCubeT<T>& cube, QList<QMap<QString, QVariant>>& maps)
{
    const int count = cube.getImageCount();
    for (int i = 0; i < count; ++i) {
        QMap<QString, QVariant> map;
        const KError result = cube.getImageInfoMap(i, map);
        if (result != 0)
            return result;
        maps.append(map);
    }
    return 0;
}

template <typename T>
KError writeFitsCube(const QString& fileName, const QString& fitsName, const KcCubeT<T>& cube,
                     const KFitsTransferHooks& hooks)
{
    // Every plane must have the size of plane 0, which the primary array takes.
    const int planeCount = cube.getImageCount();
    QSize size;
    KError result = cube.getImageSize(0, size);
    if (result != 0)
        return result;
    for (int m = 1; m < planeCount; ++m) {
        QSize planeSize;
        result = cube.getImageSize(m, planeSize);
        if (result != 0)
            return result;
        if (planeSize != size) {
            KLOG_FAILURE(QStringLiteral("Cannot export %1: plane %2 is %3 x %4 pixels, plane 0 %5 x %6.")
                             .arg(fitsName)
                             .arg(m)
                             .arg(planeSize.width())
                             .arg(planeSize.height())
                             .arg(size.width())
                             .arg(size.height()));
            return -1;
        }
    }
    if (size.width() < 0 || size.height() < 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: invalid plane size %2 x %3.")
                         .arg(fitsName)
                         .arg(size.width())
                         .arg(size.height()));
        return -1;
    }
    const qint64 planePixels = static_cast<qint64>(size.width()) * size.height();

    QList<QMap<QString, QVariant>> planeMaps;
    result = gatherImageInfoMaps(cube, planeMaps);
    if (result != 0)
        return result;

    // The header's copy of the metadata names the file and the kind of cube.
    QMap<QString, QVariant> meta = cube.getInfoMap();
    double angle = 0.0;
    meta.insert(QStringLiteral("CubeType"), cube.getImageInfoDouble(0, QStringLiteral("Angle"), angle, true) == 0
                                                ? QStringLiteral("raw")
                                                : QStringLiteral("rectified"));
    meta.insert(QStringLiteral("Cube/Name"), fitsCubeName(fileName));

    // The companion is paired with the FITS file through its checksum in the header. It goes
    // beside the file the save replaces: saved through a link, the pair stays together where
    // the FITS file lies.
    const QString csvPath = fitsCompanionCsvPath(savedFilePath(fitsName));
    const QByteArray csvText = fitsImageInfoCsvText(planeMaps);
    QByteArray header;
    const long axes[3] = {size.width(), size.height(), planeCount};
    result = buildFitsCubeHeader(fitsName, FitsPixel<T>::imageType, axes, meta, fitsCompanionChecksum(csvText), header);
    if (result != 0)
        return result;

    // Header and pixels go to the temporary file in one pass; it replaces the target only
    // when complete.
    KTempFileTarget target(fitsName);
    if (!target.isValid()) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot create a temporary file in its folder.").arg(fitsName));
        return -1;
    }
    const auto writeFailed = [&fitsName]() {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: error writing pixels.").arg(fitsName));
        return -1;
    };
    if (!target.write(header.constData(), header.size()))
        return writeFailed();
    FitsDataWriter<T> writer(target);
    for (int m = 0; m < planeCount; ++m) {
        QVector<T> pixels;
        result = cube.getImageData(m, pixels);
        if (result != 0)
            return result;
        if (pixels.size() < planePixels) {
            KLOG_FAILURE(QStringLiteral("Cannot export %1: plane %2 holds %3 pixels, fewer than its size.")
                             .arg(fitsName)
                             .arg(m)
                             .arg(pixels.size()));
            return -1;
        }
        if (!writer.write(pixels.constData(), planePixels))
            return writeFailed();
        if (abortRequested(hooks))
            return KErr::Aborted;
        reportProgress(hooks, static_cast<double>(m) / planeCount);
    }
    if (!writer.finish())
        return writeFailed();

    // Both files reach the disk before either replaces its old one; the FITS file is
    // replaced first and put back if its companion cannot follow, so that the export's
    // result tells what is on disk. A kill between the two renames leaves the new FITS
    // file beside the old companion, which the import tells by the checksum.
    std::unique_ptr<KTempFileTarget> csv;
    if (!csvText.isEmpty()) {
        csv.reset(new KTempFileTarget(csvPath));
        result = stageFitsImageInfoCsv(*csv, csvText);
        if (result != 0)
            return result;
    }
    if (target.prepare() != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot replace the file.").arg(fitsName));
        return -1;
    }
    const auto replaceCompanion = [&csv, &csvPath, &hooks]() {
        if (hooks.betweenReplacements)
            hooks.betweenReplacements();
        return (csv ? commitFitsImageInfoCsv(*csv) : removeStaleFitsImageInfoCsv(csvPath)) == 0;
    };
    if (target.commit(replaceCompanion) != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: cannot replace the file.").arg(fitsName));
        return -1;
    }
    return 0;
}

} // namespace

QString fitsExportFileName(const QString& path)
{
    return path.endsWith(QLatin1String(".fits")) ? path : path + QStringLiteral(".fits");
}

template <typename T>
KError exportFitsCube(const QString& fileName, const KcCubeT<T>* cube, const KFitsTransferHooks& hooks)
{
    reportProgress(hooks, 0.0);
    if (!cube || cube->isEmpty()) {
        KLOG_FAILURE(QStringLiteral("Cube is empty"));
        return -1;
    }
    if (fileName.isEmpty()) {
        KLOG_FAILURE(QStringLiteral("Filename is empty"));
        return -1;
    }
    try {
        return writeFitsCube(fileName, fitsExportFileName(fileName), *cube, hooks);
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: unknown exception.").arg(fileName));
        return -1;
    }
}

template <typename T>
KError writeFitsImageInfo(const QString& fileName, const KcCubeT<T>* cube)
{
    if (!cube)
        return -1;
    QList<QMap<QString, QVariant>> maps;
    const KError result = gatherImageInfoMaps(*cube, maps);
    return result != 0 ? result : writeFitsImageInfoCsv(fileName, maps);
}

template KError exportFitsCube<quint16>(const QString&, const KcCubeT<quint16>*, const KFitsTransferHooks&);
template KError exportFitsCube<qint32>(const QString&, const KcCubeT<qint32>*, const KFitsTransferHooks&);
template KError exportFitsCube<float>(const QString&, const KcCubeT<float>*, const KFitsTransferHooks&);
template KError exportFitsCube<double>(const QString&, const KcCubeT<double>*, const KFitsTransferHooks&);
template KError writeFitsImageInfo<quint16>(const QString&, const KcCubeT<quint16>*);
template KError writeFitsImageInfo<qint32>(const QString&, const KcCubeT<qint32>*);
template KError writeFitsImageInfo<float>(const QString&, const KcCubeT<float>*);
template KError writeFitsImageInfo<double>(const QString&, const KcCubeT<double>*);
