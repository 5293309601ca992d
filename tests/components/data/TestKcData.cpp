/*
 * Checks a data object derived from KcData in three areas: how a file path is split and later told
 * apart from a display name, how the info map is copied, merged and trimmed, and how processing
 * steps are numbered inside that map. Results are read back through the getters or straight from
 * getInfoMap(), so the exact key texts are part of what is tested. DataTestLog collects failure
 * lines for the one test that expects a message.
 */
#include "data/KcData.h"

#include "DataTestLog.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// The smallest concrete data object: KcData itself is abstract.
class PlainData : public KcData
{
public:
    // Returns a new heap object made by the copy constructor; the caller owns it.
    PlainData* clone() const override { return new PlainData(*this); }
    int getDataType() const override { return 4; }
};

TEST(KcDataTest, SetFilePathSplitsFolderNameAndExtension)
{
    struct Case {
        QString filePath;
        QString path, name, extension, fileName;
    };
    // currentPath() ends with a slash only at the root folder, so one is added just when missing;
    // otherwise the expected path for "rel/x.h5" would hold a double slash there.
    const QString cwd = QDir::currentPath() + (QDir::currentPath().endsWith('/') ? "" : "/");
    // The split is at the last dot: "run.01.h5" gives "run.01" and "h5". Without a dot the
    // extension is empty and the file name gets no trailing dot. The folder keeps its final slash,
    // and a relative path is made absolute.
    const Case cases[] = {
        {"/data/cube.h5", "/data/", "cube", "h5", "cube.h5"},
        {"/data/run.01.h5", "/data/", "run.01", "h5", "run.01.h5"},
        {"/data/noext", "/data/", "noext", "", "noext"},
        {"/cube.fits", "/", "cube", "fits", "cube.fits"},
        {"rel/x.h5", cwd + "rel/", "x", "h5", "x.h5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filePath.toStdString());
        PlainData d;
        d.setFilePath(c.filePath);
        EXPECT_EQ(d.getPath(), c.path);
        EXPECT_EQ(d.getName(), c.name);
        EXPECT_EQ(d.getExtension(), c.extension);
        EXPECT_EQ(d.getFileName(), c.fileName);
        EXPECT_EQ(d.getFullPath(), c.path + c.fileName);
    }
}

// A name made unique for display does not move the data to another file; written back to its
// own file, the data keeps that name, and written elsewhere it takes the new file's name.
TEST(KcDataTest, NewNameKeepsTheFileTheDataCameFrom)
{
    PlainData d;
    d.setName("scan");
    EXPECT_EQ(d.getFilePath(), "scan"); // no file yet: the name stands for it
    d.setFilePath("/out/norm.h5");
    // From here two paths exist: getFilePath() stays with the file that was set, while
    // getFullPath() is built from the folder, the new name and the extension.
    d.setName("norm(1)");
    EXPECT_EQ(d.getFilePath(), "/out/norm.h5");
    EXPECT_EQ(d.getFullPath(), "/out/norm(1).h5");
    EXPECT_EQ(d.getFileName(), "norm(1).h5");
    // The copy must carry the remembered file too, not only the name "norm(1)".
    PlainData copy(d);
    EXPECT_EQ(copy.getFilePath(), "/out/norm.h5");

    // Same path as the remembered one, so the display name survives; the different path set
    // further down replaces name, extension and remembered file together.
    d.setFilePath("/out/norm.h5");
    EXPECT_EQ(d.getName(), "norm(1)");
    EXPECT_EQ(d.getFilePath(), "/out/norm.h5");
    d.setFilePath("/out/other.fits");
    EXPECT_EQ(d.getName(), "other");
    EXPECT_EQ(d.getFilePath(), "/out/other.fits");
    EXPECT_EQ(d.getFullPath(), "/out/other.fits");
}

TEST(KcDataTest, CopySharesTextsAndMapButStaysIndependent)
{
    PlainData a;
    a.setFilePath("/data/a.h5");
    a.setInfoString("Cube/Name", "first");
    PlainData b(a);
    EXPECT_EQ(b.getFullPath(), "/data/a.h5");
    // QMap shares its data between copies until one of them is written, so this write must detach
    // b and leave "first" in a.
    b.setInfoString("Cube/Name", "second");
    QString name;
    ASSERT_EQ(a.getInfoString("Cube/Name", name), 0);
    EXPECT_EQ(name, "first");
}

TEST(KcDataTest, MergeOverwritesGivenKeysAndKeepsOthers)
{
    PlainData d;
    d.setInfoInt("A", 1);
    d.setInfoInt("B", 2);
    // B changes from 2 to 20, C is new, and A, which is not in the argument, stays at 1.
    d.mergeInfo({{"B", 20}, {"C", 30}});
    EXPECT_EQ(d.getInfoMap(), (QMap<QString, QVariant>{{"A", 1}, {"B", 20}, {"C", 30}}));
    d.removeInfo("A");
    // Removing a key that does not exist leaves the map as it is.
    d.removeInfo("absent");
    EXPECT_EQ(d.getInfoMap().keys(), (QStringList{"B", "C"}));
}

TEST(KcDataTest, CopyInfoReplacesTheWholeMap)
{
    PlainData a, b;
    a.setInfoInt("A", 1);
    b.setInfoInt("B", 2);
    // Key B must be gone afterwards; a merge would leave both A and B.
    b.copyInfo(a);
    EXPECT_EQ(b.getInfoMap(), a.getInfoMap());
}

// GoogleTest builds a new fixture for each test, so numbering starts again from index 000 every
// time.
class KcDataProcessingTest : public ::testing::Test
{
protected:
    PlainData data;
};

TEST_F(KcDataProcessingTest, IndicesArePaddedToThreeDigitsThenWritten)
{
    struct Case {
        int entries; // entries added before looking at the last one
        const char* lastKey;
    };
    // The last index is entries minus one, so 101 entries end at 100. Three digits are a minimum
    // width, not a limit: entry 1001 is written as 1000.
    const Case cases[] = {{1, "Processings/000/Name"}, {2, "Processings/001/Name"}, {11, "Processings/010/Name"},
                          {100, "Processings/099/Name"}, {101, "Processings/100/Name"},
                          {1000, "Processings/999/Name"}, {1001, "Processings/1000/Name"}};
    // Carried over from case to case, which is why the cases must be listed with rising entry
    // counts.
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastKey);
        while (added < c.entries) {
            // Checked before each addition, so the key can only have come from the last one.
            EXPECT_FALSE(data.getInfoMap().contains(c.lastKey));
            data.addProcessingName("Rotate");
            ++added;
        }
        QString name;
        EXPECT_EQ(data.getInfoString(c.lastKey, name, true), 0);
        EXPECT_EQ(name, "Rotate");
    }
    // One key per added name: nothing else was written and no index was used twice.
    EXPECT_EQ(data.getInfoMap().size(), 1001);
}

