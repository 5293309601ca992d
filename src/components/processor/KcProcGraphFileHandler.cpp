/*
 * Saves a graph as HDF5 or CSV and loads one from HDF5. setExport() or setImport() stores the
 * request, process() carries it out according to the stored mode, and sigProcessDone returns a
 * result code with the graph. Exports write to a temporary target that replaces the real file only
 * at the commit. Imports either take curves handed over by the guarded read or read the file here
 * under hdfMutex; both ways append to the caller's container as they go, so a failed import can
 * leave part of a graph behind.
 */
#include "KcProcGraphFileHandler.h"

#include "data/KDataFormats.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfReadGuard.h"
#include "processor/KHdfUtils.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"

#include <H5Cpp.h>

#include <QDataStream>
#include <QFile>
#include <QMutexLocker>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Bounds for what a graph file may ask us to allocate. Real graphs are far below them.
constexpr hsize_t maxGraphMembers = 1000000;
constexpr hsize_t maxCurveValues = hsize_t(1) << 26;   // 64 Mi doubles, 512 MiB
constexpr hsize_t maxGraphStringAttributeBytes = 16u << 20; // 16 MiB

// Created by the export and required by the import as the first object of the file.
const char* const graphGroupName = "Graph";
// Metadata key under which a legacy curve's Info text is kept.
const QString plotInfoKey = QStringLiteral("Plot/Info");

