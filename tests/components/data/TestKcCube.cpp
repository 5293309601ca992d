/*
 * Checks a cube of equally typed image planes through its public calls: building it, copying it,
 * reading and writing planes by index, and taking planes out. Most tests start from the same
 * three-plane cube and assert the numeric return code, the output argument and the lines that
 * reached the log. The log is shared state within a test: takeFailures hands over what has
 * gathered and empties it, so each check covers only the calls since the previous one. A smaller
 * typed test repeats the basics for four pixel types.
 */
#include "data/KcCube.h"

#include "DataTestLog.h"

#include <QScopedPointer>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Builds a plane from a flat, row by row pixel list; the height is the pixel count divided by the
// width, so six pixels at width 3 give 3 x 2. The division is integral: width must not be zero,
// and the count should be a multiple of it or the size will not cover the pixels.
template <typename T>
KcImageT<T> makeImage(std::initializer_list<T> pixels, int width, const QMap<QString, QVariant>& perImage = {})
{
    const QVector<T> data(pixels);
    return KcImageT<T>(data, KcImageInfo(QSize(width, data.size() / width), perImage));
}

// Gives the expected log content when several calls in a row fail with the same message; a count
// of zero gives an empty list.
QStringList repeated(int count, const QString& text)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(text);
    return list;
}

template <typename T>
class KcCubeTypedTest : public ::testing::Test
{
};

using PixelTypes = ::testing::Types<quint16, qint32, float, double>;
TYPED_TEST_SUITE(KcCubeTypedTest, PixelTypes);

// Runs once per entry in PixelTypes, with TypeParam as the pixel type. The values 1 and 2 are
// exact in all four types, so comparing the double read back with 2.0 needs no tolerance.
TYPED_TEST(KcCubeTypedTest, NewCubeIsEmptyNewUnlockedH5OfItsType)
{
    KcCubeT<TypeParam> cube;
    EXPECT_EQ(cube.getDataType(), KcImageT<TypeParam>().getDataType());
    EXPECT_EQ(cube.getFileState(), 2);
    EXPECT_FALSE(cube.isLocked());
    EXPECT_EQ(cube.getExtension(), "h5");
    EXPECT_EQ(cube.getImageCount(), 0);
    EXPECT_TRUE(cube.isEmpty());
    // Every pixel type accepts an image of its own type only.
    KcImageT<TypeParam> own = makeImage<TypeParam>({1, 2}, 2);
    EXPECT_EQ(cube.addImage(&own), 0);
    EXPECT_FALSE(cube.isEmpty());
    double out = 0;
    EXPECT_EQ(cube.getPixel(0, 1, 0, out), 0);
    EXPECT_EQ(out, 2.0);
}

// Gives each test a fresh cube of three 3 x 2 planes. Plane i starts with pixel value i, which
// tells the planes apart, and has wavelength 500 + 10 * i; only plane 1 has an exposure of its
// own.
class KcCubeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cube.setFilePath("/data/cube.h5");
        cube.setInfoDouble("Camera/ExposureTime", 0.2);
        cube.setInfoString("Cube/Name", "cube");
        for (int i = 0; i < 3; ++i) {
            QMap<QString, QVariant> perImage{{"Wavelength", 500.0 + 10 * i}};
            if (i == 1)
                perImage.insert("TimeExposure", 0.05);
            // The cast is required: i is not a constant, and narrowing an int inside a braced list
            // of quint16 does not compile.
            KcImageT<quint16> image = makeImage<quint16>({quint16(i), 1, 2, 3, 4, 5}, 3, perImage);
            // This key and the path below belong to the plane alone, so later tests can tell
            // whether a plane taken out carries the cube's metadata and path or kept its own.
            image.setInfoString("Stray", "dropped");
            image.setFilePath("/elsewhere/plane.h5");
            EXPECT_EQ(cube.appendImage(image), 0);
        }
    }

    // Declared before the cube, so it is constructed first and destroyed last, and exists for the
    // cube's whole lifetime.
    DataTestLog log;
    KcCubeT<quint16> cube;
};

