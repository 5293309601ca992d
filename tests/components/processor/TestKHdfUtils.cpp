/*
 * Exercises the HDF5 helpers for checking names, opening files, classifying pixel types, and
 * storing a nested map of metadata as groups, attributes and datasets. The file tests build their
 * own small HDF5 files, mostly by calling the HDF5 C++ library directly, so that the helpers are
 * judged against files they did not produce. The metadata tests write a tree and inspect it with
 * the library, read it back into a map, or feed the reader items made by hand. Besides return
 * codes, many checks compare log text, so rewording a message in the helpers breaks tests here.
 */
#include "processor/KHdfUtils.h"

#include "HdfTestSupport.h"

#include <H5Cpp.h>

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using hdftest::LoggedTest;

struct NameCase
{
    const char* name;
    bool ok;
    QString invalid;
};

TEST(KHdfName, AcceptsPrintableAsciiOnlyAndReportsEachBadCharacterOnce)
{
    const NameCase cases[] = {
        {"/data/run 1~.h5", true, ""},
        {"/data/caf\u00e9/r\u00e9sum\u00e9.h5", false, QString::fromUtf8("\u00e9")},
        {"/data/a\tb\u00fc\t.h5", false, QString::fromUtf8("\t\u00fc")},
    };
    for (const NameCase& c : cases) {
        // Prefilled with text that no case expects, so a helper that leaves the output argument
        // untouched fails even where the name is accepted.
        QString invalid = "stale";
        EXPECT_EQ(isHdfCompatibleName(QString::fromUtf8(c.name), invalid), c.ok) << c.name;
        EXPECT_EQ(invalid, c.invalid) << c.name;
    }
}

// Fixture for the tests that need real files; it adds a builder for a minimal cube file to the
// logging base.
class KHdfFileTest : public LoggedTest
{
protected:
    // A file with a group "Cube" holding a 2 x 3 dataset "Images" of the given type.
    QString makeTypedFile(const QString& name, const H5::DataType& type, const char* group = "Cube",
                          const char* dataSet = "Images")
    {
        const QString file = path(name);
        // The file, group and dataset handles are locals, so they are closed on return and the
        // helper under test opens a finished file. An existing file of the same name is
        // overwritten.
        H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group g = f.createGroup(group);
        const hsize_t dims[2] = {2, 3};
        // No values are written, because the callers look at the element type and never at pixels.
        g.createDataSet(dataSet, type, H5::DataSpace(2, dims));
        return file;
    }
};

// Covers the return codes 0, -1, -2 and -3. The extension is matched without regard to case, as
// "upper.H5" shows.
TEST_F(KHdfFileTest, OpenHdfFileChecksExtensionNameAndLibrary)
{
    const QString upper = makeTypedFile("upper.H5", H5::PredType::NATIVE_USHORT);
    H5::H5File file;
    EXPECT_EQ(openHdfFile(upper, file), 0);
    file.close();

    const int before = logLineCount();
    H5::H5File other;
    EXPECT_EQ(openHdfFile(path("cube.fits"), other), -1);
    EXPECT_EQ(logLineCount(), before); // no message for another extension

    // This file is never created, so getting -2 rather than -3 shows that the name is checked
    // before the library tries to open anything.
    EXPECT_EQ(openHdfFile(path("caf\u00e9.h5"), other), -2);
    EXPECT_TRUE(logContains("HDF5 do not support Extended ASCII value! Cannot import file: "));

    EXPECT_EQ(openHdfFile(path("missing.h5"), other), -3);
    EXPECT_TRUE(logContains(QString("Cannot open %1: unknown exception.").arg(path("missing.h5"))));
}

TEST_F(KHdfFileTest, PixelTypeFollowsClassSizeAndSign)
{
    struct Case
    {
        H5::PredType type;
        int code;
    };
    // Code 0 is unsigned 16 bit in either byte order, 1 signed 32 bit, 2 float 32 bit and 3 float
    // 64 bit. The last four types give 4: signed 16 and unsigned 32 bit have the size of an
    // accepted type but the other sign, which proves that size alone does not decide.
    const Case cases[] = {
        {H5::PredType::STD_U16LE, 0}, {H5::PredType::STD_U16BE, 0}, {H5::PredType::STD_I32LE, 1},
        {H5::PredType::IEEE_F32LE, 2}, {H5::PredType::IEEE_F64BE, 3}, {H5::PredType::STD_I16LE, 4},
        {H5::PredType::STD_U32LE, 4}, {H5::PredType::STD_U8LE, 4},   {H5::PredType::STD_I64LE, 4},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The increment happens while the file is named, so a failure message for t0.h5 prints 1.
        const QString file = makeTypedFile(QString("t%1.h5").arg(index++), c.type);
        EXPECT_EQ(hdfPixelType(file, "cube", "IMAGES"), c.code) << index; // names without regard to case
    }
    // Code 4 is also the answer when the dataset, the group or the whole file is missing. A caller
    // cannot tell these from an unsupported type by the code alone.
    const QString noData = makeTypedFile("nodata.h5", H5::PredType::STD_U16LE, "Cube", "Other");
    EXPECT_EQ(hdfPixelType(noData, "Cube", "Images"), 4);
    EXPECT_TRUE(logContains("DataSet [Images] not found in group: {Cube] of the file: {" + noData + "]"));
    EXPECT_EQ(hdfPixelType(noData, "Graph", "Images"), 4);
    EXPECT_EQ(hdfPixelType(path("missing.h5"), "Cube", "Images"), 4);
}

