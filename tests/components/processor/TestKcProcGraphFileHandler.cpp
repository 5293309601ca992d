/*
 * Runs the graph file handler end to end in temporary folders. Graphs built in memory are exported
 * to HDF5 or CSV and the files inspected with the HDF5 library or as raw bytes; for the import,
 * files are also built by hand, among them older, odd and damaged ones. runExport() and
 * runImport() start a handler, wait for it and return the code from its done signal, while
 * failures() gives the messages logged so far. Direct HDF5 work holds hdfMutex, and the tests
 * release it and close their file before they start a handler.
 */
#include "processor/KcProcGraphFileHandler.h"

#include "TestSupport.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "data/KuiGraphDefaults.h"
#include "processor/KDataFileLocks.h"

#include <H5Cpp.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------------------------------
// Raw HDF5 helpers: the tests check and build files with the library directly.

void writeText(H5::H5Object& object, const char* name, const std::string& value)
{
    // A one-element array of rank 1, not a scalar: the same shape the layout test expects from the
    // export.
    const hsize_t one = 1;
    H5::DataSpace space(1, &one);
    // HDF5 has no string type of size 0, so an empty text is stored as a single NUL byte. Other
    // texts are stored without a terminator, the type size being their length in bytes.
    H5::StrType type(H5::PredType::C_S1, std::max<size_t>(value.size(), 1));
    H5::Attribute attribute = object.createAttribute(name, type, space);
    std::string buffer = value.empty() ? std::string(1, '\0') : value;
    attribute.write(type, buffer.data());
}

// An attribute as it lies in the file, before any decoding. The defaults are error or negative
// values, so a field that was not filled in cannot pass for a real one.
struct RawText
{
    std::string bytes; // the stored bytes, size = the type size
    size_t typeSize = 0;
    H5T_cset_t cset = H5T_CSET_ERROR;
    H5T_str_t pad = H5T_STR_ERROR;
    int rank = -1;
    hssize_t elements = -1;
};

// Reads with the attribute's own type, so the bytes arrive without conversion or padding. It needs
// a fixed-length text with one element, because the buffer has room for exactly one value of
// typeSize bytes.
RawText readText(const H5::H5Object& object, const char* name)
{
    RawText text;
    H5::Attribute attribute = object.openAttribute(name);
    H5::StrType type = attribute.getStrType();
    text.typeSize = type.getSize();
    text.cset = type.getCset();
    text.pad = type.getStrpad();
    text.rank = attribute.getSpace().getSimpleExtentNdims();
    text.elements = attribute.getSpace().getSimpleExtentNpoints();
    std::vector<char> buffer(text.typeSize);
    attribute.read(type, buffer.data());
    // Copied by range and not as a C string, so NUL bytes stay part of the result.
    text.bytes.assign(buffer.begin(), buffer.end());
    return text;
}

// Stores the values as big-endian doubles whatever the machine, so an import must let the library
// convert them and cannot take the raw bytes. The values are in row order and there must be rows x
// columns of them; an empty list creates the dataset and writes nothing, as for the 3 x 0 case.
void writePoints(H5::Group& parent, const char* name, hsize_t rows, hsize_t columns, const std::vector<double>& values)
{
    const hsize_t dims[2] = {rows, columns};
    H5::DataSpace space(2, dims);
    H5::DataSet dataSet = parent.createDataSet(name, H5::PredType::IEEE_F64BE, space);
    if (!values.empty())
        dataSet.write(values.data(), H5::PredType::NATIVE_DOUBLE);
}

// The library lists members in name order, not in creation order. As text, "10" sorts before "2",
// which is why the zero-filled group names matter.
std::vector<std::string> memberNames(const H5::Group& group)
{
    std::vector<std::string> names;
    for (hsize_t i = 0; i < group.getNumObjs(); ++i)
        names.push_back(group.getObjnameByIdx(i));
    return names;
}

// ------------------------------------------------------------------------------------

KuiGraphData* makeCurve(const QString& name, const QVector<QPointF>& points, const QString& info = QString())
{
    KcSpectrumPtr spectrum(new KcSpectrum(points));
    spectrum->setName(name);
    // Without an info text the key is not set at all, so the curve has no metadata and its export
    // gets no "Info" group.
    if (!info.isEmpty())
        spectrum->setInfoString("Plot/Info", info);
    // create() hands the curve out through this pointer; in these tests the returned curve goes
    // straight into a graph's append().
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(spectrum, &curve);
    return curve;
}

