/*
 * Checks how flat-field files are written and read back: a run of gains, then offsets, then
 * bad-pixel indices, four little-endian bytes per value. Files come from exportFlatField or are
 * put together byte by byte in a temporary folder, and the import functions then read them for a
 * given pixel count. A test looks at the return code (0 for success, 1 for a refusal), the output
 * vectors or the lines caught by the log. The functions take the offset before the gain, although
 * the gain comes first in the file.
 */
#include "processor/KcFlatFieldFileHandler.h"

#include "components/processor/SpectraTestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>

#include <gtest/gtest.h>

namespace {

class FlatFieldFileTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    void writeRaw(const QString& file, const QByteArray& bytes)
    {
        QFile f(file);
        // A failed ASSERT leaves this helper, not the calling test, which then goes on to its
        // import.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static quint32 word(const QByteArray& bytes, int offset)
    {
        return qFromLittleEndian<quint32>(bytes.constData() + offset);
    }
    // Comparing bit patterns shows even a lost sign of zero or a rounded last digit; memcpy avoids
    // the aliasing rules a pointer cast would break.
    static quint32 bitsOf(float v)
    {
        quint32 b;
        std::memcpy(&b, &v, 4);
        return b;
    }

    QTemporaryDir dir;
    spectratest::LogCapture log;
};

TEST_F(FlatFieldFileTest, ExportWritesGainThenOffsetThenIndicesLittleEndian)
{
    const QVector<float> gain{1.5f, -2.0f, 0.25f, 3.0f};
    const QVector<float> offset{10.0f, -0.5f, 0.0f, 7.75f};
    const QVector<int> bad{0, 2, 2, 3};
    const QString file = path("ff.bin");
    ASSERT_EQ(exportFlatField(file, offset, gain, bad), 0);

    const QByteArray bytes = testsupport::readFile(file);
    // 4 pixels x 3 values x 4 bytes = 48. Checked with ASSERT because word() reads at offsets up
    // to 44 without a range check.
    ASSERT_EQ(bytes.size(), 48);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(word(bytes, 4 * i), bitsOf(gain[i])) << i;
        EXPECT_EQ(word(bytes, 16 + 4 * i), bitsOf(offset[i])) << i;
        EXPECT_EQ(qint32(word(bytes, 32 + 4 * i)), bad[i]) << i;
    }
    // The first gain, byte by byte: 1.5f is 0x3FC00000.
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("0000c03f"));
    EXPECT_TRUE(log.takeLines().isEmpty());
}

TEST_F(FlatFieldFileTest, RoundTripGivesTheSameVectors)
{
    const QVector<float> gain{1.5f, -2.0f, 0.25f, 3.0f};
    const QVector<float> offset{10.0f, -0.5f, 0.0f, 7.75f};
    // Index 2 stands twice and must come back twice, in place.
    const QVector<int> bad{0, 2, 2, 3};
    const QString file = path("ff.bin");
    ASSERT_EQ(exportFlatField(file, offset, gain, bad), 0);

    QVector<float> g, o;
    QVector<int> b;
    ASSERT_EQ(importFlatField(file, 4, o, g, b), 0);
    EXPECT_EQ(g, gain);
    EXPECT_EQ(o, offset);
    EXPECT_EQ(b, bad);
}

TEST_F(FlatFieldFileTest, ImportRefusesWrongSizesAndKeepsOutputs)
{
    const QString file = path("ff.bin");
    ASSERT_EQ(exportFlatField(file, {1, 2, 3, 4}, {1, 1, 1, 1}, {0, 1, 2, 3}), 0);
    // One-element markers: a refused import that had cleared or partly filled its outputs would
    // change them.
    QVector<float> g{9}, o{9};
    QVector<int> b{9};
    // 5 pixels would need 60 bytes, the file has 48.
    EXPECT_EQ(importFlatField(file, 5, o, g, b), 1);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Flat-field file size doesn't match camera detector size."});
    EXPECT_EQ(g, QVector<float>{9});
    EXPECT_EQ(o, QVector<float>{9});
    EXPECT_EQ(b, QVector<int>{9});

    // 50 bytes: 4 pixels and 2 ignored bytes.
    QByteArray bytes = testsupport::readFile(file);
    bytes.append("xy");
    writeRaw(path("tail.bin"), bytes);
    EXPECT_EQ(importFlatField(path("tail.bin"), 4, o, g, b), 0);
    EXPECT_EQ(b, (QVector<int>{0, 1, 2, 3}));
}