// Attribute's class, element size and one-dimensional element count, read with the library.
struct AttributeShape
{
    H5T_class_t typeClass;
    size_t size;
    int rank;
    hssize_t points;
};

// For a fixed-length text the size is its length in bytes, not the size of a character. A scalar
// attribute would show rank 0 with one point, which is why rank and points are both kept.
AttributeShape shapeOf(const H5::Attribute& a)
{
    const H5::DataSpace s = a.getSpace();
    return {a.getDataType().getClass(), a.getDataType().getSize(), s.getSimpleExtentNdims(), s.getSimpleExtentNpoints()};
}

// Reads a fixed-length text attribute. The buffer has one extra zero byte because the stored text
// may fill its size with no terminator: "true" occupies 4 bytes and needs 5 here. It does not suit
// variable-length text, where a read yields a pointer instead of characters.
std::string stringAttribute(const H5::Group& g, const char* name)
{
    H5::Attribute a = g.openAttribute(name);
    std::vector<char> buffer(a.getDataType().getSize() + 1, '\0');
    a.read(a.getDataType(), buffer.data());
    return std::string(buffer.data());
}

// Checks the stored form first and the round trip second, since a writer and a reader sharing the
// same mistake would still agree with each other. In a key, the parts before the last slash become
// nested groups and the last part names the attribute or dataset.
TEST_F(KHdfFileTest, InfoTreeLayoutOnDiskAndRoundTrip)
{
    QMap<QString, QVariant> info;
    info["Cube/Name"] = "run 1";
    info["Cube/Type"] = "INT-16";
    info["Count"] = 3;
    info["Gain"] = 2.5;
    info["Ints"] = QVariantList{1, -2, 3};
    info["Mixed"] = QVariantList{1, 2.5};
    info["Texts"] = QVariantList{"a", "2"};
    info["One"] = QVariantList{5};
    info["Matrix"] = QVariantList{QVariantList{1.0, 2.0, 3.0}, QVariantList{4.0, 5.0, 6.5}};
    info["Flag"] = true;
    info["Empty"] = QString();
    info[""] = 7;
    info["Spectro/Grating/Lines"] = 600;
    info["Unicode"] = QString::fromUtf8("\u00b5m \u00e9t\u00e9");
    // Rows of 2 and 1 values cannot form a rectangle, so this entry is logged and left out while
    // the others are still written.
    info["Ragged"] = QVariantList{QVariantList{1.0, 2.0}, QVariantList{3.0}};
    // Numbers held in other containers than QVariantList are written like one, not dropped.
    info["Curve"] = QVariant::fromValue(QVector<double>{1.5, -2.25, 3.0});
    info["Lines"] = QVariant::fromValue(QList<int>{4, 5});
    info["Scaling"] = QVariant::fromValue(QVector<QVector<double>>{{1.0, 0.5}, {0.25, 2.0}});

    const QString file = path("tree.h5");
    {
        // Leaving this block closes the file, so the checks below examine what was really stored.
        H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group owner = f.createGroup("Cube");
        writeInfoTree(owner, info);
    }
    EXPECT_TRUE(logContains("HDF5: Cannot export Ragged matrix metainfo (size inconsistency)"));

    {
        H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
        H5::Group infoGroup = f.openGroup("Cube").openGroup("Info");
        struct Expected
        {
            const char* name;
            H5T_class_t typeClass;
            size_t size;
            hssize_t points;
        };
        // One real number makes the whole list floating point, as in "Mixed", and a list of texts
        // is stored as doubles. Text sizes count UTF-8 bytes without a terminator: the "Unicode"
        // value has 6 characters but takes 9 bytes, as its three non-ASCII letters need 2 each.
        const Expected expected[] = {
            {"Count", H5T_INTEGER, 4, 1},  {"Gain", H5T_FLOAT, 8, 1},  {"Ints", H5T_INTEGER, 4, 3},
            {"Mixed", H5T_FLOAT, 8, 2},    {"Texts", H5T_FLOAT, 8, 2}, {"One", H5T_INTEGER, 4, 1},
            {"Flag", H5T_STRING, 4, 1},    {"Empty", H5T_STRING, 1, 1}, {" ", H5T_INTEGER, 4, 1},
            {"Unicode", H5T_STRING, size_t(QString::fromUtf8("\u00b5m \u00e9t\u00e9").toUtf8().size()), 1},
        };
        for (const Expected& e : expected) {
            const AttributeShape s = shapeOf(infoGroup.openAttribute(e.name));
            EXPECT_EQ(s.typeClass, e.typeClass) << e.name;
            EXPECT_EQ(s.size, e.size) << e.name;
            EXPECT_EQ(s.rank, 1) << e.name; // never scalar
            EXPECT_EQ(s.points, e.points) << e.name;
        }
        EXPECT_EQ(stringAttribute(infoGroup, "Flag"), "true");
        EXPECT_EQ(stringAttribute(infoGroup, "Empty"), " ");
        H5::Group cube = infoGroup.openGroup("Cube");
        EXPECT_EQ(stringAttribute(cube, "Name"), "run 1");
        EXPECT_EQ(stringAttribute(cube, "Type"), "INT-16");
        EXPECT_EQ(infoGroup.openGroup("Spectro").openGroup("Grating").getNumAttrs(), 1);

        H5::DataSet matrix = infoGroup.openDataSet("Matrix");
        hsize_t dims[2] = {0, 0};
        ASSERT_EQ(matrix.getSpace().getSimpleExtentNdims(), 2);
        matrix.getSpace().getSimpleExtentDims(dims);
        EXPECT_EQ(dims[0], 2u);
        EXPECT_EQ(dims[1], 3u);
        EXPECT_EQ(matrix.getDataType().getClass(), H5T_FLOAT);
        double values[6] = {};
        matrix.read(values, H5::PredType::NATIVE_DOUBLE);
        // Values are stored row by row, so the last of 2 x 3 sits at 1 * 3 + 2 = 5.
        EXPECT_EQ(values[5], 6.5);
        EXPECT_FALSE(infoGroup.nameExists("Ragged"));

        QMap<QString, QVariant> back;
        EXPECT_EQ(readInfoTree(f.openGroup("Cube"), back), 0);
        // Starts from the input and changes the entries whose original form the file cannot keep.
        // "One" returns as a plain 5 because a one-element list and a single number are stored
        // alike, with one point of rank 1. The bool returns as text, "a" as 0.0, and the typed
        // containers as QVariantList.
        QMap<QString, QVariant> expectedBack = info;
        expectedBack.remove("Ragged");
        expectedBack.remove("");
        expectedBack[" "] = 7;
        expectedBack["Mixed"] = QVariantList{1.0, 2.5};
        expectedBack["Texts"] = QVariantList{0.0, 2.0};
        expectedBack["One"] = 5;
        expectedBack["Flag"] = "true";
        expectedBack["Empty"] = " ";
        expectedBack["Curve"] = QVariantList{1.5, -2.25, 3.0};
        expectedBack["Lines"] = QVariantList{4, 5};
        expectedBack["Scaling"] = QVariantList{QVariantList{1.0, 0.5}, QVariantList{0.25, 2.0}};
        // The loop below visits expected keys alone, so this comparison is what catches surplus
        // entries.
        EXPECT_EQ(back.keys(), expectedBack.keys());
        for (auto it = expectedBack.constBegin(); it != expectedBack.constEnd(); ++it) {
            EXPECT_EQ(back.value(it.key()), it.value()) << it.key().toStdString();
            // QVariant equality may convert between numeric types, so an int 3 could pass for a
            // double 3.0; the type is compared separately. This looks at the outer type, not at
            // the elements of a list.
            EXPECT_EQ(back.value(it.key()).userType(), it.value().userType()) << it.key().toStdString();
        }
    }
}