// Gives a test its own folder and log capture, and the two functions that run a handler to its
// end. SetUp opens the log before a handler exists, and TearDown closes it while the folder is
// still there.
class GraphFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Failures only: the export's step-by-step trace (level 3) would be an unexpected line.
        log = std::make_unique<testsupport::LogCapture>("WRN");
        ASSERT_FALSE(log->allLines().isEmpty()); // the banner: the log is open
    }
    void TearDown() override { log.reset(); }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Failure messages logged since the test began (each checked to carry its source location,
    // which is dropped); any other line shows up as "unexpected line: ...".
    QStringList failures()
    {
        // takeFailures() yields the new messages, which are added to those of earlier calls. The
        // list therefore grows during a test, and a test compares total counts: 0, then 1, still
        // 1, then 2 in the one on refused imports.
        m_failures += log->takeFailures();
        return m_failures;
    }

    // Returns the code sent with the done signal. If the signal did not come exactly once the
    // result is 1, which no test expects, so the caller's own check fails too.
    KError runExport(const KuiGraphContainer* graph, const QString& file, int format, bool exportHidden = true)
    {
        KcProcGraphFileHandler handler;
        handler.setExport(graph, file, format);
        handler.setExportHidden(exportHidden);
        // sigProcessDone has two overloads that differ in the const of the graph; the export
        // reports through this one, the import through the other. Both spies must be connected
        // before start(), or early signals would be missed.
        QSignalSpy done(&handler, QOverload<KError, const KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone));
        QSignalSpy progress(&handler, &KcProcessor::sigProgress);
        handler.start();
        // The limit is two minutes, in milliseconds. After wait() the spies are read directly,
        // without an event loop having run.
        EXPECT_TRUE(handler.wait(120000));
        EXPECT_EQ(done.count(), 1);
        // EXPECT does not stop the function, and at(0) on an empty spy would be out of range.
        if (done.count() != 1)
            return 1;
        EXPECT_EQ(done.at(0).at(1).value<const KuiGraphContainer*>(), graph);
        EXPECT_FALSE(progress.isEmpty());
        if (!progress.isEmpty()) {
            // Holds for refused and failed exports as well, since they pass through here too: the
            // last progress value is 1.0 whatever the result code.
            EXPECT_EQ(progress.last().at(0).toDouble(), 1.0);
        }
        return done.at(0).at(0).toInt();
    }

    // The counterpart of runExport() for reading: target is filled in place and must come back as
    // the same pointer in the signal. Progress is not checked here.
    KError runImport(KuiGraphContainer* target, const QString& file)
    {
        KcProcGraphFileHandler handler;
        handler.setImport(target, file);
        QSignalSpy done(&handler, QOverload<KError, KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone));
        handler.start();
        EXPECT_TRUE(handler.wait(120000));
        EXPECT_EQ(done.count(), 1);
        if (done.count() != 1)
            return 1;
        EXPECT_EQ(done.at(0).at(1).value<KuiGraphContainer*>(), target);
        return done.at(0).at(0).toInt();
    }

    QTemporaryDir dir;
    std::unique_ptr<testsupport::LogCapture> log;
    // What failures() has gathered in this test so far.
    QStringList m_failures;
};

// A graph of three curves with titles, styles and metadata of several kinds.
std::unique_ptr<KuiGraphContainer> sampleGraph()
{
    // The titles and the last curve's name hold non-ASCII characters, so that byte counts and
    // character counts differ.
    auto graph = std::make_unique<KuiGraphContainer>();
    graph->setPlotTitle("Run 7 – spectra");
    graph->setXAxisTitle("Wavelength (nm)");
    graph->setYAxisTitle("Intensity (count)");

    KcSpectrumPtr first(new KcSpectrum(QVector<QPointF>{{400.5, 1.25}, {401.5, -2.5}, {402.5, 1e-9}}));
    first->setName("Pixel (12, 30)");
    first->setInfoString("Plot/Info", "x=12 y=30");
    first->setInfoString("Plot/XAxis/Name", "Wavelength");
    first->setInfoString("Plot/XAxis/Unit", "nm");
    // An integer, a double and a vector beside the texts: the round trip checks that numbers come
    // back as numbers and not as strings.
    first->setInfoInt("Camera/Binning", 2);
    first->setInfoDouble("Camera/ExposureTime", 0.125);
    first->setInfoDoubleVector("Plot/XAxis/Coefs", {400.0, 0.5});
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(first, &curve);
    // This is a copy; changes reach the curve through setStyle() below.
    t_GraphDataStyle style = curve->style();
    style.penWidth = 3;
    style.color = QColor(255, 0, 0);
    style.penStyle = 2;
    style.symbolStyle = 4;
    style.symbolSize = QSize(9, 9);
    style.symbolColor = QColor(12, 34, 56);
    curve->setStyle(style);
    graph->append(curve);

    // No points and no metadata: the case for a dataset with 0 rows and a curve group without
    // "Info".
    graph->append(makeCurve("Empty", QVector<QPointF>()));
    graph->append(makeCurve("Ünïcode name", QVector<QPointF>{{1, 2}}));
    return graph;
}

