/*
 * Checks the tab-separated companion that keeps per-image values beside a FITS file: its path, its
 * exact text, the types read back and its failures. The writer takes one map per image and makes a
 * column of each key; the reader is told how many images to expect and hands back the keys with
 * one list of values per key. Both derive the companion's path from the FITS path, so a test can
 * write through "run" and read through "run.fits". Hand-written files supply old headers and
 * broken shapes, and the fixture's failure count tells a logged refusal from a silent one.
 */
#include "FitsTestSupport.h"

#include "processor/cube/KFitsCubeFile.h"
#include "processor/cube/KFitsImageInfoCsv.h"

#include <QDir>
#include <QFile>

using fitstest::FitsTest;

namespace {

void writeText(const QString& file, const QByteArray& text)
{
    QFile out(file);
    // Without QIODevice::Text the line ends reach the disk as given, "\r\n" included. WriteOnly
    // also empties an existing file, which lets a loop reuse one name.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(text), text.size());
}

} // namespace

// Only the last extension goes, in any case, and only if it is .fits or .fts: "run.fts.fits" keeps
// its inner ".fts", and "run.h5" becomes "run.h5.csv".
TEST(FitsImageInfoCsvPath, CompanionReplacesTheFitsExtension)
{
    struct Case
    {
        const char* fits;
        const char* csv;
    };
    const Case cases[] = {
        {"/d/run.fits", "/d/run.csv"},     {"/d/run.FITS", "/d/run.csv"},     {"/d/run.fts", "/d/run.csv"},
        {"/d/run.Fts", "/d/run.csv"},      {"/d/run.fts.fits", "/d/run.fts.csv"}, {"/d/run", "/d/run.csv"},
        {"/d/a.b/run.h5", "/d/a.b/run.h5.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitsCompanionCsvPath(QString::fromLatin1(c.fits)), QString::fromLatin1(c.csv)) << c.fits;

    // The export's companion is that of the file it writes.
    EXPECT_EQ(fitsCompanionCsvPath(fitsExportFileName(QStringLiteral("/d/run"))), QStringLiteral("/d/run.csv"));
    EXPECT_EQ(fitsCompanionCsvPath(fitsExportFileName(QStringLiteral("/d/run.fits"))), QStringLiteral("/d/run.csv"));
    // Given directly, "/d/run.fts" would lead to "/d/run.csv"; that ".fts" survives here shows
    // that the export name gains an ending after it.
    EXPECT_EQ(fitsCompanionCsvPath(fitsExportFileName(QStringLiteral("/d/run.fts"))),
              QStringLiteral("/d/run.fts.csv"));
}

TEST_F(FitsTest, CsvExactTextAndTypedReadBack)
{
    QList<QMap<QString, QVariant>> maps;
    const double wavelengths[] = {500.0, 510.0, 520.5};
    for (double w : wavelengths)
        maps.append({{QStringLiteral("Wavelength"), w}, {QStringLiteral("GratingID"), 1}});
    ASSERT_EQ(writeFitsImageInfoCsv(path(QStringLiteral("run")), maps), 0);
    // Columns follow the maps' sorted keys, not the order of insertion, so GratingID comes first.
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("run.csv"))),
              QByteArray("GratingID\tWavelength\n1\t500\n1\t510\n1\t520.5\n"));

    QStringList keys;
    QList<QVariantList> values;
    ASSERT_EQ(readFitsImageInfoCsv(path(QStringLiteral("run.fits")), 3, keys, values), 0);
    EXPECT_EQ(keys, (QStringList{"GratingID", "Wavelength"}));
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0), (QVariantList{1, 1, 1}));
    // QVariant compares an int and a double by value, so the lists above would match with either
    // type; the type needs its own check.
    EXPECT_EQ(values.at(0).at(0).userType(), QMetaType::Int);
    EXPECT_EQ(values.at(1), (QVariantList{500.0, 510.0, 520.5}));
    EXPECT_EQ(values.at(1).at(0).userType(), QMetaType::Double);
    EXPECT_EQ(failureCount(), 0);
}

TEST_F(FitsTest, CsvMissingCellsSeparatorsAndUntypedColumns)
{
    const QList<QMap<QString, QVariant>> maps{
        {{QStringLiteral("Note"), QStringLiteral("a\tb")}, {QStringLiteral("Step"), 2}},
        {{QStringLiteral("Note"), QStringLiteral("line1\nline2\r")}, {QStringLiteral("Step"), 2.5}},
        {{QStringLiteral("Step"), 4}},
    };
    ASSERT_EQ(writeFitsImageInfoCsv(path(QStringLiteral("m.fits")), maps), 0);
    // Tabs and line ends inside a text would break the table, so each becomes one blank; the third
    // image has no Note, so its row starts with an empty cell.
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("m.csv"))),
              QByteArray("Note\tStep\na b\t2\nline1 line2 \t2.5\n\t4\n"));

    QStringList keys;
    QList<QVariantList> values;
    ASSERT_EQ(readFitsImageInfoCsv(path(QStringLiteral("m.fits")), 3, keys, values), 0);
    EXPECT_EQ(keys, (QStringList{"Note", "Step"}));
    // An empty cell turns an untyped column into texts; numbers with a fraction into doubles.
    EXPECT_EQ(values.at(0), (QVariantList{QStringLiteral("a b"), QStringLiteral("line1 line2 "), QString()}));
    // One cell with a fraction, 2.5, makes doubles of the whole column, the integers 2 and 4
    // included.
    EXPECT_EQ(values.at(1), (QVariantList{2.0, 2.5, 4.0}));
    EXPECT_EQ(values.at(1).at(0).userType(), QMetaType::Double);
}

