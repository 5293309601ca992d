/*
 * Exercises the image display through its public calls: zoom steps and fitting, cropped scaling,
 * selection, grid and mask ownership. The tests share a fixture that builds a new shown display
 * for each of them, load a black image of a chosen size where one is needed, and then read back
 * zoom, scroll bars, overlay or selected points. Signal spies count notifications, and a small
 * mask class counts its own live instances to show when the display deletes one.
 */
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/KuiSelection.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A display inside a shown top-level widget of a fixed size, so the viewport has a size.
class DisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = std::make_unique<KuiImageDisplay>(nullptr, nullptr);
        display->resize(402, 402);
        display->show();
        // A frame would take pixels from the viewport, which the fit and crop tests measure.
        display->scrollArea()->setFrameShape(QFrame::NoFrame);
    }

    QImage blackImage(int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels, and the overlay test compares exact colours
        // against black.
        image.fill(Qt::black);
        return image;
    }

    std::unique_ptr<KuiImageDisplay> display;
};

// Raises an outside counter on construction and lowers it on destruction, so a test can see how
// many masks are alive. The counter is not owned and must outlive the mask.
class CountingMask : public KuiIMaskStrategy
{
public:
    CountingMask(MaskType type, int* alive)
        : kind(type)
        , counter(alive)
    {
        ++*counter;
    }
    ~CountingMask() override { --*counter; }
    MaskType maskType() const override { return kind; }
    void draw(QPainter&, const QRect&, double) const override {}

private:
    MaskType kind;
    int* counter;
};

} // namespace

TEST_F(DisplayTest, ZoomStepsFromSeveralStarts)
{
    display->setImage(blackImage(40, 30));
    struct Case {
        double start; // custom zoom set first
        bool in;
        int expected;
    };
    // A step goes to the next fixed level, not by a factor of the current zoom: 0.6 lies between
    // 0.5 and 0.707 and moves to either. Levels are rounded to per mille, so 0.35355 reads 354. At
    // the ends the reading stays put: 264 does not grow and 0.031 still reads 31.
    const Case cases[] = {
        {1.0, true, 1500},   {1.0, false, 707},  {264.0, true, 264000}, {0.031, false, 31},
        {64.0, true, 128000}, {0.6, true, 707},   {0.6, false, 500},     {0.3333, true, 354},
    };
    for (const Case& c : cases) {
        display->zoomCustom(c.start);
        if (c.in)
            display->zoomIn();
        else
            display->zoomOut();
        EXPECT_EQ(display->zoomPerMille(), c.expected) << c.start << (c.in ? " in" : " out");
        EXPECT_FALSE(display->isFitMode());
    }
}

TEST_F(DisplayTest, FitAndCustomZoom)
{
    display->setImage(blackImage(1000, 500));
    const QSize viewport = display->scrollArea()->viewport()->size();
    display->zoomFit();
    // The tighter side decides, and the cast rounds down so that the picture does not outgrow the
    // viewport. With a 400 by 400 viewport the ratios are 0.4 and 0.8, giving 400.
    const int expected = int(std::min(viewport.width() / 1000.0, viewport.height() / 500.0) * 1000.0);
    EXPECT_EQ(display->zoomPerMille(), expected);
    EXPECT_TRUE(display->isFitMode());
    EXPECT_EQ(display->content()->width(), int(std::ceil(1000 * expected / 1000.0)));

    display->zoomCustom(0.3333);
    EXPECT_EQ(display->zoomPerMille(), 333);
    EXPECT_DOUBLE_EQ(display->surface()->zoom(), 0.3333);
    // Sizes round up: 1000 * 0.3333 = 333.3 becomes 334 and 500 * 0.3333 = 166.65 becomes 167.
    // They come from the exact zoom, not from the per mille value 333.
    EXPECT_EQ(display->content()->size(), QSize(334, 167));
    display->zoomNormal();
    EXPECT_EQ(display->zoomPerMille(), 1000);
}

