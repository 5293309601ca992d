#include "KFitsImageInfoCsv.h"

#include "KFitsCubeFile.h"
#include "KFitsKeywords.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>

namespace {

// A cell or key as written: its text form, with tabs and line breaks (which would split
// the cell or the row) written as spaces.
QString cellText(const QVariant& value)
{
    QString text = value.canConvert<QString>() ? value.toString() : QString();
    for (QChar& c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

// Per-image key of a header of the file; files of the first program version used other names.
QString mappedKey(const QString& header)
{
    if (header == QLatin1String("BraggAngle"))
        return QStringLiteral("Angle");
    if (header == QLatin1String("BraggPeriod"))
        return QStringLiteral("GratingID");
    if (header == QLatin1String("ExposureTime"))
        return QStringLiteral("TimeExposure");
    return header;
}

// The cells below a column's header, typed by the column's key.
QVariantList typedColumn(const QString& key, const QStringList& cells)
{
    QVariantList values;
    values.reserve(cells.size());
    if (key == QLatin1String("Wavelength") || key == QLatin1String("Angle") || key == QLatin1String("TimeExposure")) {
        for (const QString& cell : cells)
            values.append(cell.toDouble());
        return values;
    }
    if (key == QLatin1String("GratingID")) {
        for (const QString& cell : cells)
            values.append(cell.toInt(nullptr, 10));
        return values;
    }
    bool allIntegers = true;
    for (const QString& cell : cells) {
        int integer = 0;
        if (!fitsTextToInteger(cell, integer)) {
            allIntegers = false;
            break;
        }
        values.append(integer);
    }
    if (allIntegers)
        return values;
    values.clear();
    for (const QString& cell : cells) {
        bool isDouble = false;
        const double number = cell.toDouble(&isDouble);
        if (!isDouble) {
            values.clear();
            for (const QString& text : cells)
                values.append(text);
            return values;
        }
        values.append(number);
    }
    return values;
}

} // namespace

QString fitsCompanionCsvPath(const QString& fitsFilePath)
{
    for (const QLatin1String extension : {QLatin1String(".fits"), QLatin1String(".fts")}) {
        if (fitsFilePath.endsWith(extension, Qt::CaseInsensitive))
            return fitsFilePath.left(fitsFilePath.size() - extension.size()) + QStringLiteral(".csv");
    }
    return fitsFilePath + QStringLiteral(".csv");
}

QString fitsCompanionToRead(const QString& fitsFilePath)
{
    const QString beside = fitsCompanionCsvPath(savedFilePath(fitsFilePath));
    const QString besideName = fitsCompanionCsvPath(fitsFilePath);
    if (beside != besideName && !QFileInfo::exists(beside) && QFileInfo::exists(besideName))
        return besideName;
    return beside;
}

QByteArray fitsImageInfoCsvText(const QList<QMap<QString, QVariant>>& planeMaps)
{
    // Key -> one slot per plane, empty where the plane has no value for the key.
    QMap<QString, QVector<QVariant>> table;
    for (int plane = 0; plane < planeMaps.size(); ++plane) {
        const QMap<QString, QVariant>& map = planeMaps.at(plane);
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            QVector<QVariant>& planeValues = table[it.key()];
            if (planeValues.isEmpty())
                planeValues.resize(planeMaps.size());
            planeValues[plane] = it.value();
        }
    }
    if (table.isEmpty())
        return QByteArray();

    QStringList header;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        header.append(cellText(it.key()));
    QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int plane = 0; plane < planeMaps.size(); ++plane) {
        QStringList row;
        for (auto it = table.constBegin(); it != table.constEnd(); ++it)
            row.append(cellText(it.value().at(plane)));
        text += row.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text.toLocal8Bit();
}

KError stageFitsImageInfoCsv(KTempFileTarget& file, const QByteArray& text)
{
    if (!file.isValid()) {
        KLOG_FAILURE(QStringLiteral("Cannot export: cannot open csv (%1) file for writing.").arg(file.targetPath()));
        return -1;
    }
    if (!file.write(text.constData(), text.size()) || file.prepare() != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export: cannot write csv (%1) file (%2).")
                         .arg(file.targetPath(), file.errorString()));
        return -1;
    }
    return 0;
}

KError commitFitsImageInfoCsv(KTempFileTarget& file)
{
    if (file.commit() != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export: cannot write csv (%1) file (%2).")
                         .arg(file.targetPath(), file.errorString()));
        return -1;
    }
    return 0;
}