// A file that is readable by the library but does not hold a sound graph.
class GraphFileError : public std::runtime_error
{
public:
    // The message travels as UTF-8 through what(); importGraph() turns it back into a QString for
    // the log.
    explicit GraphFileError(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
};

// Curve group name: the index, zero-filled to two digits from 10 curves on and to
// three digits from 100 curves on; indices from 1000 on are not filled.
QString curveGroupName(int index, int count)
{
    // Both fills can apply to one name: index 7 is "7" among 9 curves, "07" among 12 and "007"
    // among 150, where index 42 is "042". Up to 1000 curves byte order therefore equals number
    // order.
    QString name = QString::number(index);
    if (count >= 10 && index < 10)
        name.prepend(QLatin1Char('0'));
    if (count >= 100 && index < 100)
        name.prepend(QLatin1Char('0'));
    return name;
}

bool isAllDigits(const std::string& text)
{
    // all_of is true for an empty range, so an empty name has to be ruled out separately.
    return !text.empty()
           && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Curve order: names that are indices compare as numbers (so "1000" follows "999"),
// other names follow them in byte order.
bool curveNameLess(const std::string& a, const std::string& b)
{
    // Must stay a strict ordering, as std::stable_sort requires. The digits are compared as text
    // and not converted, so an index of any length cannot overflow.
    const bool aIndex = isAllDigits(a);
    const bool bIndex = isAllDigits(b);
    if (aIndex != bIndex)
        return aIndex;
    if (aIndex) {
        // Skips leading zeros. A name of zeros only has no other digit: find_first_not_of gives
        // npos, min turns that into the full size, and the remaining length 0 sorts before all
        // other numbers.
        const std::string::size_type aStart = std::min(a.find_first_not_of('0'), a.size());
        const std::string::size_type bStart = std::min(b.find_first_not_of('0'), b.size());
        const std::string::size_type aLength = a.size() - aStart;
        const std::string::size_type bLength = b.size() - bStart;
        // Without leading zeros the longer number is the larger one: "1000" has 4 digits and
        // follows "999" with 3. Equal lengths can then be compared digit by digit.
        if (aLength != bLength)
            return aLength < bLength;
        const int order = a.compare(aStart, aLength, b, bStart, bLength);
        if (order != 0)
            return order < 0;
    }
    // Reached by two non-index names, or by two spellings of one number: "07" comes before "7".
    return a < b;
}

// Empties this thread's HDF5 error stack when it goes out of scope. A worker thread that
// ends with errors on its stack leaves the library unable to shut down at process exit.
class HdfErrorStackGuard
{
public:
    HdfErrorStackGuard() = default;
    ~HdfErrorStackGuard() { H5Eclear2(H5E_DEFAULT); }
    HdfErrorStackGuard(const HdfErrorStackGuard&) = delete;
    HdfErrorStackGuard& operator=(const HdfErrorStackGuard&) = delete;
};

// One entry of the group listing. Name and kind stay together through the sort; the kind decides
// whether a member is read as a curve group, as a legacy dataset, or skipped.
struct GraphMember
{
    std::string name;
    H5O_type_t type;
};

// The members of "Graph" in increasing name order (the library's name index).
std::vector<GraphMember> graphMembers(const H5::Group& graph)
{
    // The count comes from the file, so it is tested before it sizes the vector below.
    const hsize_t count = graph.getNumObjs();
    if (count > maxGraphMembers)
        throw GraphFileError(QStringLiteral("The group Graph holds %1 members, more than %2.")
                                 .arg(count)
                                 .arg(maxGraphMembers));
    std::vector<GraphMember> members;
    members.reserve(static_cast<size_t>(count));
    for (hsize_t i = 0; i < count; ++i)
        members.push_back(GraphMember{graph.getObjnameByIdx(i), graph.childObjType(i)});
    return members;
}

} // namespace

KcProcGraphFileHandler::KcProcGraphFileHandler() = default;

KcProcGraphFileHandler::~KcProcGraphFileHandler()
{
    // process() uses the members below: the thread must end before they go.
    stopAndWait();
}

// Keeps the pointer, not a copy of the graph: the graph must exist until process() has sent its
// last signal. The format is not tested here; exportGraph() refuses values other than 0 (HDF5) and
// 1 (CSV).
void KcProcGraphFileHandler::setExport(const KuiGraphContainer* graph, const QString& fileName, int format)
{
    m_exportMode = true;
    m_exportGraph = graph;
    m_fileName = fileName;
    m_format = format;
}

// Matters for CSV only: the HDF5 export writes hidden curves in any case.
void KcProcGraphFileHandler::setExportHidden(bool exportHidden)
{
    m_exportHidden = exportHidden;
}

// The target is not emptied by an import: titles are overwritten, but curves are appended to those
// it already holds.
void KcProcGraphFileHandler::setImport(KuiGraphContainer* target, const QString& fileName)
{
    m_exportMode = false;
    m_importGraph = target;
    m_fileName = fileName;
}

// importGraph() tests the file name against entry 0 of this map, so the offered and the accepted
// extension stay the same.
QMap<int, QString> KcProcGraphFileHandler::importFormats()
{
    QMap<int, QString> formats;
    formats.insert(0, dataFileExtensions().value(0));
    return formats;
}

void KcProcGraphFileHandler::process()
{
    // A save or load, once started, is always completed: the abort flag is not read.
    if (m_exportMode) {
        // Both branches send progress 1.0 and the closing signal on failure too; only the result
        // code tells a receiver how the run ended.
        emit sigDescription(QStringLiteral("Saving Graph"));
        const KError result = exportGraph();
        emit sigProgress(1.0);
        emit sigProcessDone(result, m_exportGraph);
    } else {
        emit sigDescription(QStringLiteral("Importing Graph: ") + m_fileName);
        const KError result = importGraph();
        emit sigProgress(1.0);
        emit sigProcessDone(result, m_importGraph);
    }
}

// Sends the same closing signal as process(), with the graph of the current mode, so receivers can
// treat both alike.
void KcProcGraphFileHandler::emitFailureDone(KError code)
{
    if (m_exportMode)
        emit sigProcessDone(code, m_exportGraph);
    else
        emit sigProcessDone(code, m_importGraph);
}

KError KcProcGraphFileHandler::exportGraph()
{
    emit sigProgress(0.0);
    // The only null test for the graph: exportCsv() and exportHdf5() use the pointer without
    // looking again.
    if (!m_exportGraph) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: no graph.").arg(m_fileName));
        return -1;
    }
    // CSV makes no HDF5 calls, so it returns before the library's lock is taken.
    if (m_format == 1)
        return exportCsv();
    if (m_format == 0) {
        QMutexLocker locker(&hdfMutex);
        // Declared after the lock, so the error stack is cleared while the mutex is still held,
        // and after the HDF5 objects local to exportHdf5() are gone.
        const HdfErrorStackGuard errorStackGuard;
        return exportHdf5();
    }
    KLOG_FAILURE(QStringLiteral("Unsupported type, export is supported."));
    return -1;
}

