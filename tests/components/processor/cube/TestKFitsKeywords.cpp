/*
 * Checks how cube metadata becomes FITS header cards and comes back. The first tests take the
 * steps alone: cleaning text for the library, formatting a value, translating a keyword into a
 * metadata entry, and warning about matrices. The FitsHeader fixture then joins them on real
 * files: it creates an image, writes the entries, closes the file and only then restores the case
 * of the names. The result is read twice, as raw cards from the bytes and as a map through the
 * library, so that both the stored form and the round trip are held fixed.
 */
#include "FitsTestSupport.h"

#include "processor/cube/KFitsKeywords.h"
#include "processor/cube/KFitsLibrary.h"

#include <QFile>
#include <QRegularExpression>

#include <cstring>

using fitstest::FitsTest;

namespace {

QVariantList ints(std::initializer_list<int> values)
{
    QVariantList list;
    for (int v : values)
        list.append(v);
    return list;
}

QVariantList doubles(std::initializer_list<double> values)
{
    QVariantList list;
    for (double v : values)
        list.append(v);
    return list;
}

} // namespace

// The text passes through Latin-1, one byte for each UTF-16 unit: "é" gives a single "_" although
// its UTF-8 form has two bytes, and a character beyond Latin-1 gives "?" for each unit. Only 0x20
// to 0x7e stay as they are.
TEST(FitsKeywords, LibraryTextIsPrintableAsciiCutAt4095Bytes)
{
    struct Case
    {
        QString text;
        QByteArray expected;
    };
    const Case cases[] = {
        {QStringLiteral("Camera/Binning"), "Camera/Binning"},
        {QString::fromUtf8("Temp \xc3\xa9t\xc3\xa9 20\xc2\xb0"), "Temp _t_ 20_"}, // Latin-1 letters, degree sign
        {QStringLiteral("a\tb\nc\x7f"), "a_b_c_"},
        {QString::fromUtf8("1\xe2\x82\xac"), "1?"},            // outside Latin-1: its Latin-1 form is '?'
        {QString::fromUtf8("\xf0\x9f\x98\x80x"), "??x"},       // a surrogate pair: two characters
        {QString::fromUtf8("\xc3\xbf~ "), "_~ "},                // 0xFF is Latin-1 but not printable
        {QString(), ""},
    };
    for (const Case& c : cases) {
        char buffer[fitsTextSize];
        toFitsText(c.text, buffer);
        EXPECT_EQ(QByteArray(buffer), c.expected) << c.text.toStdString();
    }

    char buffer[fitsTextSize];
    // Filling the buffer first proves that the final zero is written by the call and was not there
    // by chance. Of the 5000 characters 4095 stay, and the terminator takes the next byte.
    std::memset(buffer, 'x', sizeof buffer);
    toFitsText(QString(5000, QLatin1Char('a')), buffer);
    EXPECT_EQ(std::strlen(buffer), 4095u);
    EXPECT_EQ(buffer[4095], '\0');
}