TEST_F(KcCubeTest, CopiesSharePlanesButNotTheList)
{
    // State 0 differs from the 2 of a new cube, so finding 0 in a copy proves the state was
    // carried over. The lock, in contrast, is not inherited by either kind of copy.
    cube.setFileState(0);
    cube.setLocked(true);
    QScopedPointer<KcCubeT<quint16>> copy(cube.clone());
    EXPECT_EQ(copy->getInfoMap(), cube.getInfoMap());
    EXPECT_EQ(copy->getFullPath(), "/data/cube.h5");
    EXPECT_EQ(copy->getDataType(), 0);
    EXPECT_EQ(copy->getFileState(), 0);
    EXPECT_FALSE(copy->isLocked());
    KcCubeT<quint16> constructed(cube);
    EXPECT_FALSE(constructed.isLocked());
    EXPECT_EQ(constructed.getFileState(), 0);

    // Per-image changes through the copy are seen through the source: same plane objects.
    ASSERT_EQ(copy->setImageInfoDouble(2, "Angle", 45.0), 0);
    // setValue takes the pixel index first and the image index second, whereas getPixel takes the
    // image index first, then column and row. This writes pixel 0 of plane 1, which getPixel(1, 0,
    // 0) reads below.
    ASSERT_EQ(copy->setValue(0, 1, 99), 0);
    double angle = 0, pixel = 0;
    EXPECT_EQ(cube.getImageInfoDouble(2, "Angle", angle), 0);
    EXPECT_EQ(angle, 45.0);
    EXPECT_EQ(cube.getPixel(1, 0, 0, pixel), 0);
    EXPECT_EQ(pixel, 99.0);
    QVector<quint16> a, b;
    cube.getImageData(0, a);
    copy->getImageData(0, b);
    // Compares addresses, not contents: both cubes hand out the same pixel buffer. constData is
    // used because a non-const data call could detach the vector and make the addresses differ.
    EXPECT_EQ(a.constData(), b.constData());

    // Adding changes one list only.
    copy->appendImage(makeImage<quint16>({7}, 1));
    EXPECT_EQ(copy->getImageCount(), 4);
    EXPECT_EQ(cube.getImageCount(), 3);
    EXPECT_EQ(log.takeFailures(), QStringList());
}

TEST_F(KcCubeTest, AppendStoresAPrivateCopyWithoutDataLevelMetadata)
{
    KcImageT<quint16> image = makeImage<quint16>({10, 11}, 2, {{"Wavelength", 700.0}});
    image.setInfoString("Cube/Name", "image's own");
    ASSERT_EQ(cube.appendImage(image), 0);
    // Changing the source after the append must not reach the cube, which still gives 10, 11 and
    // 700.0 below.
    image.setValue(0, 0, 1000);
    image.setImageInfoDouble("Wavelength", 1.0);

    QVector<quint16> pixels;
    ASSERT_EQ(cube.getImageData(3, pixels), 0);
    EXPECT_EQ(pixels, (QVector<quint16>{10, 11}));
    double wavelength = 0;
    EXPECT_EQ(cube.getImageInfoDouble(3, "Wavelength", wavelength), 0);
    EXPECT_EQ(wavelength, 700.0);
    // The plane's own metadata was dropped: a plane taken out carries the cube's map only.
    KcImageT<quint16> out;
    ASSERT_EQ(cube.getImage(3, out), 0);
    EXPECT_EQ(out.getInfoMap().value("Cube/Name"), QVariant("cube"));
    EXPECT_FALSE(out.getInfoMap().contains("Stray"));
}

TEST_F(KcCubeTest, AddImageChecksThePixelType)
{
    KcImageT<qint32> other = makeImage<qint32>({1}, 1);
    EXPECT_EQ(cube.addImage(&other), -6);
    // A null pointer takes the same path as a wrong pixel type: code -6 and the same message,
    // hence two identical log lines.
    EXPECT_EQ(cube.addImage(nullptr), -6);
    EXPECT_EQ(cube.getImageCount(), 3);
    EXPECT_EQ(log.takeFailures(), repeated(2, "Incompatible type between cube and the image to add."));
    KcImageT<quint16> own = makeImage<quint16>({1}, 1);
    EXPECT_EQ(cube.addImage(&own), 0);
    EXPECT_EQ(cube.getImageCount(), 4);
}