TEST_F(DisplayTest, FitOnAnEmptyImageOnlyEntersFitMode)
{
    display->zoomCustom(2.0);
    display->setImage(QImage());
    display->zoomFit();
    EXPECT_TRUE(display->isFitMode());
    // With no image size to divide by, the earlier zoom of 2.0 stays.
    EXPECT_EQ(display->zoomPerMille(), 2000);
}

TEST_F(DisplayTest, WheelZoomKeepsThePixelUnderTheMouseAndSignals)
{
    display->setImage(blackImage(400, 400));
    display->zoomNormal();
    QSignalSpy changed(display.get(), &KuiImageDisplay::sigZoomChanged);
    display->zoomIn(QPoint(100, 80));
    EXPECT_EQ(display->zoomPerMille(), 1500);
    EXPECT_EQ(changed.count(), 1);
    // The pixel at x 100 lies at 150 after the step to 1.5, so scrolling by 50 puts it back under
    // the mouse; vertically 80 becomes 120, hence 40.
    EXPECT_EQ(display->scrollArea()->horizontalScrollBar()->value(), 50);
    EXPECT_EQ(display->scrollArea()->verticalScrollBar()->value(), 40);
    display->zoomIn();
    // Zooming without a mouse position does not emit the signal.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DisplayTest, OnlyTheVisiblePartPlusAMarginIsScaled)
{
    display->setImage(blackImage(2000, 1500));
    display->zoomCustom(4.0);
    const QRect crop = display->cropRect();
    const QSize viewport = display->scrollArea()->viewport()->size();
    // The margin is 50 screen pixels in image pixels: 50 / 4 + 1 = 13.5, cut to 13. A viewport 402
    // wide thus allows a crop of 101 + 13 = 114 pixels, out of 2000.
    const int margin = int(50 / 4.0 + 1);
    EXPECT_LE(crop.width(), int(std::ceil(viewport.width() / 4.0)) + margin);
    EXPECT_LE(crop.height(), int(std::ceil(viewport.height() / 4.0)) + margin);
    EXPECT_EQ(display->surface()->pixmap(Qt::ReturnByValue).size(), crop.size() * 4);
}

TEST_F(DisplayTest, SelectionModes)
{
    display->setImage(blackImage(5, 5));
    const KuiSelection* selection = display->getSelectionUi();
    QSignalSpy changed(selection, &KuiSelection::sigSelectionChanged);

    QVector<QPoint> first {QPoint(1, 1), QPoint(1, 1), QPoint(2, 2)};
    display->setSelection(first, SelectionAdd); // empty selection: replaced as given
    EXPECT_EQ(selection->getPoints(), first);

    QVector<QPoint> more {QPoint(2, 2), QPoint(3, 3)};
    display->setSelection(more, SelectionAdd);
    // Adding skips (2,2), which is already selected, but leaves the repeated (1,1) from the first
    // call alone.
    EXPECT_EQ(selection->getPoints(), (QVector<QPoint> {QPoint(1, 1), QPoint(1, 1), QPoint(2, 2), QPoint(3, 3)}));

    QVector<QPoint> replace {QPoint(2, 0), QPoint(1, 1), QPoint(1, 0)};
    display->setSelection(replace, SelectionReplace);
    QVector<QPoint> remove {QPoint(2, 0)};
    display->setSelection(remove, SelectionRemove);
    // The remaining points come back ordered, not in the sequence they were given.
    EXPECT_EQ(selection->getPoints(), (QVector<QPoint> {QPoint(1, 0), QPoint(1, 1)}));

    const int before = changed.count();
    QVector<QPoint> notSelected {QPoint(4, 4)};
    display->setSelection(notSelected, SelectionRemove);
    // Removing a point that was not selected changes nothing, yet still signals once.
    EXPECT_EQ(changed.count(), before + 1);
    EXPECT_EQ(selection->getPoints().size(), 2);

    // Positions outside the image never reach the mask.
    QVector<QPoint> outside {QPoint(-1, 0), QPoint(5, 1), QPoint(0, 7), QPoint(4, 4)};
    display->setSelection(outside, SelectionReplace);
    EXPECT_EQ(selection->getPoints(), QVector<QPoint> {QPoint(4, 4)});

    display->clearSelection();
    EXPECT_TRUE(selection->getPoints().isEmpty());
}

TEST_F(DisplayTest, SelectionSurvivesSameSizeImagesAndBlendsRed)
{
    display->setImage(blackImage(4, 4));
    QVector<QPoint> one {QPoint(1, 2)};
    display->setSelection(one, SelectionReplace);
    // On black, the red blend leaves just its own share, 150. It goes into the overlay, and the
    // image itself stays black.
    EXPECT_EQ(display->overlayImage().pixel(1, 2), qRgba(150, 0, 0, 255));
    EXPECT_EQ(display->overlayImage().pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(display->image().pixel(1, 2), qRgb(0, 0, 0));

    display->setImage(blackImage(4, 4));
    EXPECT_EQ(display->getSelectionUi()->getPoints().size(), 1);
    EXPECT_EQ(display->overlayImage().pixel(1, 2), qRgba(150, 0, 0, 255));

    QSignalSpy changed(display->getSelectionUi(), &KuiSelection::sigSelectionChanged);
    display->setImage(blackImage(6, 4));
    EXPECT_TRUE(display->getSelectionUi()->getPoints().isEmpty());
    // A new size drops the selection, since its positions belonged to the old image, and reports
    // that once.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DisplayTest, GridStyleAlphaAndSteps)
{
    display->setGridStyle(qRgb(255, 0, 0), Qt::DashLine, 2.9);
    EXPECT_EQ(display->surface()->gridPen().width(), 2);
    // The results fit ten times the argument, cut to a whole number and capped at 100: 5.0 gives
    // 50, 20.0 would give 200, and 0.05 gives 0.5, which ends at 0.
    const QPair<double, int> alphas[] = {{5.0, 50}, {20.0, 100}, {0.05, 0}, {0.0, 0}};
    for (const auto& a : alphas)
        EXPECT_EQ(KuiImageDisplayLabel::gridAlpha(a.first), a.second) << a.first;

    // A non-positive step is ignored, so painting the grid ends.
    display->setImage(blackImage(20, 20));
    display->setGridStep(0, -3);
    display->showGrid(true);
    // grab() paints synchronously, so a grid loop that never advanced would hang here.
    const QImage painted = display->grab().toImage();
    EXPECT_FALSE(painted.isNull());
}

TEST_F(DisplayTest, MaskStrategiesAreOwnedAndFreed)
{
    int alive = 0;
    display->addMaskStrategy("a", new CountingMask(KuiIMaskStrategy::BadPixelMask, &alive));
    display->addMaskStrategy("b", new CountingMask(KuiIMaskStrategy::SaturationMask, &alive));
    display->addMaskStrategy("a", new CountingMask(KuiIMaskStrategy::BadPixelMask, &alive));
    // Three masks were added, but the second "a" replaced and deleted the first.
    EXPECT_EQ(alive, 2);
    EXPECT_FALSE(display->removeMaskStrategy(QString("missing")));
    EXPECT_TRUE(display->removeMaskStrategy(KuiIMaskStrategy::BadPixelMask));
    EXPECT_EQ(alive, 1);
    display->clearAllMaskStrategies();
    EXPECT_EQ(alive, 0);
    display->addMaskStrategy("c", new CountingMask(KuiIMaskStrategy::OtherMask, &alive));
    // The display is destroyed here, ahead of the fixture, because the mask's destructor writes to
    // the local counter.
    display.reset();
    EXPECT_EQ(alive, 0);
}