// Feeds the reader items of kinds that other programs may leave in a file. The result is -1, yet
// the readable entries are in the map, so a failure code does not mean that nothing was read.
TEST_F(KHdfFileTest, ForeignItemsAreReadSkippedOrRefused)
{
    const QString file = path("foreign.h5");
    {
        H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group owner = f.createGroup("Cube");
        H5::Group info = owner.createGroup("info"); // found without regard to case
        const hsize_t one[1] = {1};
        const int v = 42;
        // This attribute sits on the owning group itself, outside "info", and is expected back
        // under the prefix "UserDefined/".
        owner.createAttribute("Operator", H5::PredType::STD_I32BE, H5::DataSpace(1, one))
            .write(H5::PredType::NATIVE_INT, &v);
        // A scalar attribute is not read at all.
        info.createAttribute("Scalar", H5::PredType::NATIVE_INT, H5::DataSpace(H5S_SCALAR))
            .write(H5::PredType::NATIVE_INT, &v);
        // 2-byte integers, big-endian, keep their values.
        const hsize_t three[1] = {3};
        // Handed over in native byte order; the library converts them to big-endian on writing,
        // and the reader must undo that.
        const qint16 shorts[3] = {-2, 300, 7};
        info.createAttribute("Shorts", H5::PredType::STD_I16BE, H5::DataSpace(1, three))
            .write(H5::PredType::NATIVE_INT16, shorts);
        // A two-dimensional integer dataset below "Info" is passed over.
        const hsize_t dims[2] = {2, 2};
        info.createDataSet("IntMatrix", H5::PredType::NATIVE_INT, H5::DataSpace(2, dims));
        // A variable-length text, as other tools write by default.
        H5::StrType vl(H5::PredType::C_S1, H5T_VARIABLE);
        // For variable-length text the library expects an array of pointers, hence the address of
        // the pointer in the write below.
        const char* text = "from h5py";
        info.createAttribute("Tool", vl, H5::DataSpace(1, one)).write(vl, &text);
        // A crafted multi-element text attribute.
        H5::StrType fixed(H5::PredType::C_S1, 4);
        // Two texts of 4 bytes, "abcd" and "efgh", packed with no terminators. The reader refuses
        // the attribute as a whole instead of taking the first text.
        const char several[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
        const hsize_t two[1] = {2};
        info.createAttribute("Several", fixed, H5::DataSpace(1, two)).write(fixed, several);
    }
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
    QMap<QString, QVariant> back;
    EXPECT_EQ(readInfoTree(f.openGroup("Cube"), back), -1);
    EXPECT_EQ(back.value("UserDefined/Operator"), QVariant(42));
    EXPECT_FALSE(back.contains("Scalar"));
    EXPECT_EQ(back.value("Shorts"), QVariant(QVariantList{-2, 300, 7}));
    EXPECT_FALSE(back.contains("IntMatrix"));
    EXPECT_TRUE(logContains("HDF5: Cannot import IntMatrix metainfo (should be a float number format)"));
    EXPECT_EQ(back.value("Tool"), QVariant("from h5py"));
    EXPECT_FALSE(back.contains("Several"));
    EXPECT_TRUE(logContains("HDF5: Cannot import Several metainfo (2 texts in one attribute)"));
}

// Runs one refusal per table row and requires exactly one log line with the right level. A new
// message in the helpers can be covered by adding a row.
TEST_F(KHdfFileTest, RefusedItemsAreLoggedAtTheirLevelWithTheSourceLocation)
{
    const QString file = path("refused.h5");
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group g = f.createGroup("Cube");
    const hsize_t four[1] = {4};
    // Right element type but wrong rank; "Ints" below is the reverse, a proper 2 x 2 matrix of
    // integers. Together they reach the two separate refusals of the matrix reader.
    const H5::DataSet vector = g.createDataSet("Vector", H5::PredType::NATIVE_DOUBLE, H5::DataSpace(1, four));
    const hsize_t square[2] = {2, 2};
    const H5::DataSet ints = g.createDataSet("Ints", H5::PredType::NATIVE_INT, H5::DataSpace(2, square));
    // 300 characters, well past the limit of 255 named in the expected message.
    const QByteArray longName(300, 'n');
    {
        H5::Group named = g.createGroup("Named");
        const int value = 1;
        const hsize_t one[1] = {1};
        named.createAttribute(longName.constData(), H5::PredType::NATIVE_INT, H5::DataSpace(1, one))
            .write(H5::PredType::NATIVE_INT, &value);
    }
    // A cube file whose group "Cube" holds no dataset, closed before it is probed.
    const QString noData = path("nodata.h5");
    // The file and group objects are temporaries that are destroyed at the end of this statement,
    // which is what closes the file.
    H5::H5File(QFile::encodeName(noData).constData(), H5F_ACC_TRUNC).createGroup("Cube");
    QMap<QString, QVariant> sink;

    struct Case
    {
        const char* what;
        // The lambdas capture by reference, so the groups, datasets and map above must stay alive
        // until the loop has finished.
        std::function<void()> run;
        QString line; // "LVL message", as logged without its source location
    };
    const std::vector<Case> cases = {
        {"empty list", [&] { writeListAttribute(g, "V", QVariantList()); },
         "INF HDF5: Cannot export V vector metainfo (empty value)"},
        {"mixed list", [&] { writeListAttribute(g, "Mix", QVariantList{1, QVariantList{1}}); },
         "WRN HDF5: Cannot export Mix vector metainfo (non supported type)"},
        {"empty matrix", [&] { writeMatrixDataSet(g, "M", QVariantList()); },
         "INF HDF5: Cannot export M matrix metainfo (empty value)"},
        {"row not a list", [&] { writeMatrixDataSet(g, "D", QVariantList{1, 2}); },
         "WRN HDF5: Cannot export D matrix metainfo (data inconsistency)"},
        {"ragged", [&] { writeMatrixDataSet(g, "R", QVariantList{QVariantList{1, 2}, QVariantList{3}}); },
         "WRN HDF5: Cannot export R matrix metainfo (size inconsistency)"},
        {"not a number", [&] { writeMatrixDataSet(g, "T", QVariantList{QVariantList{QVariantMap()}}); },
         "WRN HDF5: Cannot export T matrix metainfo (type inconsistency)"},
        {"rank 1", [&] { readMatrixDataSet(vector, "K", sink); },
         "INF HDF5: Cannot import K metainfo (should be a matrix)"},
        {"integers", [&] { readMatrixDataSet(ints, "I", sink); },
         "INF HDF5: Cannot import I metainfo (should be a float number format)"},
        {"long name", [&] { readAttributes(g.openGroup("Named"), QString(), sink); },
         "INF Attribute name should have less than 255 characters."},
        {"no dataset", [&] { EXPECT_EQ(hdfPixelType(noData, "Cube", "Images"), 4); },
         "DBG DataSet [Images] not found in group: {Cube] of the file: {" + noData + "]"},
    };
    // Accepts any line number, so editing the helpers' source does not break the test, but the
    // source path must end the line.
    static const QRegularExpression sourceLocation(R"(\|\d+\|components/processor/KHdfUtils$)");
    // Drops whatever the setup logged, so that the first case sees its own line alone. The call
    // inside the loop does the same for the case that follows.
    log->takeLines();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
        // Comparing whole lists fails on a missing line and on an additional one alike.
        EXPECT_EQ(log->takeLines(), QStringList{c.line});
        EXPECT_TRUE(sourceLocation.match(log->allLines().last()).hasMatch()) << log->allLines().last().toStdString();
    }
    // The reading cases share this map, so one check at the end shows that none of the refused
    // items left a partial entry.
    EXPECT_TRUE(sink.isEmpty());
}