TEST_F(KcCubeTest, IndexOutsideTheCubeGivesMinusFourAndChangesNothing)
{
    // 3 is the first index past the three planes and -1 the one just below the range, so both
    // bounds are tried.
    for (int index : {3, -1}) {
        SCOPED_TRACE(index);
        const QString message = QString("Image %1 not found").arg(index);
        QMap<QString, QVariant> map{{"keep", 1}};
        QSize size(-7, -7);
        double out = 42.0;
        QVector<quint16> pixels{5};
        KcImageT<quint16> image = makeImage<quint16>({8}, 1);
        // The braced initializers run in order, so all calls are finished before the first code is
        // checked. Each logs one line, and the count given to repeated below must change along
        // with this list.
        const KError codes[] = {
            cube.getImageInfoMap(index, map),
            cube.setImageInfoMap(index, {}),
            cube.getImageSize(index, size),
            cube.getPixel(index, 0, 0, out),
            cube.setImageInfoValue(index, "k", 1),
            cube.setImageInfoInt(index, "k", 1),
            cube.setImageInfoDouble(index, "k", 1.0),
            cube.setImageInfoString(index, "k", "v"),
            cube.getImage(index, image),
            cube.getImageData(index, pixels),
            cube.setValue(0, index, 1),
            cube.getImageInfoDouble(index, "Wavelength", out, false),
        };
        for (KError code : codes)
            EXPECT_EQ(code, -4);
        EXPECT_EQ(log.takeFailures(), repeated(12, message));
        EXPECT_EQ(map, (QMap<QString, QVariant>{{"keep", 1}}));
        EXPECT_EQ(size, QSize(-7, -7));
        // A bad image index leaves the output as it was, unlike a bad pixel position inside a
        // valid image, which sets it to 0.
        EXPECT_EQ(out, 42.0);
        EXPECT_EQ(pixels, QVector<quint16>{5});
        EXPECT_EQ(image.getDataAsDouble(), QVector<double>{8});

        // The typed getters are silent when quiet.
        QVariant v;
        QVector<int> iv;
        QVector<double> dv;
        int i = 0;
        QString s;
        EXPECT_EQ(cube.getImageInfoValue(index, "Wavelength", v, true), -4);
        EXPECT_EQ(cube.getImageInfoIntVector(index, "Wavelength", iv, true), -4);
        EXPECT_EQ(cube.getImageInfoDoubleVector(index, "Wavelength", dv, true), -4);
        EXPECT_EQ(cube.getImageInfoInt(index, "Wavelength", i, true), -4);
        EXPECT_EQ(cube.getImageInfoDouble(index, "Wavelength", out, true), -4);
        EXPECT_EQ(cube.getImageInfoString(index, "Wavelength", s, true), -4);
        EXPECT_EQ(log.takeFailures(), QStringList());

        EXPECT_FALSE(cube.getImagePtr(index));
        // getImagePtr has no code to return, so it signals failure with a null pointer and logs
        // its own wording.
        EXPECT_EQ(log.takeFailures(), QStringList(QString("No Image with the index %1 in this cube.").arg(index)));
    }
}

TEST_F(KcCubeTest, LookupFailuresKeepTheirFixedLines)
{
    // Log readers match these lines of the typed cube, whatever the layout of its source.
    QMap<QString, QVariant> map;
    QSize size;
    QVector<quint16> pixels;
    KcImageT<qint32> other = makeImage<qint32>({1}, 1);
    const struct {
        std::function<KError()> call;
        int line;
    } cases[] = {
        {[&] { return cube.getImageInfoMap(3, map); }, 44},
        {[&] { return cube.getImageSize(-1, size); }, 140},
        {[&] { return cube.getImageData(3, pixels); }, 294},
        {[&] { return cube.addImage(&other); }, 308},
    };
    // Each call is made and its line checked before the next one, because only the last log line
    // is examined. The codes differ between the cases (-4 for an index, -6 for a type), so the
    // check only asks for a negative one.
    for (const auto& c : cases) {
        EXPECT_LT(c.call(), 0) << c.line;
        EXPECT_TRUE(log.allLines().last().endsWith(QString("|%1|components/data/KcCubeT").arg(c.line)))
            << log.allLines().last().toStdString();
    }
    EXPECT_EQ(log.takeFailures().size(), 4);
}

TEST_F(KcCubeTest, PixelAndKeyFailuresInsideAnImage)
{
    double out = 42.0;
    // Row 2 is outside a plane of two rows, giving -5 rather than the -4 of a missing image, and
    // the output is reset to 0.
    EXPECT_EQ(cube.getPixel(0, 0, 2, out), -5);
    EXPECT_EQ(out, 0.0);
    EXPECT_EQ(cube.setValue(6, 0, 1), -5);
    // Index 5 is the last of six pixels: row 1 * width 3 + column 2, read back below as column 2,
    // row 1. Index 6 above is the first one out of range.
    EXPECT_EQ(cube.setValue(5, 0, 9), 0);
    EXPECT_EQ(cube.getPixel(0, 2, 1, out), 0);
    EXPECT_EQ(out, 9.0);
    int grating = 0;
    EXPECT_EQ(cube.getImageInfoInt(0, "GratingID", grating), -1);
    EXPECT_EQ(cube.getImageInfoInt(0, "GratingID", grating, true), -1);
    // One line for two failing calls: the second passed the quiet flag, which suppresses the
    // message but not the code.
    EXPECT_EQ(log.takeFailures(), QStringList{"Unknown image info key: GratingID"});
    QSize size;
    EXPECT_EQ(cube.getImageSize(2, size), 0);
    EXPECT_EQ(size, QSize(3, 2));
}