KError KcProcGraphFileHandler::exportCsv()
{
    // Filtered first, so that the header and the rows below run over the same curves in the same
    // order. With no curve left the file is written empty.
    QList<const KuiGraphData*> curves;
    for (int i = 0; i < m_exportGraph->count(); ++i) {
        const KuiGraphData* curve = m_exportGraph->at(i);
        if (m_exportHidden || curve->isVisible())
            curves.append(curve);
    }

    // Written beside the target and renamed over it only when complete.
    KTempFileTarget target(m_fileName);
    if (!target.isValid()) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: the file cannot be opened for writing (%2).")
                         .arg(m_fileName, target.errorString()));
        return -1;
    }
    QTextStream out(&target.device());

    // A row holds one point of each curve, so the points of all curves are collected before the
    // first row is written.
    QVector<QVector<QPointF>> points;
    int lineCount = 0;
    for (int c = 0; c < curves.size(); ++c) {
        const KuiGraphData* curve = curves.at(c);
        const QString label = curve->name() + QLatin1Char('(') + curve->info() + QLatin1Char(')');
        // Two columns per curve: name "A" with info "b" and axis titles "X" and "Y" gives
        // "A(b)X;A(b)Y".
        out << label << m_exportGraph->xAxisTitle() << ';' << label << m_exportGraph->yAxisTitle();
        out << (c + 1 < curves.size() ? QStringLiteral(";") : QStringLiteral("\n"));
        points.append(curve->points());
        lineCount = std::max(lineCount, points.last().size());
    }
    // As many rows as the longest curve has points. Each value is followed by a semicolon, so a
    // row ends with one, unlike the header.
    for (int line = 0; line < lineCount; ++line) {
        for (const QVector<QPointF>& curvePoints : qAsConst(points)) {
            if (line < curvePoints.size()) {
                // Six significant digits: 1234567 is written as 1.23457e+06, so the CSV does not
                // keep full double precision.
                out << QString::number(curvePoints.at(line).x(), 'g', 6) << ';'
                    << QString::number(curvePoints.at(line).y(), 'g', 6) << ';';
            } else {
                // A curve that has run out of points still fills its two columns; otherwise the
                // curves to its right would shift left.
                out << ";;";
            }
        }
        out << '\n';
    }
    // Pushes the stream's buffer to the device before the status is read; without it a late write
    // error would go unnoticed until after the commit.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        target.logDeviceError();
        KLOG_FAILURE(QStringLiteral("Cannot export %1: write error.").arg(m_fileName));
        return -1;
    }
    if (target.commit() != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: the file cannot be written (%2).")
                         .arg(m_fileName, target.errorString()));
        return -1;
    }
    return 0;
}