TEST_F(GraphFileTest, HdfExportWritesTheDocumentedLayout)
{
    auto graph = sampleGraph();
    const QString file = path("graph.h5");
    ASSERT_EQ(runExport(graph.get(), file, 0), 0);

    // Taken after the export has ended, and held to the end of the test because no handler runs
    // any more.
    QMutexLocker locker(&hdfMutex);
    H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
    EXPECT_EQ(memberNames(h5), std::vector<std::string>({"Graph"}));
    H5::Group g = h5.openGroup("Graph");
    EXPECT_EQ(memberNames(g), std::vector<std::string>({"0", "1", "2"}));

    const RawText title = readText(g, "Title");
    // 15 characters but 17 bytes, since the dash takes three bytes in UTF-8. A type size taken
    // from the character count would cut off the last two letters.
    const QByteArray titleBytes = QString("Run 7 – spectra").toUtf8();
    EXPECT_EQ(title.typeSize, size_t(titleBytes.size())); // bytes, not characters
    EXPECT_EQ(title.bytes, titleBytes.toStdString());
    EXPECT_EQ(title.cset, H5T_CSET_UTF8);
    EXPECT_EQ(title.rank, 1);
    EXPECT_EQ(title.elements, 1);
    const RawText xTitle = readText(g, "XAxisTitle");
    EXPECT_EQ(xTitle.bytes, "Wavelength (nm)");
    // The character set follows the content: UTF-8 for the title with the dash, ASCII for a text
    // like this one.
    EXPECT_EQ(xTitle.cset, H5T_CSET_ASCII);
    EXPECT_EQ(xTitle.pad, H5T_STR_NULLTERM);

    H5::Group c0 = g.openGroup("0");
    EXPECT_EQ(memberNames(c0), std::vector<std::string>({"Data", "Info"}));
    H5::DataSet data = c0.openDataSet("Data");
    EXPECT_EQ(data.getDataType(), H5::PredType::NATIVE_DOUBLE);
    hsize_t dims[2] = {0, 0};
    ASSERT_EQ(data.getSpace().getSimpleExtentNdims(), 2);
    data.getSpace().getSimpleExtentDims(dims);
    EXPECT_EQ(dims[0], 3u);
    EXPECT_EQ(dims[1], 2u);
    std::vector<double> values(6);
    data.read(values.data(), H5::PredType::NATIVE_DOUBLE);
    // One row per point, x then y. Exact comparison is right here, as doubles are stored without
    // rounding, 1e-9 included.
    EXPECT_EQ(values, std::vector<double>({400.5, 1.25, 401.5, -2.5, 402.5, 1e-9}));
    EXPECT_EQ(H5Pget_layout(data.getCreatePlist().getId()), H5D_CONTIGUOUS);

    // Attributes in creation order, texts of decimal numbers.
    const char* names[] = {"Name", "LineStyle", "LineWidth", "LineColor", "Symbol", "SymbolSize", "SymbolColor"};
    // Colours are the decimal form of alpha, red, green, blue: 4294901760 is 0xFFFF0000, opaque
    // red, and 4278985272 is 0xFF0C2238, that is 255, 12, 34, 56. The 9 x 9 symbol size is stored
    // as the single number 9.
    const char* expected[] = {"Pixel (12, 30)", "2", "3", "4294901760", "4", "9", "4278985272"};
    ASSERT_EQ(c0.getNumAttrs(), 7);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(readText(c0, names[i]).bytes, expected[i]);
        // The stored size is the bare text length, with no byte for a terminator.
        EXPECT_EQ(readText(c0, names[i]).typeSize, strlen(expected[i]));
    }
    // The slashes of a metadata key become groups and its last part the attribute: "Plot/Info" is
    // the attribute "Info" in the group "Plot".
    H5::Group info = c0.openGroup("Info");
    H5::Group plot = info.openGroup("Plot");
    EXPECT_EQ(readText(plot, "Info").bytes, "x=12 y=30");

    // An empty curve: a 0 x 2 dataset, no "Info"; an empty text is one NUL byte.
    H5::Group c1 = g.openGroup("1");
    EXPECT_EQ(memberNames(c1), std::vector<std::string>({"Data"}));
    c1.openDataSet("Data").getSpace().getSimpleExtentDims(dims);
    EXPECT_EQ(dims[0], 0u);
    EXPECT_EQ(dims[1], 2u);
}