TEST_F(FitsTest, CsvWithoutValuesWritesNothingAndRemovesAStaleCompanion)
{
    const QString stale = path(QStringLiteral("run.csv"));
    writeText(stale, "Wavelength\n1\n");
    // Two images without values give no column at all: that is a success, and the old companion
    // goes, as its row would otherwise pass for this cube's.
    ASSERT_EQ(writeFitsImageInfoCsv(path(QStringLiteral("run")), {{}, {}}), 0);
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_EQ(folderEntries(), QStringList());
}

TEST_F(FitsTest, CsvFirstVersionHeadersCommentsAndLineEnds)
{
    writeText(path(QStringLiteral("v1.csv")),
              "# written by hand\r\n"
              "BraggAngle\tBraggPeriod\tExposureTime\tWavelength\r\n"
              "\r\n"
              "  // a comment after spaces\n"
              "10.5\t2\t0.1\t500\r\n"
              "#\n"
              "11\tx\t0.2\t501.25\n");
    QStringList keys;
    QList<QVariantList> values;
    // Of the seven lines, four are blank or comments and one is the header, which leaves the two
    // rows asked for.
    ASSERT_EQ(readFitsImageInfoCsv(path(QStringLiteral("v1.fits")), 2, keys, values), 0);
    EXPECT_EQ(keys, (QStringList{"Angle", "GratingID", "TimeExposure", "Wavelength"}));
    EXPECT_EQ(values.at(0), (QVariantList{10.5, 11.0}));
    // The renamed BraggPeriod column stays an integer one despite the "x", where an untyped column
    // would turn into texts.
    EXPECT_EQ(values.at(1), (QVariantList{2, 0})); // a cell that is no integer gives 0
    EXPECT_EQ(values.at(2), (QVariantList{0.1, 0.2}));
    EXPECT_EQ(values.at(3), (QVariantList{500.0, 501.25}));
}

TEST_F(FitsTest, CsvOfTheWrongShapeIsRejected)
{
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    // Every text is read for two images, so each column must have exactly two cells.
    const Case cases[] = {
        {"second column short", "A\tB\n1\t2\n3\n"},
        {"single column short", "A\n1\n"},
        {"every column short", "A\tB\n\t\n"},
        {"first column long", "A\tB\n1\t2\n3\t4\n5\n"},
        {"too many rows", "A\tB\n1\t2\n3\t4\n5\t6\n"},
        {"a long row", "A\tB\n1\t2\t3\n4\t5\n"},
        {"a huge line", "A\tB\n" + QByteArray(2 << 20, '\t') + "\n4\t5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(path(QStringLiteral("bad.csv")), c.text);
        // Filled beforehand to show that a refused file leaves the caller's keys untouched.
        QStringList keys{QStringLiteral("kept")};
        QList<QVariantList> values;
        // The count runs on through the loop, so each case is measured from its own start: one
        // refusal, one logged failure.
        const int before = failureCount();
        const KError result = readFitsImageInfoCsv(path(QStringLiteral("bad.fits")), 2, keys, values);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(keys, QStringList{QStringLiteral("kept")});
        EXPECT_TRUE(values.isEmpty());
        EXPECT_EQ(failureCount(), before + 1);
        EXPECT_TRUE(logContains(QStringLiteral("Csv file (%1) is corrupt.").arg(path(QStringLiteral("bad.csv")))));
    }
}

TEST_F(FitsTest, CsvMissingIsSilentUnwritableIsLogged)
{
    QStringList keys;
    QList<QVariantList> values;
    EXPECT_EQ(readFitsImageInfoCsv(path(QStringLiteral("none.fits")), 1, keys, values), -1);
    EXPECT_EQ(failureCount(), 0);

    // A folder in the companion's place cannot be replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("run.csv")));
    const QList<QMap<QString, QVariant>> maps{{{QStringLiteral("Wavelength"), 1.0}}};
    EXPECT_EQ(writeFitsImageInfoCsv(path(QStringLiteral("run")), maps), -1);
    EXPECT_TRUE(logContains(
        QStringLiteral("Cannot export: cannot open csv (%1) file for writing.").arg(path(QStringLiteral("run.csv")))));
    // The failed export must leave the folder where it was.
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("run.csv"))).isDir());
}