TEST(FitsKeywords, ValueTextOfEveryKind)
{
    struct Case
    {
        QVariant value;
        QString expected;
    };
    // List items are joined by ", " and a nested list is left out, so {1, {2, 3}, 4} gives "1, 4"
    // and a matrix has nothing left. Whatever has no text gives one blank, not an empty string. A
    // whole double loses its fraction, 10.0 becoming "10", and so reads back as an integer.
    const Case cases[] = {
        {ints({2, 2}), "2, 2"},
        {doubles({0.5, 2.0}), "0.5, 2"},
        {QVariantList{1, QVariantList{2, 3}, 4}, "1, 4"},
        {QVariantList{doubles({1.0, 2.0}), doubles({3.0, 4.0})}, " "}, // a matrix
        {QVariantList(), " "},
        {QString(), " "},
        {QStringLiteral("run 1"), "run 1"},
        {0.25, "0.25"},
        {10.0, "10"},
        {-7, "-7"},
        {true, "true"},
        {QStringList{QStringLiteral("one")}, "one"},
        {QVariant(), " "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitsValueText(c.value), c.expected) << c.expected.toStdString();
}

TEST(FitsKeywords, VocabularyAndFallbacks)
{
    struct Case
    {
        const char* name;
        const char* value;
        const char* key; // nullptr: nothing stored
        QVariant expected;
    };
    // The first-version names have fixed types and strict forms: EXP_TIME is a double even for
    // "none", which gives 0; CCD_SIZE needs blanks around its "x"; ROISTART takes exactly two
    // numbers. An unknown name without "/" goes under UserDefined/ with its text unparsed. For a
    // name with "/" the value decides: a comma makes a list, of integers if all items are, else of
    // doubles, so "a, b" gives two zeros; without a comma "10" is an int, "0.25" a double and
    // "true" stays text.
    const Case cases[] = {
        // First-version keywords.
        {"CUBENAME", "run 7", "Cube/Name", QStringLiteral("run 7")},
        {"EXP_TIME", "0.5", "Cube/ExposureTime", 0.5},
        {"EXP_TIME", "none", "Cube/ExposureTime", 0.0},
        {"CCD_SIZE", "1024 x 1024", "Camera/CaptorSize", ints({1024, 1024})},
        {"CCD_SIZE", "1024x1024", nullptr, QVariant()},
        {"ROISTART", "0, 0", "Camera/RoiStart", ints({0, 0})},
        {"ROISTART", "0, 0, 5", nullptr, QVariant()},
        {"ROI_BIN", "1 x 1", "Camera/Binning", ints({1, 1})},
        {"BITDEPTH", "12", "Camera/BitDepth", 12},
        {"author", "Ann", "Cube/Author", QStringLiteral("Ann")},
        {"CUBETYPE", "raw", "Cube/Type", QStringLiteral("raw")},
        {"LMBDAMIN", "400.5", "Cube/LowerWavelength", 400.5},
        {"CORVANE", "2.9.0", "System/SoftwareVersion", QStringLiteral("2.9.0")},
        {"CAM_COOL", "on", "UserDefined/CAM_COOL", QStringLiteral("on")},
        // Ignored.
        {"BITPIX", "16", nullptr, QVariant()},
        {"NAXIS3", "4", nullptr, QVariant()},
        {"SIMPLE", "T", nullptr, QVariant()},
        {"COMMENT   FITS (Flexible Image Transport System)", "", nullptr, QVariant()},
        {"ISRELVAL", "true", nullptr, QVariant()},
        // Names without "/".
        {"LONGKEY", "some text", "UserDefined/LONGKEY", QStringLiteral("some text")},
        // Names with "/": parsed values.
        {"Camera/Binning", "2, 2", "Camera/Binning", ints({2, 2})},
        {"Camera/XAxis/Coefs", "0.5, 2", "Camera/XAxis/Coefs", doubles({0.5, 2.0})},
        {"Cube/ExposureTime", "0.25", "Cube/ExposureTime", 0.25},
        {"Cube/ExposureTime", "10", "Cube/ExposureTime", 10},
        {"Cube/Note", "a, b", "Cube/Note", doubles({0.0, 0.0})},
        {"Cube/Flag", "true", "Cube/Flag", QStringLiteral("true")},
        {"Cube/Blank", " ", "Cube/Blank", QStringLiteral(" ")},
    };
    for (const Case& c : cases) {
        // A new map for each case, so that its size shows the keyword stored one entry and nothing
        // beside it.
        QMap<QString, QVariant> map;
        importFitsKeyword(QString::fromLatin1(c.name), QString::fromLatin1(c.value), map);
        SCOPED_TRACE(c.name);
        if (!c.key) {
            EXPECT_TRUE(map.isEmpty());
            continue;
        }
        ASSERT_EQ(map.size(), 1);
        ASSERT_TRUE(map.contains(QString::fromLatin1(c.key)));
        const QVariant value = map.value(QString::fromLatin1(c.key));
        EXPECT_EQ(value, c.expected);
        // The comparison above takes 10 and 10.0 for equal; this tells an int from a double.
        EXPECT_EQ(value.userType(), c.expected.userType());
    }
}

TEST(FitsKeywords, AStoredEntryReplacesTheOldValue)
{
    QMap<QString, QVariant> map{{QStringLiteral("Cube/Name"), QStringLiteral("from file name")}};
    // The header wins over a value already in the map.
    importFitsKeyword(QStringLiteral("CUBENAME"), QStringLiteral("from header"), map);
    EXPECT_EQ(map.value(QStringLiteral("Cube/Name")).toString(), QStringLiteral("from header"));
}

TEST(FitsKeywords, MatrixCheckNamesTheFirstMatrixOfAFitsExportOnly)
{
    KcCubeT<float> cube;
    const QVariantList matrix{doubles({1.0, 2.0}), doubles({3.0, 4.0})};
    cube.setInfoValue(QStringLiteral("Calib/B"), matrix);
    // B is set before A, yet the message below names A: the search follows the sorted keys.
    // Calib/0 sorts before both but is a flat list, so it is passed over.
    cube.setInfoValue(QStringLiteral("Calib/A"), matrix);
    cube.setInfoValue(QStringLiteral("Calib/0"), doubles({1.0, 2.0}));

    QString message;
    EXPECT_EQ(checkFitsMetaInfo(cube, 0, message), 0);
    EXPECT_TRUE(message.isEmpty());
    // The result stays 0 although there is a message: a matrix brings a warning and does not stop
    // the export.
    EXPECT_EQ(checkFitsMetaInfo(cube, 6, message), 0);
    EXPECT_EQ(message, QStringLiteral("FITS file cannot store matrix-type meta info (Calib/A).\n\nThey will be ignored."));

    KcCubeT<float> plain;
    plain.setInfoValue(QStringLiteral("Calib/0"), doubles({1.0, 2.0}));
    QString none;
    EXPECT_EQ(checkFitsMetaInfo(plain, 7, none), 0);
    EXPECT_TRUE(none.isEmpty());
}

// Header written and read back through the library, the cards checked as stored.
class FitsHeader : public FitsTest
{
protected:
    // Writes map into a new one-pixel FITS file at file and restores the names' case.
    void writeHeader(const QString& file, const QMap<QString, QVariant>& map)
    {
        fitsfile* fptr = nullptr;
        // One status serves all the library calls: once it holds an error, later calls do nothing
        // and return it, so the first failure is the one reported.
        int status = 0;
        ASSERT_EQ(createFitsFile(&fptr, QFile::encodeName(file), &status), 0);
        long axes[2] = {1, 1};
        // The image comes before the metadata, as keywords need a header to go into.
        ASSERT_EQ(ffcrim(fptr, SHORT_IMG, 2, axes, &status), 0);
        // Filled while the entries are written and used once the file is closed:
        // restoreFitsKeywordCase works on the file by its path, so the library must have flushed
        // its buffers and let go of it first.
        QVector<KFitsNameFix> fixes;
        EXPECT_EQ(writeFitsMetaInfo(fptr, map, &fixes), 0);
        short pixel = 0;
        ASSERT_EQ(ffppr(fptr, TSHORT, 1, 1, &pixel, &status), 0);
        ASSERT_EQ(ffclos(fptr, &status), 0);
        EXPECT_EQ(restoreFitsKeywordCase(file, fixes), 0);
    }
    QStringList cards(const QString& file)
    {
        QStringList out;
        const QByteArray bytes = testsupport::readFile(file);
        // A header has no line ends: it is a run of 80-byte cards padded with blanks. Stopping at
        // END keeps the padding and the pixels after it from being taken for cards.
        for (int i = 0; i + 80 <= bytes.size(); i += 80) {
            const QString card = QString::fromLatin1(bytes.mid(i, 80)).trimmed();
            out.append(card);
            if (card == QLatin1String("END"))
                break;
        }
        return out;
    }
    QMap<QString, QVariant> readHeader(const QString& file)
    {
        fitsfile* fptr = nullptr;
        int status = 0;
        QMap<QString, QVariant> map;
        // EXPECT, not ASSERT, which cannot be used in a function that returns a value; hence the
        // explicit return when no file was opened.
        EXPECT_EQ(openFitsFile(&fptr, QFile::encodeName(file), READONLY, &status), 0);
        if (!fptr)
            return map;
        EXPECT_EQ(readFitsMetaInfo(fptr, map), 0);
        ffclos(fptr, &status);
        return map;
    }
};

TEST_F(FitsHeader, CardsKeepKeyCaseAndOrderAndReadBack)
{
    // At 304 characters this cannot fit one 80-byte card, so the library must spread it over
    // CONTINUE cards and join them again on reading.
    const QString longText = QString(300, QLatin1Char('w')) + QStringLiteral(" end");
    const QMap<QString, QVariant> map{
        {QStringLiteral("Cube/Name"), QStringLiteral("run")},
        {QStringLiteral("Camera/Binning"), ints({2, 2})},
        {QStringLiteral("Cube/ExposureTime"), 0.25},
        {QStringLiteral("Cube/Frames"), 10.0},
        {QStringLiteral("Cube/Description"), longText},
        {QStringLiteral("Cube/Empty"), QString()},
        {QStringLiteral("Calib/M"), QVariantList{doubles({1.0, 2.0})}},
        {QString::fromUtf8("Cube/Temp\xc2\xb0"), 20},
        {QStringLiteral("Gain"), 3},
        {QStringLiteral("Bad=Key"), 1},
    };
    const QString file = path(QStringLiteral("header.fits"));
    writeHeader(file, map);

    const QStringList all = cards(file);
    // The old-style CUBENAME card is written ahead of the entries, so it marks where they begin,
    // after the cards the library itself put in for the image.
    const int first = all.indexOf(QRegularExpression(QStringLiteral("^CUBENAME=.*")));
    ASSERT_GE(first, 0);
    // FITS pads a short string value to eight characters inside the quotes, so "run" is followed
    // by five blanks.
    EXPECT_EQ(all.at(first), QStringLiteral("CUBENAME= 'run     '           / Obsolete, for Corvane V1 compatibility"));
    // One keyword per entry, in key order ("Bad=Key" refused by the library), names as given.
    QStringList names;
    // A CONTINUE card carries on the value before it and is no entry of its own, so the long
    // description counts once.
    for (int i = first + 1; i < all.size() && all.at(i) != QLatin1String("END"); ++i) {
        if (!all.at(i).startsWith(QLatin1String("CONTINUE")))
            names.append(all.at(i).section(QLatin1Char('='), 0, 0).trimmed());
    }
    // Names with "/" get their case back, while the plain Gain stays upper case as the library
    // stores it. The degree sign has become "_".
    EXPECT_EQ(names, (QStringList{"HIERARCH Calib/M", "HIERARCH Camera/Binning", "HIERARCH Cube/Description",
                                  "HIERARCH Cube/Empty", "HIERARCH Cube/ExposureTime", "HIERARCH Cube/Frames",
                                  "HIERARCH Cube/Name", "HIERARCH Cube/Temp_", "GAIN"}));
    EXPECT_TRUE(all.contains(QStringLiteral("HIERARCH Camera/Binning = '2, 2    '")));
    // A refused name is logged and skipped; the entries after it are still written, and
    // writeFitsMetaInfo returned 0.
    EXPECT_TRUE(logContains(QStringLiteral("The meta info Bad=Key cannot be stored in a FITS header")));

    const QMap<QString, QVariant> back = readHeader(file);
    // What the trip changes: 10.0 was written as "10" and returns as an int, the matrix returns as
    // an empty text, and Gain comes back under UserDefined/ as the text "3". CUBENAME and
    // Cube/Name meet in one entry.
    const QMap<QString, QVariant> expected{
        {QStringLiteral("Cube/Name"), QStringLiteral("run")},
        {QStringLiteral("Camera/Binning"), ints({2, 2})},
        {QStringLiteral("Cube/ExposureTime"), 0.25},
        {QStringLiteral("Cube/Frames"), 10},
        {QStringLiteral("Cube/Description"), longText},
        // The library drops the trailing blanks of the " " written for these.
        {QStringLiteral("Cube/Empty"), QString()},
        {QStringLiteral("Calib/M"), QString()},
        {QStringLiteral("Cube/Temp_"), 20},
        {QStringLiteral("UserDefined/GAIN"), QStringLiteral("3")},
    };
    EXPECT_EQ(back, expected);
    // Checked apart from the map, whose comparison would accept 10.0 for 10 as well.
    EXPECT_EQ(back.value(QStringLiteral("Cube/Frames")).userType(), QMetaType::Int);
    EXPECT_EQ(back.value(QStringLiteral("Cube/ExposureTime")).userType(), QMetaType::Double);
}

TEST_F(FitsHeader, FirstVersionHeaderIsTranslated)
{
    // A header as the first program version wrote it, made with the library directly.
    const QString file = path(QStringLiteral("v1.fits"));
    fitsfile* fptr = nullptr;
    int status = 0;
    ASSERT_EQ(createFitsFile(&fptr, QFile::encodeName(file), &status), 0);
    long axes[3] = {1, 1, 1};
    // An unsigned 16-bit image makes the library add its scaling cards, BSCALE and BZERO, to the
    // structural ones; the exact comparison at the end shows that none of them reaches the
    // metadata.
    ASSERT_EQ(ffcrim(fptr, USHORT_IMG, 3, axes, &status), 0);
    const char* const keywords[][2] = {{"CUBENAME", "old run"}, {"EXP_TIME", "0.5"}, {"CCD_SIZE", "1024 x 1024"},
                                       {"ROISTART", "0, 0"},    {"ROI_BIN", "1 x 1"}, {"DEVICE", "SN42"}};
    for (const auto& keyword : keywords)
        ASSERT_EQ(ffpkls(fptr, keyword[0], keyword[1], "", &status), 0);
    double exposure = 0.5;
    // Written as a number, without quotes, unlike the text keywords above: the reader has to take
    // both kinds of card.
    ASSERT_EQ(ffpky(fptr, TDOUBLE, "LMBDASTP", &exposure, "", &status), 0);
    unsigned short pixel = 1;
    ASSERT_EQ(ffppr(fptr, TUSHORT, 1, 1, &pixel, &status), 0);
    ASSERT_EQ(ffclos(fptr, &status), 0);

    // Seven keywords, seven entries: DEVICE becomes System/SN and LMBDASTP becomes
    // Cube/WavelengthStep, two names the vocabulary test does not cover.
    const QMap<QString, QVariant> expected{
        {QStringLiteral("Cube/Name"), QStringLiteral("old run")},
        {QStringLiteral("Cube/ExposureTime"), 0.5},
        {QStringLiteral("Camera/CaptorSize"), ints({1024, 1024})},
        {QStringLiteral("Camera/RoiStart"), ints({0, 0})},
        {QStringLiteral("Camera/Binning"), ints({1, 1})},
        {QStringLiteral("System/SN"), QStringLiteral("SN42")},
        {QStringLiteral("Cube/WavelengthStep"), 0.5},
    };
    EXPECT_EQ(readHeader(file), expected);
}
