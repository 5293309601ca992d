/*
 * Applies the preview correction to tiny one-row images and checks the pixels that come out.
 * maps() builds the correction data, u16() a 16-bit source, and apply() takes the source and puts
 * its output in a result handle passed by reference. The two flags switch bad-pixel replacement
 * and gain/offset correction on independently. Input that cannot be handled leaves the handle as
 * it was, so those tests fill it beforehand.
 */
#include "processor/KcFlatFieldPreviewStrategy.h"

#include "components/processor/SpectraTestSupport.h"

#include <gtest/gtest.h>

namespace {

// 3 x 1 maps: pixel 1 is bad and takes the value of pixel 2.
KcFlatFieldData maps(QVector<float> gain, QVector<float> offset, QVector<int> replacement)
{
    // The three further maps are zero and as long as the gain; that length is also the image
    // width, with a height of 1.
    const QVector<float> zero(gain.size(), 0.0f);
    return KcFlatFieldData(gain, offset, zero, zero, zero, replacement, gain.size(), 1);
}

QVector<double> pixelsOf(const KcImageCPtr& image)
{
    return image ? image->getDataAsDouble() : QVector<double>();
}

KcImageCPtr u16(const QVector<quint16>& v)
{
    auto* image = new KcImageT<quint16>(v, KcImageInfo(QSize(v.size(), 1), {{"Wavelength", 500.0}}));
    image->setInfoString("Cube/Name", "source");
    return KcImageCPtr(image);
}

TEST(FlatFieldPreview, SixteenBitCorrections)
{
    // Corrected value = raw x gain + offset: 100 x 2 + 10 = 210 and 40 x 0.5 + 1 = 21. Pixel 1 has
    // replacement index 2; the others name themselves and stay.
    const KcFlatFieldData data = maps({2.0f, 1.0f, 0.5f}, {10.0f, -20.0f, 1.0f}, {0, 2, 2});
    const KcImageCPtr source = u16({100, 5, 40});
    const struct
    {
        bool badPixels, flatField;
        QVector<double> expected;
    } cases[] = {
        {false, true, {210, 65521, 21}}, // 5 - 20 = -15 wraps to 65521
        {true, false, {100, 40, 40}},    // raw value of the neighbour
        {true, true, {210, 21, 21}},     // the neighbour's corrected value
        {false, false, {100, 5, 40}},
    };
    for (const auto& c : cases) {
        KcFlatFieldPreviewStrategy strategy(data, c.badPixels, c.flatField);
        KcImageCPtr result;
        strategy.apply(source, result);
        ASSERT_TRUE(result);
        EXPECT_EQ(pixelsOf(result), c.expected) << c.badPixels << c.flatField;
        EXPECT_EQ(result->getDataType(), 0);
        EXPECT_EQ(result->getSize(), QSize(3, 1));
        QString name;
        EXPECT_EQ(result->getImageInfoString("Cube/Name", name, true), 0); // the source's map as per-image info
        EXPECT_EQ(name, "source");
    }
    EXPECT_EQ(pixelsOf(source), (QVector<double>{100, 5, 40})); // the source is not touched
}

TEST(FlatFieldPreview, OtherPixelTypes)
{
    // Both replacement entries are 1, so pixel 0 takes the 9; with gain and offset it would be 9 x
    // 2 + 1 = 19.
    const KcFlatFieldData data = maps({2.0f, 2.0f}, {1.0f, 1.0f}, {1, 1});
    KcFlatFieldPreviewStrategy both(data, true, true);
    const KcImageCPtr i32(new KcImageT<qint32>({-7, 9}, KcImageInfo(QSize(2, 1), {})));
    KcImageCPtr result;
    both.apply(i32, result);
    EXPECT_EQ(pixelsOf(result), (QVector<double>{9, 9})); // replacement only, no gain for 32-bit

    KcFlatFieldPreviewStrategy flatOnly(data, false, true);
    flatOnly.apply(i32, result);
    EXPECT_EQ(pixelsOf(result), (QVector<double>{-7, 9})); // nothing to apply: the values as they are

    const KcImageCPtr f64(new KcImageT<double>({1.5, 2.5}, KcImageInfo(QSize(2, 1), {})));
    const KcImageCPtr keep(new KcImageT<double>({42}, KcImageInfo(QSize(1, 1), {})));
    result = keep;
    // Doubles are not handled even with both flags on: result still holds the image put there
    // before.
    both.apply(f64, result);
    EXPECT_EQ(result, keep);
}

TEST(FlatFieldPreview, MapsThatDoNotFitLeaveTheResult)
{
    const KcImageCPtr keep = u16({1});
    KcImageCPtr result = keep;
    KcFlatFieldPreviewStrategy(maps({1, 1, 1}, {0, 0, 0}, {0, 1, 2}), true, true).apply(u16({1, 2}), result);
    EXPECT_EQ(result, keep); // another size than the maps
    KcFlatFieldPreviewStrategy(maps({1, 1, 1}, {0, 0, 0}, {0, 7, 2}), true, true).apply(u16({1, 2, 3}), result);
    EXPECT_EQ(result, keep); // a replacement outside the image
}

} // namespace