TEST_F(FlatFieldFileTest, ImportRefusesIndicesOutsideTheDetector)
{
    // Below the range, the first index past 4 pixels, and a value whose product with 4 bytes is
    // 2^32 and no longer fits 32 bits.
    for (int badIndex : {-1, 4, 1 << 30}) {
        const QString file = path(QString("bad%1.bin").arg(badIndex));
        // The export accepts these indices, so the range check under test is the import's.
        ASSERT_EQ(exportFlatField(file, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, badIndex, 2, 3}), 0);
        QVector<float> g, o;
        QVector<int> b;
        EXPECT_EQ(importFlatField(file, 4, o, g, b), 1) << badIndex;
        EXPECT_TRUE(g.isEmpty() && o.isEmpty() && b.isEmpty());
        const QStringList lines = log.takeLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains("bad-pixel index outside the camera detector")) << lines[0].toStdString();
    }
}

TEST_F(FlatFieldFileTest, EmptyFileWithNoPixelsImports)
{
    writeRaw(path("empty.bin"), QByteArray());
    // Filled beforehand, so that the import has to empty them: 0 pixels need 0 bytes, and the
    // empty file is a valid one.
    QVector<float> g{1}, o{1};
    QVector<int> b{1};
    EXPECT_EQ(importFlatField(path("empty.bin"), 0, o, g, b), 0);
    EXPECT_TRUE(g.isEmpty() && o.isEmpty() && b.isEmpty());
}

TEST_F(FlatFieldFileTest, ExportMismatchLogsTheThreeSizesAndWritesNothing)
{
    const QString file = path("mismatch.bin");
    EXPECT_EQ(exportFlatField(file, {1, 2, 3}, {1, 1, 1, 1}, {0, 1, 2, 3}), 1);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Mismatch size(s): Offset size: 3 Gain size: 4 BadPixel size: 4"});
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(FlatFieldFileTest, OpenFailuresAreLoggedAndExportKeepsTheOldFile)
{
    QVector<float> g, o;
    QVector<int> b;
    const QString missing = path("missing.bin");
    EXPECT_EQ(importFlatField(missing, 4, o, g, b), 1);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Failure to open \"" + missing + "\" for flat-field import."});
    QVector<KcFlatFieldCoefficient> fg, fo;
    EXPECT_EQ(importFactoryFlatField(missing, 4, fo, fg, b), 1);
    // takeLines() hands out what was logged since its last call, hence one line here and not two.
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Failed to open \"" + missing + "\" for flat-field import."});

    const QString target = path("no-such-folder/ff.bin");
    EXPECT_EQ(exportFlatField(target, {1}, {1}, {0}), 1);
    // The cause first, then the export's own message.
    EXPECT_EQ(log.takeLines(), (QStringList{"WRN Cannot save " + target + ": no temporary file in its folder: No such file or directory.",
                                            "WRN Failure to open \"" + target + "\" for flat-field export."}));
}

TEST_F(FlatFieldFileTest, FactoryLayoutReadsCoefficientPairsThenIndices)
{
    // 2 pixels: gain pairs (1,2) (3,4), offset pairs (5,6) (7,8), indices 1, 1; 3 trailing bytes.
    QByteArray bytes;
    auto put = [&bytes](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        bytes.append(b, 4);
    };
    for (float v : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f})
        put(bitsOf(v));
    put(1);
    put(1);
    bytes.append("abc");
    writeRaw(path("factory.bin"), bytes);

    QVector<KcFlatFieldCoefficient> gain, offset;
    QVector<int> bad;
    // 8 floats and 2 indices take 40 bytes, so the 43-byte file fits 2 pixels; 3 pixels would need
    // 60 and are refused below.
    ASSERT_EQ(importFactoryFlatField(path("factory.bin"), 2, offset, gain, bad), 0);
    ASSERT_EQ(gain.size(), 2);
    EXPECT_EQ(gain[1].slope, 3.f);
    EXPECT_EQ(gain[1].intercept, 4.f);
    EXPECT_EQ(offset[0].slope, 5.f);
    EXPECT_EQ(offset[1].intercept, 8.f);
    EXPECT_EQ(bad, (QVector<int>{1, 1}));

    EXPECT_EQ(importFactoryFlatField(path("factory.bin"), 3, offset, gain, bad), 1);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Flat-field file size doesn't match camera detector size."});
}

} // namespace