TEST_F(KcCubeTest, PlanesTakenOutStandAloneWithThePlaneExposure)
{
    struct Case {
        int index;
        double exposure;
    };
    // Plane 1 has "TimeExposure" 0.05, which replaces the cube's "Camera/ExposureTime" in the
    // plane taken out; plane 0 has none and keeps the cube's 0.2.
    for (const Case& c : {Case{1, 0.05}, Case{0, 0.2}}) {
        SCOPED_TRACE(c.index);
        KcImageT<quint16> image;
        ASSERT_EQ(cube.getImage(c.index, image), 0);
        const KcImageCPtr ptr = cube.getImagePtr(c.index);
        ASSERT_TRUE(ptr);
        // Both ways of taking a plane out must give the same result. The list holds raw pointers,
        // valid only while image and ptr are in scope.
        for (const KcImage* taken : {static_cast<const KcImage*>(&image), ptr.data()}) {
            QMap<QString, QVariant> expected = cube.getInfoMap();
            expected.insert("Camera/ExposureTime", c.exposure);
            EXPECT_EQ(taken->getInfoMap(), expected);
            EXPECT_EQ(taken->getFullPath(), "/data/cube.h5");
            EXPECT_EQ(taken->getSize(), QSize(3, 2));
            QMap<QString, QVariant> perImage;
            cube.getImageInfoMap(c.index, perImage);
            EXPECT_EQ(taken->getImageInfoMap(), perImage);
            double first = -1;
            EXPECT_EQ(taken->getPixel(0, 0, first), 0);
            EXPECT_EQ(first, double(c.index));
        }
    }
    // The missing "TimeExposure" is probed quietly.
    EXPECT_EQ(log.takeFailures(), QStringList());

    // A plane taken out is a copy: writing to it leaves the cube alone.
    KcImageT<quint16> image;
    cube.getImage(0, image);
    image.setValue(0, 0, 500);
    double pixel = -1;
    cube.getPixel(0, 0, 0, pixel);
    EXPECT_EQ(pixel, 0.0);
}

// The stored plane: the same pixels, size and per-image metadata as getImage gives, without
// the cube's metadata and path; a copy all the same, and -4 past the end.
TEST_F(KcCubeTest, StoredPlaneWithoutTheCubesMetadata)
{
    KcImageT<quint16> dressed, stored;
    ASSERT_EQ(cube.getImage(1, dressed), 0);
    ASSERT_EQ(cube.getStoredImage(1, stored), 0);
    EXPECT_EQ(stored.getData(), dressed.getData());
    EXPECT_EQ(stored.getSize(), dressed.getSize());
    EXPECT_EQ(stored.getImageInfoMap(), dressed.getImageInfoMap());
    EXPECT_TRUE(stored.getInfoMap().isEmpty());
    EXPECT_NE(stored.getFullPath(), "/data/cube.h5");
    stored.setValue(0, 0, 500);
    double pixel = -1;
    cube.getPixel(1, 0, 0, pixel);
    EXPECT_EQ(pixel, 1.0);
    // The count is 3, one past the last valid index.
    EXPECT_EQ(cube.getStoredImage(cube.getImageCount(), stored), -4);
    EXPECT_EQ(cube.getStoredImage(-1, stored), -4);
}

TEST_F(KcCubeTest, SetImageInfoMapReplacesOnePlaneOnly)
{
    // The new map replaces the old one whole rather than merging: the wavelength 510 and the
    // exposure 0.05 of plane 1 are gone afterwards.
    ASSERT_EQ(cube.setImageInfoMap(1, {{"Only", 1}}), 0);
    QMap<QString, QVariant> m0, m1;
    cube.getImageInfoMap(0, m0);
    cube.getImageInfoMap(1, m1);
    EXPECT_EQ(m1, (QMap<QString, QVariant>{{"Only", 1}}));
    EXPECT_EQ(m0, (QMap<QString, QVariant>{{"Wavelength", 500.0}}));
}

TEST_F(KcCubeTest, FileStateLockAndCopyInfoAndType)
{
    cube.setFileState(1);
    EXPECT_EQ(cube.getFileState(), 1);
    cube.setLocked(true);
    EXPECT_TRUE(cube.isLocked());

    KcCubeT<quint16> other;
    other.setInfoInt("From", 1);
    cube.copyInfoAndType(other);
    EXPECT_EQ(cube.getInfoMap(), other.getInfoMap());
    EXPECT_EQ(cube.getDataType(), 0);
    EXPECT_EQ(log.takeFailures(), QStringList());

    // Planes of unsigned 16-bit pixels: a cube never takes another pixel type's code.
    KcCubeT<float> floats;
    floats.setInfoInt("Float", 1);
    // With a source of another pixel type the metadata is still copied, the type code stays 0 and
    // one failure is logged; the same-typed copy above logs nothing.
    cube.copyInfoAndType(floats);
    EXPECT_EQ(cube.getInfoMap(), floats.getInfoMap());
    EXPECT_EQ(cube.getDataType(), 0);
    EXPECT_EQ(log.takeFailures().size(), 1);
}

} // namespace