TEST_F(GraphFileTest, HdfRoundTripKeepsTitlesCurvesStylesAndMetadata)
{
    auto graph = sampleGraph();
    // A curve that was never given a name, added to see that it comes back with the same name as
    // before.
    KcSpectrumPtr nameless(new KcSpectrum(QVector<QPointF>{{5, 6}}));
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(nameless, &curve);
    graph->append(curve);
    // The capital extension is on purpose: the import has to accept it like ".h5".
    const QString file = path("round.H5");
    ASSERT_EQ(runExport(graph.get(), file, 0), 0);

    KuiGraphContainer loaded;
    ASSERT_EQ(runImport(&loaded, file), 0);
    EXPECT_EQ(loaded.plotTitle(), graph->plotTitle());
    EXPECT_EQ(loaded.xAxisTitle(), graph->xAxisTitle());
    EXPECT_EQ(loaded.yAxisTitle(), graph->yAxisTitle());
    EXPECT_EQ(loaded.name(), QString("round.H5"));
    // The path is the absolute folder with a closing slash; the file name is kept apart in name().
    EXPECT_EQ(loaded.path(), QDir(dir.path()).absolutePath() + "/");
    EXPECT_EQ(loaded.fileState(), 0);
    ASSERT_EQ(loaded.count(), graph->count());
    for (int i = 0; i < graph->count(); ++i) {
        SCOPED_TRACE(i);
        const KuiGraphData* before = graph->at(i);
        const KuiGraphData* after = loaded.at(i);
        EXPECT_EQ(after->name(), before->name());
        EXPECT_EQ(after->points(), before->points());
        EXPECT_EQ(after->style(), before->style());
        EXPECT_EQ(after->info(), before->info());
        EXPECT_EQ(after->type(), GraphPlain);
        // The curves must belong to the application's thread when the import is over, whichever
        // thread created them.
        EXPECT_EQ(after->thread(), QCoreApplication::instance()->thread());
        // The stored metadata comes back, with the curve's own attributes beside it.
        QMap<QString, QVariant> info = after->spectrum()->getInfoMap();
        // Attributes of the curve group itself appear in the metadata under "UserDefined/", apart
        // from the keys that came from "Info".
        EXPECT_EQ(info.value("UserDefined/Name").toString(), before->name());
        EXPECT_EQ(info.value("UserDefined/LineWidth").toString(), QString::number(before->style().penWidth));
        EXPECT_TRUE(info.contains("UserDefined/SymbolColor"));
    }
    const QMap<QString, QVariant> info = loaded.at(0)->spectrum()->getInfoMap();
    // Compared as QVariant, so the number 2 is required and not the text "2".
    EXPECT_EQ(info.value("Camera/Binning"), QVariant(2));
    EXPECT_EQ(info.value("Camera/ExposureTime"), QVariant(0.125));
    EXPECT_EQ(info.value("Plot/XAxis/Coefs").toList(), QVariantList({400.0, 0.5}));
    EXPECT_EQ(info.value("Plot/XAxis/Unit").toString(), QString("nm"));

    // Saving the loaded graph again works and keeps the stored attributes in "Info".
    const QString again = path("again.h5");
    // The loaded curves now carry the "UserDefined/" keys too, so this export has more metadata to
    // write than the first one.
    ASSERT_EQ(runExport(&loaded, again, 0), 0);
    KuiGraphContainer reloaded;
    ASSERT_EQ(runImport(&reloaded, again), 0);
    ASSERT_EQ(reloaded.count(), loaded.count());
    EXPECT_EQ(reloaded.at(0)->style(), loaded.at(0)->style());
}

