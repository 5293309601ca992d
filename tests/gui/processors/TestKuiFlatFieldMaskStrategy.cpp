#include "gui/processors/KuiFlatFieldMaskStrategy.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

namespace {

const float kFlatFieldMaskNaN = std::numeric_limits<float>::quiet_NaN();

// A 1 x 1 flat field whose only pixel is bad (or good) with the given scores.
KcFlatFieldData flatFieldMaskOnePixel(float g, float n, float o, bool bad = true)
{
    return KcFlatFieldData({1.0f}, {0.0f}, {g}, {n}, {o}, {bad ? 1 : 0}, 1, 1);
}

struct FlatFieldMaskColourCase
{
    const char* what;
    float g, n, o;
    bool showGain, showNoise, showOffset;
    QColor expected; // invalid: not painted
};

} // namespace

TEST(KuiFlatFieldMaskStrategy, ColourFollowsTheWinningShownCriterion)
{
    const QColor none;
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255);
    const FlatFieldMaskColourCase cases[] = {
        {"noise largest", 3, 5, 0.5f, true, true, true, green},
        {"noise hidden", 3, 5, 0.5f, true, false, true, red},
        {"only offset shown, not above 1", 3, 5, 0.5f, false, false, true, none},
        {"NaN noise beats finite gain", 2, kFlatFieldMaskNaN, 0, true, true, true, green},
        {"equal scores go to gain", 2, 2, 0, true, true, true, red},
        {"all at most 1", 1, 1, 1, true, true, true, none},
        {"offset largest", 1.5f, 0, 4, true, true, true, blue},
        {"nothing shown", 5, 5, 5, false, false, false, none},
    };
    for (const FlatFieldMaskColourCase& c : cases) {
        const KuiFlatFieldMaskStrategy mask(flatFieldMaskOnePixel(c.g, c.n, c.o), c.showGain, c.showNoise,
                                            c.showOffset);
        EXPECT_EQ(mask.pixelColor(0), c.expected) << c.what;
    }
    // A good pixel is never painted, whatever its scores.
    const KuiFlatFieldMaskStrategy good(flatFieldMaskOnePixel(9, 9, 9, false), true, true, true);
    EXPECT_FALSE(good.pixelColor(0).isValid());
    EXPECT_EQ(good.maskType(), KuiIMaskStrategy::BadPixelMask);
}

TEST(KuiFlatFieldMaskStrategy, PaintsZoomedSquaresInsideTheVisibleRegion)
{
    // 6 x 2 image: bad pixels at (4, 0) (gain) and at (5, 1), the last column and row.
    const int w = 6, h = 2;
    QVector<float> gainScore(w * h, 0.0f);
    QVector<int> replacement(w * h);
    for (int i = 0; i < w * h; ++i)
        replacement[i] = i;
    gainScore[4] = 3.0f;
    replacement[4] = 3;
    gainScore[11] = 2.0f;
    replacement[11] = 10;
    const QVector<float> zeros(w * h, 0.0f), ones(w * h, 1.0f);
    const KcFlatFieldData data(ones, zeros, gainScore, zeros, zeros, replacement, w, h);
    const KuiFlatFieldMaskStrategy mask(data, true, true, true);

    QImage surface(20, 20, QImage::Format_RGB32);
    surface.fill(Qt::white);
    {
        QPainter painter(&surface);
        // Visible from column 1: pixel (4, 0) is column left + 3, a 2 x 2 square at (6, 0).
        mask.draw(painter, QRect(QPoint(1, 0), QPoint(5, 1)), 2.0);
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool first = x >= 6 && x < 8 && y < 2;
            const bool last = x >= 8 && x < 10 && y >= 2 && y < 4; // last visible column and row marked
            EXPECT_EQ(QColor(surface.pixel(x, y)), (first || last) ? QColor(255, 0, 0) : QColor(Qt::white))
                << x << "," << y;
        }

    // Maps that do not match their size paint nothing.
    const KcFlatFieldData broken(ones, zeros, QVector<float>(3, 5.0f), zeros, zeros, replacement, w, h);
    QImage untouched(20, 20, QImage::Format_RGB32);
    untouched.fill(Qt::white);
    {
        QPainter painter(&untouched);
        KuiFlatFieldMaskStrategy(broken, true, true, true).draw(painter, QRect(0, 0, w, h), 2.0);
    }
    EXPECT_EQ(untouched.pixel(8, 0), QColor(Qt::white).rgb());
}