KError KcProcGraphFileHandler::exportHdf5()
{
    // The library writes under a temporary name; the target is replaced only on success.
    KTempFileTarget target(m_fileName);
    if (!target.isValid()) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: no temporary file can be created in its folder.")
                         .arg(m_fileName));
        return -1;
    }
    // Declared outside the try block because it is needed on both sides of it: its access list is
    // used to create the file, and writeTo() passes the content to the target once the file is
    // closed.
    KHdfMemoryImage image;
    try {
        const KuiGraphContainer* graph = m_exportGraph;
        // Step-by-step trace at level 3, each line with its source location.
        KLOG_FAILURE_AT(3, QStringLiteral("***** About to export graph *****"));
        KLOG_FAILURE_AT(3, QStringLiteral("DataSetCount: %1").arg(graph->count()));
        KLOG_FAILURE_AT(3, QStringLiteral("FileName: %1").arg(graph->name()));
        KLOG_FAILURE_AT(3, QStringLiteral("File path: %1").arg(graph->path()));
        KLOG_FAILURE_AT(3, QStringLiteral("File State: %1").arg(graph->fileState()));
        KLOG_FAILURE_AT(3, QStringLiteral("Full File Name: %1").arg(graph->fullPath()));
        KLOG_FAILURE_AT(3, QStringLiteral("Graph Title: %1").arg(graph->plotTitle()));
        KLOG_FAILURE_AT(3, QStringLiteral("X axis: %1").arg(graph->xAxisTitle()));
        KLOG_FAILURE_AT(3, QStringLiteral("Y axis: %1").arg(graph->yAxisTitle()));
        KLOG_FAILURE_AT(3, QStringLiteral("Is Used By Process: %1").arg(graph->isLocked() ? 1 : 0));
        KLOG_FAILURE_AT(3, QStringLiteral("File: %1").arg(m_fileName));

        // Stops the library from printing its errors; failures arrive as exceptions and end in the
        // catch below.
        H5::Exception::dontPrint();
        KLOG_FAILURE_AT(3, QStringLiteral("Creation of the file and group"));
        H5::H5File file(QFile::encodeName(target.tempPath()).constData(), H5F_ACC_TRUNC,
                        H5::FileCreatPropList::DEFAULT, image.accessList());
        H5::Group graphGroup = file.createGroup(graphGroupName);

        KLOG_FAILURE_AT(3, QStringLiteral("Attribute exportation"));
        writeStringAttribute(QStringLiteral("Title"), graph->plotTitle(), graphGroup);
        writeStringAttribute(QStringLiteral("XAxisTitle"), graph->xAxisTitle(), graphGroup);
        writeStringAttribute(QStringLiteral("YAxisTitle"), graph->yAxisTitle(), graphGroup);

        // Read once, because the zero fill of each group name depends on the total.
        const int count = graph->count();
        for (int i = 0; i < count; ++i) {
            KLOG_FAILURE_AT(3, QStringLiteral("Spectrum %1 exportation").arg(i));
            const KuiGraphData* curve = graph->at(i);
            const KcSpectrumCPtr spectrum = curve->spectrum();
            const QVector<QPointF> points = spectrum->getPoints();

            H5::Group curveGroup = graphGroup.createGroup(curveGroupName(i, count).toUtf8().constData());
            // One row per point, x then y: the points (1, 2) and (3, 4) are stored as 1, 2, 3, 4
            // with dimensions 2 x 2.
            const hsize_t dims[2] = {static_cast<hsize_t>(points.size()), 2};
            H5::DataSpace dataSpace(2, dims);
            H5::DataSet dataSet = curveGroup.createDataSet("Data", H5::PredType::NATIVE_DOUBLE, dataSpace);
            // A curve without points keeps its 0 x 2 dataset, since the import opens "Data" in
            // each group and throws when it is missing. There is nothing to write then, and an
            // empty vector's data() may be null.
            if (!points.isEmpty()) {
                std::vector<double> buffer;
                buffer.reserve(static_cast<size_t>(points.size()) * 2);
                for (const QPointF& point : points) {
                    buffer.push_back(point.x());
                    buffer.push_back(point.y());
                }
                dataSet.write(buffer.data(), H5::PredType::NATIVE_DOUBLE);
            }

            const QMap<QString, QVariant> info = spectrum->getInfoMap();
            if (!info.isEmpty())
                writeInfoTree(curveGroup, info);

            // Style numbers are stored as decimal text. readStyle() looks them up by these exact
            // names, so a name changed on one side only makes the import fall back to the default
            // style.
            const t_GraphDataStyle style = curve->style();
            writeStringAttribute(QStringLiteral("Name"), curve->name(), curveGroup);
            writeStringAttribute(QStringLiteral("LineStyle"), QString::number(style.penStyle), curveGroup);
            writeStringAttribute(QStringLiteral("LineWidth"), QString::number(style.penWidth), curveGroup);
            writeStringAttribute(QStringLiteral("LineColor"), QString::number(style.color.rgba()), curveGroup);
            writeStringAttribute(QStringLiteral("Symbol"), QString::number(style.symbolStyle), curveGroup);
            // Only the width is stored; the import uses it for both sides of the symbol.
            writeStringAttribute(QStringLiteral("SymbolSize"), QString::number(style.symbolSize.width()),
                                 curveGroup);
            writeStringAttribute(QStringLiteral("SymbolColor"), QString::number(style.symbolColor.rgba()),
                                 curveGroup);
            // Closed by hand, children before parents: an explicit close can throw and so reach
            // the catch, while a destructor cannot report a failure. HDF5 may also put off the
            // real closing of a file that still has open objects.
            dataSet.close();
            dataSpace.close();
            curveGroup.close();
        }
        graphGroup.close();
        file.close();
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: unknown exception.").arg(m_fileName));
        return -1;
    }
    // The order matters: commit() is not reached when writing the content failed, so the existing
    // target is kept.
    if (!image.writeTo(target) || target.commit() != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot export %1: the file cannot be replaced.").arg(m_fileName));
        return -1;
    }
    return 0;
}

void KcProcGraphFileHandler::writeStringAttribute(const QString& name, const QString& value, H5::Group& group)
{
    // UTF-8 bytes, sized in bytes; an empty text is one NUL byte.
    QByteArray bytes = value.toUtf8();
    // Tested before the NUL is put in for an empty text. Pure ASCII keeps the type's default
    // character set; anything else is marked as UTF-8.
    const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) == 0; });
    if (bytes.isEmpty())
        bytes = QByteArray(1, '\0');
    // An array of one element, which is the count readStringAttribute() accepts.
    const hsize_t one = 1;
    H5::DataSpace space(1, &one);
    // Exactly as long as the text, with no terminator: "µm" takes 3 bytes. HDF5 does not allow a
    // string type of size 0, hence the single NUL for an empty text.
    H5::StrType type(H5::PredType::C_S1, static_cast<size_t>(bytes.size()));
    if (!ascii)
        type.setCset(H5T_CSET_UTF8);
    H5::Attribute attribute = group.createAttribute(name.toUtf8().constData(), type, space);
    attribute.write(type, bytes.constData());
}