KError removeStaleFitsImageInfoCsv(const QString& csvPath)
{
    // A companion left by an earlier export would lend its per-image values to planes it
    // does not describe.
    QFile stale(csvPath);
    if (stale.exists() && !stale.remove()) {
        KLOG_FAILURE(QStringLiteral("Cannot export: cannot remove the stale csv (%1) file (%2).")
                         .arg(csvPath, stale.errorString()));
        return -1;
    }
    return 0;
}

KError writeFitsImageInfoCsv(const QString& fileName, const QList<QMap<QString, QVariant>>& planeMaps)
{
    try {
        const QString csvPath = fitsCompanionCsvPath(savedFilePath(fitsExportFileName(fileName)));
        const QByteArray text = fitsImageInfoCsvText(planeMaps);
        if (text.isEmpty())
            return removeStaleFitsImageInfoCsv(csvPath);
        KTempFileTarget file(csvPath);
        const KError result = stageFitsImageInfoCsv(file, text);
        return result != 0 ? result : commitFitsImageInfoCsv(file);
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot export: unknown exception when writing image metainfo."));
        return -1;
    }
}

KError readFitsImageInfoCsv(const QString& fitsFilePath, int planeCount, QStringList& keys, QList<QVariantList>& values)
{
    const QString csvPath = fitsCompanionToRead(fitsFilePath);
    QFile file(csvPath);
    if (!file.exists())
        return -1;
    QString reason;
    if (!openRegularFile(file, &reason)) {
        KLOG_FAILURE(withRegularFileReason(QStringLiteral("Cannot open %1 for reading.").arg(csvPath), reason));
        return -1;
    }
    if (planeCount < 0) {
        KLOG_FAILURE(QStringLiteral("Csv file (%1) is corrupt.").arg(csvPath));
        return -1;
    }

    static const QRegularExpression commentLine(QStringLiteral("^\\s*(//|#)"));
    // Every column holds its header and one cell per plane, and no row has more cells
    // than the header row; reading stops at the first line that breaks this (or is
    // absurdly long). The whole file is bounded once and read at once, so a crafted
    // file cannot make the reader hold much more than the companion it claims to be, and
    // no line costs a buffer of its own.
    constexpr qint64 maxLineLength = 1 << 20;
    constexpr qint64 maxFileSize = qint64(1) << 28;
    // Every cell becomes a value in a plane's information map (some hundred bytes each),
    // so the cells a file may describe are bounded before any row below its header is
    // read: a few bytes of tabs per cell cannot ask for gigabytes. Real companions hold a
    // handful of keys per plane.
    constexpr qint64 maxCells = qint64(1) << 19;
    const qint64 size = file.size();
    if (size > maxFileSize) {
        KLOG_FAILURE(QStringLiteral("Csv file (%1) is corrupt.").arg(csvPath));
        return -1;
    }
    // The size the file had when it was checked, whatever it grows to meanwhile (read()
    // reserves the whole count it is given).
    const QByteArray content = file.read(size);
    const int entriesPerColumn = planeCount + 1;
    QVector<QStringList> columns;
    bool corrupt = false;
    for (int start = 0; !corrupt && start < content.size();) {
        int end = content.indexOf('\n', start);
        const int next = end < 0 ? content.size() : end + 1;
        if (end < 0)
            end = content.size();
        if (end - start > maxLineLength) {
            corrupt = true;
            break;
        }
        int length = end - start;
        if (length > 0 && content.at(end - 1) == '\r')
            --length;
        const QString line = QString::fromLocal8Bit(content.constData() + start, length);
        start = next;
        if (line.isEmpty() || commentLine.match(line).hasMatch())
            continue;
        const QStringList cells = line.split(QLatin1Char('\t'));
        const bool headerRow = columns.isEmpty();
        if (headerRow && qint64(cells.size()) * planeCount > maxCells) {
            corrupt = true;
            break;
        }
        if (!headerRow && cells.size() > columns.size()) {
            corrupt = true;
            break;
        }
        for (int k = 0; k < cells.size(); ++k) {
            if (headerRow)
                columns.append(QStringList());
            columns[k].append(cells.at(k));
            if (columns[k].size() > entriesPerColumn)
                corrupt = true;
        }
    }
    for (const QStringList& column : qAsConst(columns)) {
        if (column.size() != entriesPerColumn)
            corrupt = true;
    }
    if (corrupt) {
        KLOG_FAILURE(QStringLiteral("Csv file (%1) is corrupt.").arg(csvPath));
        return -1;
    }

    for (const QStringList& column : qAsConst(columns)) {
        const QString key = mappedKey(column.first());
        keys.append(key);
        values.append(typedColumn(key, column.mid(1)));
    }
    return 0;
}