TEST_F(GraphFileTest, CurveGroupNamesAreFilledToTheCountWidth)
{
    struct Case {
        int count;
        std::vector<std::string> first;
        std::string last;
    };
    // The width comes from the number of curves, not from the last index: with 10 curves the last
    // index is 9, but the names have two digits, "00" to "09". With 9 curves one digit is enough.
    const Case cases[] = {{9, {"0", "1"}, "8"}, {10, {"00", "01"}, "09"}, {100, {"000", "001"}, "099"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        KuiGraphContainer graph;
        for (int i = 0; i < c.count; ++i)
            graph.append(makeCurve(QString::number(i), QVector<QPointF>{{double(i), 0}}));
        const QString file = path(QString("names%1.h5").arg(c.count));
        ASSERT_EQ(runExport(&graph, file, 0), 0);
        // Lives until the end of the loop body, so the lock is free again before the next export.
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
        const std::vector<std::string> names = memberNames(h5.openGroup("Graph"));
        ASSERT_EQ(names.size(), size_t(c.count));
        EXPECT_EQ(names[0], c.first[0]);
        EXPECT_EQ(names[1], c.first[1]);
        EXPECT_EQ(names.back(), c.last);
    }
}

TEST_F(GraphFileTest, ThousandAndMoreCurvesComeBackInTheirOrder)
{
    KuiGraphContainer graph;
    // Two more than the indices 0 to 999 that three digits can hold.
    const int count = 1002;
    for (int i = 0; i < count; ++i)
        graph.append(makeCurve(QString("c%1").arg(i), QVector<QPointF>{{double(i), 1}}));
    const QString file = path("many.h5");
    ASSERT_EQ(runExport(&graph, file, 0), 0);
    {
        // Lock and file are confined to this block, because the import below opens the same file.
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
        H5::Group g = h5.openGroup("Graph");
        // With four-digit indices the filling still stops at three places, so "005" and "1000"
        // stand side by side. In name order "1000" and "1001" come before "101"; an import that
        // followed that order would mix up the curves, which the names checked below would show.
        EXPECT_TRUE(g.nameExists("005"));
        EXPECT_TRUE(g.nameExists("1000"));
        EXPECT_TRUE(g.nameExists("1001"));
    }
    KuiGraphContainer loaded;
    ASSERT_EQ(runImport(&loaded, file), 0);
    ASSERT_EQ(loaded.count(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(loaded.at(i)->name(), QString("c%1").arg(i)) << i;
}

TEST_F(GraphFileTest, FailedHdfExportLeavesThePreviousFileUntouched)
{
    const QString file = path("keep.h5");
    {
        // Any content will do, as the test is about the bytes surviving and not about a readable
        // graph.
        QFile previous(file);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("previous content");
    }
    // A matrix value and a key below it need a dataset and a group of the same name.
    KuiGraphContainer graph;
    KcSpectrumPtr spectrum(new KcSpectrum(QVector<QPointF>{{1, 2}}));
    spectrum->setInfoDoubleMatrix("M", {{1, 2}, {3, 4}});
    spectrum->setInfoString("M/x", "clash");
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(spectrum, &curve);
    graph.append(curve);

    // The clash shows up while the metadata is being written, when the export is already under
    // way; even then the old file must not have been replaced.
    EXPECT_EQ(runExport(&graph, file, 0), -1);
    EXPECT_EQ(testsupport::readFile(file), QByteArray("previous content"));
    // Hidden files are listed too, so a leftover temporary file of the failed export would be
    // found.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"keep.h5"}));
    ASSERT_FALSE(failures().isEmpty());
    EXPECT_EQ(failures().last(), QString("Cannot export %1: unknown exception.").arg(file));
}

TEST_F(GraphFileTest, UnsupportedFormatIsRefusedWithoutAFile)
{
    KuiGraphContainer graph;
    const QString file = path("graph.jpg");
    // Format 0 is HDF5 and 1 is CSV; 2 is refused whatever the file name says.
    EXPECT_EQ(runExport(&graph, file, 2), -1);
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_EQ(failures().size(), 1);
    EXPECT_EQ(failures().at(0), QString("Unsupported type, export is supported."));
}

TEST_F(GraphFileTest, CsvExportWritesTheExactText)
{
    KuiGraphContainer graph;
    graph.setXAxisTitle("Wavelength (nm)");
    graph.setYAxisTitle("Intensity (count)");
    // Numbers are written with six significant digits, so 532.1234567 becomes 532.123 and 2500000
    // becomes 2.5e+06. This curve has one point more than B, which leaves two empty cells for B in
    // the last line.
    graph.append(makeCurve("A", QVector<QPointF>{{532.1234567, 0.0000001}, {2500000, -1.5}, {3, 4}}));
    graph.append(makeCurve("B", QVector<QPointF>{{10, 20}, {11, 21}}, "note"));
    const QString file = path("graph.csv");
    ASSERT_EQ(runExport(&graph, file, 1), 0);
    // A column heading is the curve name, its info in brackets, then the axis title. The heading
    // line ends without a semicolon, while the value lines end with one.
    EXPECT_EQ(testsupport::readFile(file),
              QByteArray("A()Wavelength (nm);A()Intensity (count);B(note)Wavelength (nm);B(note)Intensity (count)\n"
                         "532.123;1e-07;10;20;\n"
                         "2.5e+06;-1.5;11;21;\n"
                         "3;4;;;\n"));

    // Hidden curves left out: only the visible ones, header and lines alike.
    graph.at(1)->setVisible(false);
    ASSERT_EQ(runExport(&graph, file, 1, false), 0);
    EXPECT_EQ(testsupport::readFile(file),
              QByteArray("A()Wavelength (nm);A()Intensity (count)\n532.123;1e-07;\n2.5e+06;-1.5;\n3;4;\n"));
    // The curve is still invisible here; the flag alone brings it back into the file.
    ASSERT_EQ(runExport(&graph, file, 1, true), 0);
    EXPECT_TRUE(testsupport::readFile(file).startsWith("A()Wavelength (nm);A()Intensity (count);B(note)"));

    KuiGraphContainer empty;
    // A graph without curves is a success and yields an empty file, replacing the text of the
    // export before.
    ASSERT_EQ(runExport(&empty, file, 1), 0);
    EXPECT_EQ(testsupport::readFile(file), QByteArray());
    EXPECT_TRUE(failures().isEmpty());
}

TEST_F(GraphFileTest, CsvExportThatCannotOpenItsFileFails)
{
    KuiGraphContainer graph;
    graph.append(makeCurve("A", QVector<QPointF>{{1, 2}}));
    const QString missingFolder = path("no/such/folder/graph.csv");
    EXPECT_EQ(runExport(&graph, missingFolder, 1), -1);
    EXPECT_FALSE(QFile::exists(missingFolder));
    // A folder in place of the file: refused, and left as it was.
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken.csv"));
    EXPECT_EQ(runExport(&graph, path("taken.csv"), 1), -1);
    EXPECT_TRUE(QFileInfo(path("taken.csv")).isDir());
    // Each refusal logs its cause, then the export's own message.
    const QStringList lines = failures();
    // Two refused exports with two messages each, in the order they were run.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(": No such file or directory.")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QString("Cannot export %1: the file cannot be opened for writing").arg(missingFolder)));
    EXPECT_EQ(lines[2], QString("Cannot save %1: Is a directory.").arg(path("taken.csv")));
    EXPECT_TRUE(lines[3].startsWith(QString("Cannot export %1: the file cannot be opened").arg(path("taken.csv"))));
}

TEST_F(GraphFileTest, ImportRefusesOtherFilesWithTheDocumentedResults)
{
    // Not an .h5 name: -1 without a message.
    KuiGraphContainer target;
    // This file does not exist either, yet nothing is logged: the name is judged before an attempt
    // to open the file.
    EXPECT_EQ(runImport(&target, path("graph.hdf")), -1);
    EXPECT_TRUE(failures().isEmpty());

    // Missing file: -1 with a message.
    EXPECT_EQ(runImport(&target, path("missing.h5")), -1);
    ASSERT_EQ(failures().size(), 1);
    EXPECT_EQ(failures().at(0), QString("Cannot open the file %1: unknown exception.").arg(path("missing.h5")));

    // A cube file, or a root whose first member is not "Graph": -3 without a message.
    const std::vector<std::vector<const char*>> roots = {{"Cube"}, {"Data", "Graph"}, {}};
    int n = 0;
    for (const auto& root : roots) {
        const QString file = path(QString("other%1.h5").arg(n++));
        {
            QMutexLocker locker(&hdfMutex);
            H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
            for (const char* name : root)
                h5.createGroup(name);
        }
        KuiGraphContainer other;
        EXPECT_EQ(runImport(&other, file), -3) << file.toStdString();
        EXPECT_EQ(other.count(), 0);
    }
    // The total is still the one message of the missing file, so the three refusals above logged
    // nothing.
    EXPECT_EQ(failures().size(), 1);

    // "Graph" that is not a group: -3 with a message.
    const QString notGroup = path("notgroup.h5");
    {
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(notGroup).constData(), H5F_ACC_TRUNC);
        // writePoints() needs a group, so the root is opened as one.
        H5::Group root = h5.openGroup("/");
        writePoints(root, "Graph", 1, 2, {1, 2});
    }
    EXPECT_EQ(runImport(&target, notGroup), -3);
    ASSERT_EQ(failures().size(), 2);
    EXPECT_EQ(failures().at(1), QString("Cannot open Graph group in the file %1: unknown exception.").arg(notGroup));
}

TEST_F(GraphFileTest, LegacyLayoutIsRead)
{
    const QString file = path("legacy.h5");
    {
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        // In this layout a curve is a dataset directly in "Graph", with its name, info and style
        // as attributes of the dataset. There is no group per curve.
        H5::Group g = h5.createGroup("Graph");
        writeText(g, "Title", "Old");
        writeText(g, "XAxisTitle", "Time (s)");
        writeText(g, "YAxisTitle", "Power (W)");
        writePoints(g, "first", 2, 2, {1, 10, 2, 20});
        H5::DataSet first = g.openDataSet("first");
        // Stored as one NUL byte, which the reader has to take as an empty name.
        writeText(first, "Name", "");
        writeText(first, "Info", "legacy info");
        writeText(first, "LineStyle", "3");
        writeText(first, "LineWidth", "4");
        writeText(first, "LineColor", "4278190335"); // opaque blue
        writeText(first, "Symbol", "2");
        writeText(first, "SymbolSize", "8");
        writeText(first, "SymbolColor", "16711680"); // red with alpha 0: comes back opaque
        writePoints(g, "second", 1, 2, {7, 8});
        H5::DataSet second = g.openDataSet("second");
        writeText(second, "Name", "Named");
    }
    KuiGraphContainer loaded;
    ASSERT_EQ(runImport(&loaded, file), 0);
    EXPECT_EQ(loaded.plotTitle(), QString("Old"));
    EXPECT_EQ(loaded.xAxisTitle(), QString("Time (s)"));
    EXPECT_EQ(loaded.yAxisTitle(), QString("Power (W)"));
    ASSERT_EQ(loaded.count(), 2);
    const KuiGraphData* a = loaded.at(0);
    EXPECT_EQ(a->name(), QString("first")); // empty name: the dataset's name
    EXPECT_EQ(a->info(), QString("legacy info"));
    EXPECT_EQ(a->points(), QVector<QPointF>({{1, 10}, {2, 20}}));
    // The expected style is built from the same numbers as the attributes above; the single symbol
    // size 8 stands for 8 x 8.
    t_GraphDataStyle style;
    style.penStyle = 3;
    style.penWidth = 4;
    style.color = QColor(Qt::blue);
    style.symbolStyle = 2;
    style.symbolSize = QSize(8, 8);
    style.symbolColor = QColor(Qt::red);
    EXPECT_EQ(a->style(), style);
    EXPECT_EQ(loaded.at(1)->name(), QString("Named"));
    // The second dataset has no "Info" attribute: an absent text is an empty one, not an error.
    EXPECT_EQ(loaded.at(1)->info(), QString());
    EXPECT_TRUE(failures().isEmpty());
}

TEST_F(GraphFileTest, CurrentLayoutOddCasesFollowTheReaderRules)
{
    const QString file = path("odd.h5");
    {
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group g = h5.createGroup("Graph");
        // 3 x 3 values: four points from the first eight values.
        H5::Group c0 = g.createGroup("0");
        // 9 values make four pairs, and the ninth is left over.
        writePoints(c0, "Data", 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
        writeText(c0, "Name", "");
        writeText(c0, "LineWidth", "not a number"); // keeps the default
        // Integer data: a curve without points.
        H5::Group c1 = g.createGroup("1");
        const hsize_t dims[2] = {2, 2};
        // The values are valid numbers, but of an integer type; the import still succeeds and
        // keeps the curve, with no points.
        H5::DataSet ints = c1.createDataSet("Data", H5::PredType::STD_I32LE, H5::DataSpace(2, dims));
        const int values[4] = {1, 2, 3, 4};
        ints.write(values, H5::PredType::NATIVE_INT);
        // Values are paired in storage order whatever the row length: 5 x 1 gives two points,
        // the odd last value is dropped; 0 columns give none.
        H5::Group c2 = g.createGroup("2");
        writePoints(c2, "Data", 5, 1, {1, 2, 3, 4, 5});
        H5::Group c3 = g.createGroup("3");
        writePoints(c3, "Data", 3, 0, {});
        // Not a group: skipped.
        writePoints(g, "zz", 1, 2, {0, 0});
    }
    KuiGraphContainer loaded;
    ASSERT_EQ(runImport(&loaded, file), 0);
    // The group has no title attributes, and the import leaves the titles empty without failing.
    EXPECT_EQ(loaded.plotTitle(), QString());
    EXPECT_EQ(loaded.xAxisTitle(), QString());
    // Groups "0" to "3" count, the dataset "zz" does not: beside curve groups a dataset is not
    // taken for a curve of the older layout.
    ASSERT_EQ(loaded.count(), 4);
    // Unlike in the older layout, an empty name stays empty and is not replaced by the group name
    // "0".
    EXPECT_EQ(loaded.at(0)->name(), QString());
    EXPECT_EQ(loaded.at(0)->points(), QVector<QPointF>({{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
    // The width a curve has by default, as the text in "LineWidth" is not a number.
    EXPECT_EQ(loaded.at(0)->style().penWidth, 2);
    EXPECT_TRUE(loaded.at(1)->points().isEmpty());
    EXPECT_EQ(loaded.at(2)->points(), QVector<QPointF>({{1, 2}, {3, 4}}));
    EXPECT_TRUE(loaded.at(3)->points().isEmpty());
}

TEST_F(GraphFileTest, CorruptFilesGiveALoggedFailureAndKeepTheCurvesBefore)
{
    // A way to damage a file and the end of the message it must give. build() adds a broken group
    // "1" to a "Graph" that already has the intact curve "0".
    struct Case {
        const char* name;
        std::function<void(H5::Group&)> build;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing data",
         [](H5::Group& g) { g.createGroup("1"); },
         "unknown exception."},
        {"absurd size",
         [](H5::Group& g) {
             H5::Group c = g.createGroup("1");
             // 2^40 rows of two doubles would be 16 TiB, so the import has to refuse the size
             // before it reserves memory for the points.
             const hsize_t dims[2] = {hsize_t(1) << 40, 2};
             // Chunks take up space in the file when they are written, and none is, so the file
             // stays small despite its declared size.
             H5::DSetCreatPropList chunked;
             const hsize_t chunk[2] = {1024, 2};
             chunked.setChunk(2, chunk);
             c.createDataSet("Data", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(2, dims), chunked);
         },
         "too large."},
        {"multi-element name",
         [](H5::Group& g) {
             H5::Group c = g.createGroup("1");
             writePoints(c, "Data", 1, 2, {1, 2});
             // Two texts of four bytes, "abcd" and "efgh", where a name must be a single value.
             const hsize_t two = 2;
             H5::StrType type(H5::PredType::C_S1, 4);
             H5::Attribute a = c.createAttribute("Name", type, H5::DataSpace(1, &two));
             a.write(type, "abcdefgh");
         },
         "The text attribute Name holds 2 values instead of one."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString("corrupt%1.h5").arg(n++));
        {
            QMutexLocker locker(&hdfMutex);
            H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
            H5::Group g = h5.createGroup("Graph");
            H5::Group good = g.createGroup("0");
            writePoints(good, "Data", 1, 2, {1, 2});
            writeText(good, "Name", "good");
            c.build(g);
        }
        // failures() is cumulative over the loop, so each case is measured against the count
        // before its import.
        const int before = failures().size();
        KuiGraphContainer loaded;
        EXPECT_EQ(runImport(&loaded, file), -3);
        // "0" is read before the broken "1", and what was loaded up to the failure stays in the
        // graph although the result is -3.
        ASSERT_EQ(loaded.count(), 1);
        EXPECT_EQ(loaded.at(0)->name(), QString("good"));
        const QStringList lines = failures();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_TRUE(lines.last().startsWith(QString("Cannot import plots in the file %1: ").arg(file)));
        EXPECT_TRUE(lines.last().endsWith(c.message)) << lines.last().toStdString();
    }
}

TEST_F(GraphFileTest, VariableLengthTextAttributesAreRead)
{
    const QString file = path("vlen.h5");
    {
        QMutexLocker locker(&hdfMutex);
        H5::H5File h5(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group g = h5.createGroup("Graph");
        // The file holds a reference to the text instead of a fixed number of bytes, so a reader
        // must treat this type apart from the fixed-length one.
        H5::StrType vlen(H5::PredType::C_S1, H5T_VARIABLE);
        vlen.setCset(H5T_CSET_UTF8);
        const hsize_t one = 1;
        H5::Attribute a = g.createAttribute("Title", vlen, H5::DataSpace(1, &one));
        const char* text = "Título";
        // For a variable-length type the library expects an array of char pointers, hence the
        // address of the pointer.
        a.write(vlen, &text);
    }
    KuiGraphContainer loaded;
    ASSERT_EQ(runImport(&loaded, file), 0);
    EXPECT_EQ(loaded.plotTitle(), QString("Título"));
    // A "Graph" without curves is a valid file: the result is 0 and the title is set.
    EXPECT_EQ(loaded.count(), 0);
}

TEST(GraphFileFormats, ImportFormatsAreHdfOnly)
{
    // The key is the same format number that the export takes, 0 for HDF5; CSV has no entry
    // because it can be written but not read back.
    QMap<int, QString> expected;
    expected.insert(0, "h5");
    EXPECT_EQ(KcProcGraphFileHandler::importFormats(), expected);
}

} // namespace