TEST_F(KcDataProcessingTest, ParametersGoBesideTheNameAndGapsAreFilled)
{
    data.addProcessing("Rotate", {{"Angle", 90.0}, {"Axis", "Z"}});
    data.addProcessingName("Flip");
    data.addProcessingName("Crop");
    EXPECT_EQ(data.getInfoMap().value("Processings/000/Angle"), QVariant(90.0));
    EXPECT_EQ(data.getInfoMap().value("Processings/000/Axis"), QVariant("Z"));
    // Only the name marks an index as taken, so removing it frees 001 while "Crop" stays at 002.
    data.removeInfo("Processings/001/Name");
    // Takes the lowest free index, 001, instead of appending at 003; the parameters go under the
    // same index as the name.
    data.addProcessing("Smooth", {{"Width", 3}});
    EXPECT_EQ(data.getInfoMap().value("Processings/001/Name"), QVariant("Smooth"));
    EXPECT_EQ(data.getInfoMap().value("Processings/001/Width"), QVariant(3));
    EXPECT_EQ(data.getInfoMap().value("Processings/002/Name"), QVariant("Crop"));
}

TEST(KcDataTest, TypedAccessorsForwardToTheMap)
{
    DataTestLog log;
    PlainData d;
    d.setInfoIntVector("V", {1, 2, 3});
    d.setInfoDoubleMatrix("M", {{1.0, 2.0}, {3.0}});
    QVector<int> v;
    QVector<QVector<double>> m;
    EXPECT_EQ(d.getInfoIntVector("V", v), 0);
    EXPECT_EQ(v, (QVector<int>{1, 2, 3}));
    EXPECT_EQ(d.getInfoDoubleMatrix("M", m), 0);
    EXPECT_EQ(m, (QVector<QVector<double>>{{1.0, 2.0}, {3.0}}));
    double x = 5.0;
    EXPECT_EQ(d.getInfoDouble("absent", x), -2);
    EXPECT_EQ(x, 5.0);
    // The log covers the whole test, so this also shows that the four successful calls on V and M
    // reported nothing.
    EXPECT_EQ(log.takeFailures(), QStringList{"Info key: absent not found"});
}

} // namespace
