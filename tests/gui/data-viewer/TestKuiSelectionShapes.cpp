/*
 * Checks the free functions that turn a mouse drag on the zoomed image surface into a list of
 * image pixels, and the one that clips such a list to the image. Surface positions are divided by
 * the zoom and moved by the view's origin. The lists are compared element by element, so the order
 * of the pixels is part of what is checked.
 */
#include "gui/data-viewer/KuiSelectionShapes.h"

#include <gtest/gtest.h>

namespace {
QVector<QPoint> pts(std::initializer_list<std::pair<int, int>> list)
{
    QVector<QPoint> out;
    for (const auto& p : list)
        out << QPoint(p.first, p.second);
    return out;
}

QRect surfaceRect(int l, int t, int r, int b)
{
    // Both corners belong to the rectangle, so equal corners give a 1 x 1 rectangle, which stands
    // for a click.
    return QRect(QPoint(l, t), QPoint(r, b));
}

// Large enough that the image's edge plays no part in the cases that use it.
const QSize bigImage(100, 100);
}

TEST(KuiSelectionShapes, ZoomStepsAreTheTwentySixFactors)
{
    const QVector<int> steps = makeZoomSteps();
    ASSERT_EQ(steps.size(), 26);
    EXPECT_EQ(steps.first(), 31);
    EXPECT_EQ(steps.last(), 264000);
    // Were 64000 absent, indexOf() would give -1 and the lookup would read the first step, 31, so
    // the check would fail as well.
    EXPECT_EQ(steps.at(steps.indexOf(64000) + 1), 128000);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
}

TEST(KuiSelectionShapes, RectangleSelectionAtSeveralZooms)
{
    struct Case {
        const char* name;
        QRect rect;
        double zoom;
        QPoint origin;
        QSize image;
        QVector<QPoint> expected;
    };
    // Pixels come column by column. At zoom 0.5 surface pixel 10 covers image pixels 20 and 21; at
    // zoom 4 position 9 falls in pixel 2, which the origin moves to 12 and 22. In the edge case
    // surface columns 0 to 4 cover image columns 0 to 9, and column 10 of the 11 is added because
    // half a surface pixel could not be dragged over.
    const Case cases[] = {
        {"zoom 1 drag", surfaceRect(2, 3, 4, 5), 1.0, {0, 0}, bigImage,
         pts({{2, 3}, {2, 4}, {2, 5}, {3, 3}, {3, 4}, {3, 5}, {4, 3}, {4, 4}, {4, 5}})},
        {"zoom 0.5 click", surfaceRect(10, 10, 10, 10), 0.5, {0, 0}, bigImage, pts({{20, 20}, {20, 21}, {21, 20}, {21, 21}})},
        {"zoom 2 drag spans whole pixels", surfaceRect(1, 1, 5, 2), 2.0, {0, 0}, bigImage,
         pts({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}})},
        {"zoom 4 click is one pixel, offset by the view", surfaceRect(9, 9, 9, 9), 4.0, {10, 20}, bigImage,
         pts({{12, 22}})},
        {"edge rule reaches the last column below zoom 1", surfaceRect(0, 0, 4, 0), 0.5, {0, 0}, QSize(11, 4),
         pts({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {4, 0}, {4, 1}, {5, 0}, {5, 1},
              {6, 0}, {6, 1}, {7, 0}, {7, 1}, {8, 0}, {8, 1}, {9, 0}, {9, 1}, {10, 0}, {10, 1}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rectangleSelection(c.rect, c.zoom, c.origin, c.image), c.expected) << c.name;
}

TEST(KuiSelectionShapes, EllipseSelectionAtSeveralZooms)
{
    struct Case {
        const char* name;
        QRect rect;
        double zoom;
        QVector<QPoint> expected;
    };
    // The 5 x 5 square without its four corners, 21 pixels, listed row by row, unlike the
    // rectangle's columns.
    QVector<QPoint> disc;
    for (int x = 1; x <= 3; ++x)
        disc << QPoint(x, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 0; x <= 4; ++x)
            disc << QPoint(x, y);
    for (int x = 1; x <= 3; ++x)
        disc << QPoint(x, 4);
    const Case cases[] = {
        {"zoom 1, 5 x 5", surfaceRect(0, 0, 4, 4), 1.0, disc},
        {"zoom 1, 3 x 3", surfaceRect(0, 0, 2, 2), 1.0, pts({{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}})},
        {"zoom 2, same pixels", surfaceRect(0, 0, 9, 9), 2.0, disc},
    };
    for (const Case& c : cases) {
        QVector<QPoint> got = ellipseSelection(c.rect, c.zoom, QPoint(0, 0), bigImage);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(KuiSelectionShapes, LineSelectionAtSeveralZooms)
{
    struct Case {
        const char* name;
        QPoint start;
        QPoint end;
        double zoom;
        QPoint origin;
        QVector<QPoint> expected;
    };
    // Pixels run from start to end, so a backwards drag begins at its own start. The shallow line
    // rises by a third per column: 0.33 rounds to row 0 and 0.67 to row 1. At zoom 0.5 the end 4
    // becomes 8, plus origin 3 gives 11.
    const Case cases[] = {
        {"zoom 1 shallow", {0, 0}, {3, 1}, 1.0, {0, 0}, pts({{0, 0}, {1, 0}, {2, 1}, {3, 1}})},
        {"zoom 1 backwards steep", {1, 3}, {0, 0}, 1.0, {0, 0}, pts({{1, 3}, {1, 2}, {0, 1}, {0, 0}})},
        {"zoom 2 click", {5, 5}, {5, 5}, 2.0, {0, 0}, pts({{2, 2}})},
        {"zoom 0.5 with origin", {0, 0}, {4, 0}, 0.5, {3, 1}, pts({{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lineSelection(c.start, c.end, c.zoom, c.origin), c.expected) << c.name;
}

TEST(KuiSelectionShapes, ClippingKeepsOnlyPixelsOnTheImage)
{
    // On a 4 x 3 image the last valid pixel is {3, 2}; {4, 1} and {1, 3} lie just past the edges.
    // The remaining pixels keep their order.
    EXPECT_EQ(clipToImage(pts({{-1, 0}, {0, 0}, {3, 2}, {4, 1}, {1, 3}, {2, -5}}), QSize(4, 3)), pts({{0, 0}, {3, 2}}));
    EXPECT_TRUE(clipToImage(pts({{0, 0}}), QSize(0, 0)).isEmpty());
}