// A missing attribute, one that is not text, or one without a value gives a null string, which
// callers treat as "not stored". Several values or an oversized text throw and so end the whole
// import.
QString KcProcGraphFileHandler::readStringAttribute(const H5::H5Object& object, const QString& name)
{
    const QByteArray wanted = name.toUtf8();
    if (!object.attrExists(wanted.constData()))
        return QString();
    H5::Attribute attribute = object.openAttribute(wanted.constData());
    if (attribute.getTypeClass() != H5T_STRING)
        return QString();
    H5::StrType type = attribute.getStrType();
    H5::DataSpace space = attribute.getSpace();
    const hssize_t elements = space.getSimpleExtentNpoints();
    if (elements <= 0)
        return QString();
    // Both reads below have room for one value only: three values of 10 bytes would put 30 bytes
    // into a buffer of 11.
    if (elements > 1)
        throw GraphFileError(QStringLiteral("The text attribute %1 holds %2 values instead of one.")
                                 .arg(name)
                                 .arg(elements));
    if (type.isVariableStr()) {
        // For variable-length text the library allocates the string and the caller frees it, with
        // the library's own function because its allocator may differ from ours. A null pointer
        // converts to a null string.
        char* text = nullptr;
        attribute.read(type, &text);
        const QString result = QString::fromUtf8(text);
        if (text)
            H5free_memory(text);
        return result;
    }
    const size_t size = type.getSize();
    if (size == 0)
        return QString();
    if (size > maxGraphStringAttributeBytes)
        throw GraphFileError(QStringLiteral("The text attribute %1 has %2 bytes.").arg(name).arg(size));
    // The size limit above keeps the cast to int in range. The extra zero byte ends a text that
    // fills its field completely.
    QByteArray buffer(static_cast<int>(size) + 1, '\0');
    attribute.read(type, buffer.data());
    // Stops at the first NUL within the field: "Peak" in a 10-byte field gives 4 characters,
    // without the padding.
    return QString::fromUtf8(buffer.constData(), static_cast<int>(qstrnlen(buffer.constData(), size)));
}

// Returns false with no points when the data is not floating point or not two-dimensional; both
// importers ignore the answer and keep the curve without points. An unexpected float width or too
// many values throws instead and ends the import.
bool KcProcGraphFileHandler::readPoints(const H5::DataSet& dataSet, QVector<QPointF>& points)
{
    points.clear();
    if (dataSet.getTypeClass() != H5T_FLOAT)
        return false;
    // Only the two float widths of the pixel types: a crafted width of gigabytes would make
    // the library's conversion buffer as large as the values times that width.
    const size_t width = dataSet.getFloatType().getSize();
    if (width != 4 && width != 8)
        throw GraphFileError(QStringLiteral("The curve data has floats of %1 bytes, not 4 or 8.").arg(width));
    H5::DataSpace space = dataSet.getSpace();
    // Must come before the extents are read: the library fills in one value per dimension, and
    // dims has room for two.
    if (space.getSimpleExtentNdims() != 2)
        return false;
    hsize_t dims[2] = {0, 0};
    space.getSimpleExtentDims(dims);
    // An empty dataset is a valid curve without points. This return also keeps a zero out of the
    // division that follows.
    if (dims[0] == 0 || dims[1] == 0)
        return true;
    // The values are taken in storage order, two by two, whatever the row length.
    if (dims[0] > maxCurveValues / dims[1])
        throw GraphFileError(
            QStringLiteral("The curve data of %1 x %2 values is too large.").arg(dims[0]).arg(dims[1]));
    // Cannot wrap, because the limit was tested by division: 2^40 x 2^30 would wrap to 0 in 64
    // bits, but 2^40 is more than 2^26 / 2^30 = 0 and is refused.
    const hsize_t count = dims[0] * dims[1];
    std::vector<double> values(static_cast<size_t>(count));
    dataSet.read(values.data(), H5::PredType::NATIVE_DOUBLE);
    // An odd value at the end is dropped: 3 x 3 = 9 values give 4 points.
    const int pointCount = static_cast<int>(count / 2);
    points.reserve(pointCount);
    for (int j = 0; j < pointCount; ++j)
        points.append(QPointF(values[2 * size_t(j)], values[2 * size_t(j) + 1]));
    return true;
}