// A hard link can make a group its own descendant, so a reader that simply follows groups would
// never finish. The test expects an error result and a logged message instead of endless
// recursion.
TEST_F(KHdfFileTest, HardLinkCycleEndsWithLoggedError)
{
    const QString file = path("cycle.h5");
    {
        H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
        H5::Group info = f.createGroup("Cube").createGroup("Info");
        info.createGroup("Loop");
        // Makes "Back" another name for "Info" itself, giving the endless path
        // Info/Loop/Back/Loop/Back and so on.
        f.link(H5L_TYPE_HARD, "/Cube/Info", "/Cube/Info/Loop/Back");
    }
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_RDONLY);
    QMap<QString, QVariant> back;
    EXPECT_EQ(readInfoTree(f.openGroup("Cube"), back), -1);
    EXPECT_TRUE(logContains("groups nested too deep or too many"));
}

// Writes two trees to the same owner, the second spelling its group "cube". The entry must land in
// the existing "Cube" and be read back under that first spelling, next to the earlier "Name",
// which the second write must not remove.
TEST_F(KHdfFileTest, ExistingGroupOfOtherCaseIsReused)
{
    const QString file = path("case.h5");
    H5::H5File f(QFile::encodeName(file).constData(), H5F_ACC_TRUNC);
    H5::Group owner = f.createGroup("Cube");
    QMap<QString, QVariant> first;
    first["Cube/Name"] = "a";
    writeInfoTree(owner, first);
    QMap<QString, QVariant> second;
    second["cube/Size"] = 4;
    writeInfoTree(owner, second);
    QMap<QString, QVariant> back;
    readInfoTree(owner, back);
    EXPECT_EQ(back.value("Cube/Name"), QVariant("a"));
    EXPECT_EQ(back.value("Cube/Size"), QVariant(4));
}

} // namespace
