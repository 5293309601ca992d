#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/KuiNearestScaler.h"

#include <QScrollArea>

#include <gtest/gtest.h>

#include <random>

namespace {

// Opaque pixels that differ from their neighbours, so any misplaced sample shows.
QImage nearestScalerPicture(int width, int height, unsigned seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return picture;
}

} // namespace

TEST(KuiNearestScaler, SamplePositionsByHand)
{
    // 16.16 steps: 4 -> 2 steps 2.0 from 0.99998, 2 -> 4 steps 0.5 from 0.24998, 3 -> 2 steps
    // 1.5 from 0.74998; one to one takes every position.
    EXPECT_EQ(KuiNearestScaler::samplePositions(4, 2), (QVector<int> {0, 2}));
    EXPECT_EQ(KuiNearestScaler::samplePositions(2, 4), (QVector<int> {0, 0, 1, 1}));
    EXPECT_EQ(KuiNearestScaler::samplePositions(3, 2), (QVector<int> {0, 2}));
    EXPECT_EQ(KuiNearestScaler::samplePositions(5, 5), (QVector<int> {0, 1, 2, 3, 4}));
    EXPECT_EQ(KuiNearestScaler::samplePositions(1, 3), (QVector<int> {0, 0, 0}));
    EXPECT_TRUE(KuiNearestScaler::samplePositions(0, 3).isEmpty());
    EXPECT_TRUE(KuiNearestScaler::samplePositions(3, 0).isEmpty());
    EXPECT_TRUE(KuiNearestScaler::samplePositions(40000, 10).isEmpty());
}

// The resized part must be Qt's own nearest-neighbour picture of the cut-out part, pixel for
// pixel and in the same format, for shrinking, enlarging, uneven factors, parts at the edges
// and results large enough to be shared out among threads.
TEST(KuiNearestScaler, SameAsQtScalingOfTheCutPart)
{
    struct Case {
        QSize source;
        QRect part;
        QSize target;
    };
    const Case cases[] = {
        {{1, 1}, {0, 0, 1, 1}, {3, 2}},
        {{7, 5}, {0, 0, 7, 5}, {3, 2}},
        {{7, 5}, {2, 1, 5, 4}, {13, 9}},
        {{31, 17}, {3, 2, 25, 14}, {24, 13}},       // just below one
        {{64, 48}, {0, 0, 64, 48}, {31, 23}},       // below one half
        {{50, 40}, {10, 5, 40, 35}, {117, 101}},    // near three, odd sizes
        {{300, 200}, {299, 0, 1, 200}, {4, 7}},     // the last column alone
        {{100, 100}, {0, 0, 100, 100}, {1, 1}},
        {{1024, 700}, {0, 0, 1024, 700}, {997, 681}}, // shared among threads
        {{2048, 400}, {0, 0, 2048, 400}, {997, 195}}, // thread blocks below one half
        {{300, 260}, {5, 7, 290, 250}, {870, 750}},   // enlarged, shared among threads
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1x%2 part %3,%4 %5x%6 to %7x%8")
                         .arg(c.source.width()).arg(c.source.height())
                         .arg(c.part.x()).arg(c.part.y()).arg(c.part.width()).arg(c.part.height())
                         .arg(c.target.width()).arg(c.target.height()).toStdString());
        const QImage source = nearestScalerPicture(c.source.width(), c.source.height(), 7u);
        ASSERT_TRUE(KuiNearestScaler::handles(source, c.part, c.target));
        const QImage expected = source.copy(c.part).scaled(c.target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QImage ours = KuiNearestScaler::scaledPart(source, c.part, c.target);
        EXPECT_EQ(ours.format(), expected.format());
        EXPECT_TRUE(ours == expected);
    }
}

TEST(KuiNearestScaler, LeavesOtherPicturesToQt)
{
    const QImage source = nearestScalerPicture(20, 10, 3u);
    const QRect all(0, 0, 20, 10);
    EXPECT_FALSE(KuiNearestScaler::handles(QImage(), all, QSize(5, 5)));
    EXPECT_FALSE(KuiNearestScaler::handles(source.convertToFormat(QImage::Format_ARGB32), all, QSize(5, 5)));
    EXPECT_FALSE(KuiNearestScaler::handles(source, QRect(15, 0, 10, 10), QSize(5, 5))); // beyond the right edge
    EXPECT_FALSE(KuiNearestScaler::handles(source, QRect(0, -1, 20, 10), QSize(5, 5)));
    EXPECT_FALSE(KuiNearestScaler::handles(source, QRect(0, 0, 0, 10), QSize(5, 5)));
    EXPECT_FALSE(KuiNearestScaler::handles(source, all, QSize(0, 5)));
    EXPECT_FALSE(KuiNearestScaler::handles(source, all, QSize(40000, 5)));
    EXPECT_TRUE(KuiNearestScaler::scaledPart(source, QRect(15, 0, 10, 10), QSize(5, 5)).isNull());
}

// A fitted display shows what it showed when it resized a copy of the visible part with Qt.
TEST(KuiNearestScaler, FittedDisplayShowsQtsPicture)
{
    KuiImageDisplay display(nullptr, nullptr);
    display.resize(402, 302);
    display.show();
    display.scrollArea()->setFrameShape(QFrame::NoFrame);
    const QImage image = nearestScalerPicture(517, 389, 11u);
    display.setImage(image);
    display.zoomFit();
    ASSERT_LT(display.getZoom(), 1.0);
    const QRect crop = display.cropRect();
    const QImage shown = display.surface()->pixmap(Qt::ReturnByValue).toImage();
    const QImage expected = image.copy(crop).scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    EXPECT_TRUE(shown.convertToFormat(QImage::Format_RGB32) == expected.convertToFormat(QImage::Format_RGB32));

    display.zoomCustom(2.5); // enlarged part of the image
    const QImage enlarged = display.surface()->pixmap(Qt::ReturnByValue).toImage();
    const QImage expectedEnlarged = image.copy(display.cropRect())
                                        .scaled(enlarged.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    EXPECT_TRUE(enlarged.convertToFormat(QImage::Format_RGB32) == expectedEnlarged.convertToFormat(QImage::Format_RGB32));
}