// Returns -1 when the request or the file cannot be used at all, and -3 when the file opens but
// its graph cannot be read in full.
KError KcProcGraphFileHandler::importGraph()
{
    emit sigProgress(0.0);
    const QString extension = importFormats().value(0);
    if (!m_fileName.endsWith(extension, Qt::CaseInsensitive))
        return -1;
    if (!m_importGraph) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: no graph to fill.").arg(m_fileName));
        return -1;
    }
    // The program never reads an outside HDF5 file itself: the file check's child reads it and
    // hands the graph over.
    if (hdfReadGuardEnabled())
        return importHandedOverGraph();

    QMutexLocker locker(&hdfMutex);
    // Declared before every HDF5 object, so it runs after they are closed.
    const HdfErrorStackGuard errorStackGuard;

    // The library opens the name that held provides, not m_fileName. Being declared before file,
    // held is released only after the file object is gone.
    KRegularFile held;
    if (!holdHdfFile(m_fileName, QStringLiteral("Cannot open the file %1"), held))
        return -1;
    H5::Exception::dontPrint();
    H5::H5File file;
    try {
        file.openFile(held.heldName().constData(), H5F_ACC_RDONLY);
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot open the file %1: unknown exception.").arg(m_fileName));
        return -1;
    }

    try {
        // The count is tested first, since asking an empty file for object 0 would throw. "Graph"
        // has to be the first object; finding it further on is not enough.
        if (file.getNumObjs() == 0 || file.getObjnameByIdx(0) != graphGroupName)
            return -3;
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot open %1 group in the file %2: unknown exception.")
                         .arg(QLatin1String(graphGroupName), m_fileName));
        return -3;
    }

    // Held by pointer so that the group outlives the try block that opens it.
    std::unique_ptr<H5::Group> graph;
    try {
        graph = std::make_unique<H5::Group>(file.openGroup(graphGroupName));
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot open %1 group in the file %2: unknown exception.")
                         .arg(QLatin1String(graphGroupName), m_fileName));
        return -3;
    }

    // The container is filled directly: after an error in a later curve, the titles and the curves
    // already appended stay in it although -3 is returned.
    try {
        m_importGraph->setPlotTitle(readStringAttribute(*graph, QStringLiteral("Title")));
        m_importGraph->setXAxisTitle(readStringAttribute(*graph, QStringLiteral("XAxisTitle")));
        m_importGraph->setYAxisTitle(readStringAttribute(*graph, QStringLiteral("YAxisTitle")));
        m_importGraph->setFilePath(m_fileName);
        m_importGraph->setFileState(0);
        importCurves(*graph, m_importGraph);
    } catch (const GraphFileError& error) {
        KLOG_FAILURE(QStringLiteral("Cannot import plots in the file %1: %2")
                         .arg(m_fileName, QString::fromStdString(error.what())));
        return -3;
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot import plots in the file %1: unknown exception.").arg(m_fileName));
        return -3;
    }
    return 0;
}

namespace {

// The stored style of a curve (group or legacy dataset) over the default one.
template <typename Reader>
t_GraphDataStyle readStyle(const H5::H5Object& object, t_GraphDataStyle style, Reader reader)
{
    // Changes the value only when the whole text is a decimal integer, so a missing attribute or a
    // text such as "2.5" leaves the style passed in.
    const auto readInt = [&](const char* name, int& value) {
        bool ok = false;
        const int number = reader(object, QString::fromLatin1(name)).toInt(&ok, 10);
        if (ok)
            value = number;
    };
    // Unsigned, because an opaque color sets the top bit: opaque red is 4294901760, beyond the
    // range of int.
    const auto readColor = [&](const char* name, QColor& value) {
        bool ok = false;
        const uint rgba = reader(object, QString::fromLatin1(name)).toUInt(&ok, 10);
        if (ok)
            value = QColor(QRgb(rgba)); // opaque: the stored alpha is not kept
    };
    readInt("LineStyle", style.penStyle);
    readInt("LineWidth", style.penWidth);
    readColor("LineColor", style.color);
    readInt("Symbol", style.symbolStyle);
    // Starts from the current width, so without a stored size the symbol becomes a square of that
    // width.
    int symbolSize = style.symbolSize.width();
    readInt("SymbolSize", symbolSize);
    style.symbolSize = QSize(symbolSize, symbolSize);
    readColor("SymbolColor", style.symbolColor);
    return style;
}

} // namespace

