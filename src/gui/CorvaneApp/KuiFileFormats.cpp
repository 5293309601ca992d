/*
 * Turns data-format codes into the filter texts of file dialogs, and finds the code that belongs
 * to a file suffix. The cube, image, graph and data filters first choose a set of codes, import
 * formats for opening or save extensions otherwise, and hand it to buildFileFilter, which joins
 * the texts from fileTypeFilters. exportFilePath stands apart and builds a target path from a data
 * set's name. No state is kept here between calls.
 */
#include "KuiFileFormats.h"

#include "data/KDataFormats.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QDir>
#include <QSet>

QMap<int, QString> fileTypeFilters()
{
    return {{KDataFormat::Hdf5, QStringLiteral("Corvane Data (*.h5)")},
            {KDataFormat::Csv, QStringLiteral("CSV (Comma delimited) (*.csv)")},
            {KDataFormat::Jpeg, QStringLiteral("JPEG (*.jpg)")},
            {KDataFormat::Png, QStringLiteral("PNG (*.png)")},
            {KDataFormat::Tiff, QStringLiteral("TIFF (*.tiff)")},
            {KDataFormat::Bmp, QStringLiteral("24-bit Bitmap (*.bmp)")},
            {KDataFormat::Fits, QStringLiteral("FITS Data (*.fits)")},
            {KDataFormat::Fts, QStringLiteral("FITS Data (*.fts)")},
            {KDataFormat::Sequence, QStringLiteral("Sequence (*.seq)")}};
}

QMap<int, QString> graphSaveFormats()
{
    const QMap<int, QString> all = dataFileExtensions();
    return {{KDataFormat::Hdf5, all.value(KDataFormat::Hdf5)}, {KDataFormat::Csv, all.value(KDataFormat::Csv)}};
}

// Each code needs an entry in fileTypeFilters, since one without it adds an empty part to the
// text. Extensions are compared with regard to case, and the last matching code wins.
QString buildFileFilter(const QList<int>& codes, const QString& defaultExtension, QString* selectedFilter)
{
    const QMap<int, QString> filters = fileTypeFilters();
    const QMap<int, QString> extensions = dataFileExtensions();
    QString text;
    for (int code : codes) {
        if (!text.isEmpty())
            text += QStringLiteral(";;");
        text += filters.value(code);
        if (selectedFilter && extensions.value(code) == defaultExtension)
            *selectedFilter = filters.value(code);
    }
    // A filter the caller already put into selectedFilter stays when no code matches; only an
    // empty string gets the fallback.
    if (selectedFilter && selectedFilter->isEmpty() && !filters.isEmpty())
        *selectedFilter = filters.first();
    return text;
}

namespace {
QList<int> mergedCodes(const QList<QMap<int, QString>>& maps)
{
    QSet<int> seen;
    for (const QMap<int, QString>& map : maps)
        for (int code : map.keys())
            seen.insert(code);
    // A QSet has no defined order, so without sorting the entries of the dialog could change
    // places. Sorted, they ascend by code like the keys of a QMap.
    QList<int> codes = seen.values();
    std::sort(codes.begin(), codes.end());
    return codes;
}
}

QString cubeFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter)
{
    return buildFileFilter(
        (forOpening ? KcProcCubeFileHandler::importFormats() : cubeFileExtensions()).keys(), defaultExtension,
        selectedFilter);
}

QString imageFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter)
{
    return buildFileFilter(
        (forOpening ? KcProcImgFileHandler::importFormats() : imageFileExtensions()).keys(), defaultExtension,
        selectedFilter);
}

QString graphFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter)
{
    return buildFileFilter((forOpening ? KcProcGraphFileHandler::importFormats() : graphSaveFormats()).keys(),
                           defaultExtension, selectedFilter);
}

QString dataFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter)
{
    const QList<int> codes
        = forOpening ? mergedCodes({KcProcCubeFileHandler::importFormats(), KcProcImgFileHandler::importFormats(),
                                    KcProcGraphFileHandler::importFormats()})
                     : mergedCodes({cubeFileExtensions(), imageFileExtensions(), graphSaveFormats()});
    return buildFileFilter(codes, defaultExtension, selectedFilter);
}

int formatOfSuffix(const QString& suffix, const QMap<int, QString>& formats)
{
    // The map is walked by ascending code, so the lowest code wins if two formats share an
    // extension.
    for (auto it = formats.constBegin(); it != formats.constEnd(); ++it)
        if (it.value().compare(suffix, Qt::CaseInsensitive) == 0)
            return it.key();
    // With only "h5" and "csv" in the set, "FTS" ends here and gives Fits, while "xyz" gives Hdf5.
    const bool fits = suffix.compare(QLatin1String("fits"), Qt::CaseInsensitive) == 0
        || suffix.compare(QLatin1String("fts"), Qt::CaseInsensitive) == 0;
    return fits ? KDataFormat::Fits : KDataFormat::Hdf5;
}

QString exportFilePath(const QString& folder, const QString& name, const QString& extension)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    safe.replace(QLatin1Char('\\'), QLatin1Char('_'));
    // Done before the test for an empty name, so that a name of nothing but null characters also
    // becomes "_".
    safe.remove(QChar(0));
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        safe = QStringLiteral("_") + safe;
    QString dir = QDir::fromNativeSeparators(folder);
    // An empty folder gets no slash, which would turn the relative path into one at the root.
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // Folder "/data", name "a/b" and extension "csv" give "/data/a_b.csv".
    return dir + safe + QLatin1Char('.') + extension;
}