namespace {

// One curve as handed over: its name, points, metadata and style.
QByteArray curveBytes(const KuiGraphData& curve)
{
    // The order and widths written here are a contract with takeHandedOverGraph(), which checks
    // for and reads the same sequence: name, points, metadata, then seven 32-bit numbers. Change
    // both together. An empty array means failure; a sound record has at least the length field of
    // its name.
    const t_GraphDataStyle style = curve.style();
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << curve.name() << curve.points() << curve.spectrum()->getInfoMap() << qint32(style.penWidth)
        << quint32(style.color.rgba()) << qint32(style.penStyle) << qint32(style.symbolStyle)
        << qint32(style.symbolSize.width()) << qint32(style.symbolSize.height()) << quint32(style.symbolColor.rgba());
    return out.status() == QDataStream::Ok ? bytes : QByteArray();
}

} // namespace

// Writes one block with the titles and the curve count, then one block per curve, as
// takeHandedOverGraph() expects them. It stops at the first failure, so fewer curves than
// announced may have been written.
bool KcProcGraphFileHandler::writeHandover(const KuiGraphContainer& graph, KHdfHandover& handover)
{
    QByteArray head;
    QDataStream out(&head, QIODevice::WriteOnly);
    out << graph.plotTitle() << graph.xAxisTitle() << graph.yAxisTitle() << qint32(graph.count());
    if (out.status() != QDataStream::Ok || !handover.writeBlock(head))
        return false;
    for (int i = 0; i < graph.count(); ++i) {
        const QByteArray bytes = curveBytes(*graph.at(i));
        if (bytes.isEmpty() || !handover.writeBlock(bytes))
            return false;
    }
    return true;
}

KError KcProcGraphFileHandler::importHandedOverGraph()
{
    // After a failure other than an abort, whatever is in the transfer is still imported, and the
    // failure code is passed along to be returned with it.
    KHdfHandover transfer;
    const KError result = guardHdfRead(m_fileName, KHdfFileKind::Graph, 0, {}, nullptr, &transfer);
    // A reader's failure comes with the curves read before it; a crash or a limit with none.
    if (result != 0 && (result == KErr::Aborted || transfer.atEnd()))
        return result;
    return takeHandedOverGraph(transfer, result);
}

// Returns the reader's result unchanged when all blocks are sound: a reader that failed with -3
// after two curves yields those two curves and -3. A damaged block gives -3 whatever the result
// was, and the curves appended before it stay.
KError KcProcGraphFileHandler::takeHandedOverGraph(KHdfHandover& transfer, KError result)
{
    const auto damaged = [this] {
        KLOG_FAILURE(QStringLiteral("Cannot import plots in the file %1: the file check handed over damaged curves.")
                         .arg(m_fileName));
        return KError(-3);
    };
    QByteArray bytes;
    // The layout is checked on the raw bytes before QDataStream decodes them: three strings, then
    // the 4 bytes of the count, and nothing after.
    if (!transfer.readBlock(bytes, hdfHandoverMetadataBytes)
        || !KHdfStreamCheck(bytes).string().string().string().fixed(4).complete())
        return damaged();
    QString title, xTitle, yTitle;
    qint32 count = 0;
    {
        QDataStream in(bytes);
        in >> title >> xTitle >> yTitle >> count;
        if (in.status() != QDataStream::Ok || !in.atEnd() || count < 0)
            return damaged();
    }
    m_importGraph->setPlotTitle(title);
    m_importGraph->setXAxisTitle(xTitle);
    m_importGraph->setYAxisTitle(yTitle);
    m_importGraph->setFilePath(m_fileName);
    m_importGraph->setFileState(0);
    // The count allocates nothing. Each round needs a block of its own, so a count larger than the
    // number of blocks ends as damaged.
    for (qint32 i = 0; i < count; ++i) {
        // Name, points, metadata, then the seven numbers of the style.
        if (!transfer.readBlock(bytes, hdfHandoverMetadataBytes)
            || !KHdfStreamCheck(bytes).string().points().variantMap().fixed(7 * 4).complete())
            return damaged();
        QDataStream in(bytes);
        QString name;
        QVector<QPointF> points;
        QMap<QString, QVariant> info;
        qint32 penWidth = 0, penStyle = 0, symbolStyle = 0, symbolWidth = 0, symbolHeight = 0;
        quint32 color = 0, symbolColor = 0;
        in >> name >> points >> info >> penWidth >> color >> penStyle >> symbolStyle >> symbolWidth >> symbolHeight
            >> symbolColor;
        if (in.status() != QDataStream::Ok || !in.atEnd())
            return damaged();
        KcSpectrumPtr spectrum(new KcSpectrum(points));
        spectrum->setInfoMap(info);
        KuiGraphData* curve = nullptr;
        // A curve that cannot be created is left out, and the import goes on with the next block.
        if (KuiGraphData::create(spectrum, &curve) != 0 || !curve)
            continue;
        t_GraphDataStyle style;
        style.penWidth = penWidth;
        // Takes over the alpha value as well, unlike the QColor(QRgb) used by readStyle().
        style.color = QColor::fromRgba(color);
        style.penStyle = penStyle;
        style.symbolStyle = symbolStyle;
        style.symbolSize = QSize(symbolWidth, symbolHeight);
        style.symbolColor = QColor::fromRgba(symbolColor);
        curve->setStyle(style);
        curve->setName(name);
        m_importGraph->append(curve);
    }
    return result;
}

void KcProcGraphFileHandler::importCurves(const H5::Group& graph, KuiGraphContainer* target)
{
    std::vector<GraphMember> members = graphMembers(graph);
    // The first member in the library's name order decides for the whole group: a dataset means
    // the legacy layout with one dataset per curve, anything else the layout with one group per
    // curve. Members of the other kind are then skipped.
    if (!members.empty() && members.front().type == H5O_TYPE_DATASET) {
        importLegacyCurves(graph, target);
        return;
    }
    // The library lists names in byte order, which puts "1000" before "101"; sorting by number
    // restores the order in which the curves were saved.
    std::stable_sort(members.begin(), members.end(),
                     [](const GraphMember& a, const GraphMember& b) { return curveNameLess(a.name, b.name); });
    for (const GraphMember& member : members) {
        if (member.type != H5O_TYPE_GROUP)
            continue;
        H5::Group group = graph.openGroup(member.name);
        // Throws when the group has no "Data"; importGraph() catches it, and the curves after this
        // one are not read.
        H5::DataSet dataSet = group.openDataSet("Data");
        const QString name = readStringAttribute(group, QStringLiteral("Name"));

        QVector<QPointF> points;
        readPoints(dataSet, points);
        KcSpectrumPtr spectrum(new KcSpectrum(points));
        QMap<QString, QVariant> info;
        readInfoTree(group, info);
        spectrum->setInfoMap(info);

        KuiGraphData* curve = nullptr;
        if (KuiGraphData::create(spectrum, &curve) != 0 || !curve)
            continue;
        // The new curve's own style supplies the defaults for whatever the file does not store.
        curve->setStyle(readStyle(group, curve->style(), &KcProcGraphFileHandler::readStringAttribute));
        curve->setName(name);
        target->append(curve);
    }
}

// Reads the layout in which each curve is a dataset directly in the group, with name, info and
// style as attributes of that dataset. There is no metadata tree here, only the Info text.
void KcProcGraphFileHandler::importLegacyCurves(const H5::Group& graph, KuiGraphContainer* target)
{
    std::vector<GraphMember> members = graphMembers(graph);
    std::stable_sort(members.begin(), members.end(),
                     [](const GraphMember& a, const GraphMember& b) { return curveNameLess(a.name, b.name); });
    for (const GraphMember& member : members) {
        if (member.type != H5O_TYPE_DATASET)
            continue;
        H5::DataSet dataSet = graph.openDataSet(member.name);
        QString name = readStringAttribute(dataSet, QStringLiteral("Name"));
        // Without a stored name the curve is called after its dataset, so it does not appear
        // nameless.
        if (name.isEmpty())
            name = QString::fromStdString(member.name);
        const QString infoText = readStringAttribute(dataSet, QStringLiteral("Info"));

        QVector<QPointF> points;
        readPoints(dataSet, points);
        KcSpectrumPtr spectrum(new KcSpectrum(points));
        spectrum->setInfoString(plotInfoKey, infoText);

        KuiGraphData* curve = nullptr;
        if (KuiGraphData::create(spectrum, &curve) != 0 || !curve)
            continue;
        curve->setStyle(readStyle(dataSet, curve->style(), &KcProcGraphFileHandler::readStringAttribute));
        curve->setName(name);
        target->append(curve);
    }
}
