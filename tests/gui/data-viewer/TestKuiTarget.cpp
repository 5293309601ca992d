/*
 * Checks the markers placed on a displayed image: their geometry and tool tips, tinting, shared
 * colour counts, drag payloads and how they follow a data window. Most tests put targets straight
 * onto a bare label with no window behind them, and the last one goes through a real cube window.
 * Targets are registered by id for the whole process and their colours are counted globally, so
 * the tests compare counts with a value taken beforehand and watch what deleting a target changes.
 */
#include "DataWindowFixture.h"
#include "data/KuiGraphDefaults.h"
#include "gui/data-viewer/KuiSelection.h"
#include "gui/data-viewer/KuiTarget.h"

#include <QMimeData>
#include <QSignalSpy>

#include <memory>

TEST(KuiTarget, KindsStorePositionsAndToolTips)
{
    QLabel surface;
    surface.resize(120, 80);
    struct Case {
        int kind;
        QPoint stored;
        QString tip;
        QSize size;
    };
    // Each kind gets the same point (12, 7) but keeps just the coordinates it marks. Kind 2 keeps
    // y and spans the surface's 120 pixel width, kind 3 keeps x and spans its 80 pixel height, and
    // both are 15 pixels thick.
    const Case cases[] = {
        {1, {12, 7}, "[12,7]", {24, 24}}, {2, {0, 7}, "[y = 7]", {120, 15}}, {3, {12, 0}, "[x = 12]", {15, 80}}};
    for (const Case& c : cases) {
        std::unique_ptr<KuiTarget> target;
        if (c.kind == 1)
            target.reset(new KuiTargetXY(&surface, nullptr, QPoint(12, 7), Qt::green));
        else if (c.kind == 2)
            target.reset(new KuiTargetX(&surface, nullptr, QPoint(12, 7), Qt::green));
        else
            target.reset(new KuiTargetY(&surface, nullptr, QPoint(12, 7), Qt::green));
        EXPECT_EQ(target->kind(), c.kind);
        EXPECT_EQ(target->getPosition(), c.stored) << c.kind;
        EXPECT_EQ(target->toolTip(), c.tip) << c.kind;
        EXPECT_EQ(target->size(), c.size) << c.kind;
    }
}

TEST(KuiTarget, RowTargetFollowsTheSurfaceWidthAndPixelTargetsDoNot)
{
    QLabel surface;
    surface.resize(100, 50);
    KuiTargetX row(&surface, nullptr, QPoint(3, 4), Qt::blue);
    KuiTargetXY pixel(&surface, nullptr, QPoint(3, 4), Qt::blue);
    surface.resize(140, 50);
    row.fitToParent();
    pixel.fitToParent();
    EXPECT_EQ(row.width(), 140);
    EXPECT_EQ(pixel.size(), QSize(24, 24));
}

TEST(KuiTarget, TintKeepsTransparencyAndScalesChannels)
{
    // ARGB32 is not premultiplied, so colour and alpha are stored independently and the alpha of
    // 80 can be checked by itself.
    QImage white(2, 1, QImage::Format_ARGB32);
    white.setPixel(0, 0, qRgba(255, 255, 255, 255));
    white.setPixel(1, 0, qRgba(200, 100, 50, 80));
    const QImage red = tintImage(white, Qt::red);
    EXPECT_EQ(red.pixel(0, 0), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(red.pixel(1, 0)), 80);
    EXPECT_EQ(qGreen(red.pixel(1, 0)), 0);
    // Each channel is scaled by the tint over 255: a white 255 becomes 128 under a tint of 128.
    const QImage half = tintImage(white, QColor(128, 64, 255));
    EXPECT_EQ(half.pixel(0, 0), qRgba(128, 64, 255, 255));
}

TEST(KuiTarget, ColourUsesAreCountedAndNamesGoBothWays)
{
    QLabel surface;
    const QColor colour = nextGraphColor();
    const int before = graphColorUseCount(colour);
    {
        // The inner scope ends the target's life before the count is read again, which shows that
        // the destructor gives its colour use back.
        KuiTargetXY target(&surface, nullptr, QPoint(1, 1), colour);
        EXPECT_EQ(graphColorUseCount(colour), before + 1);
        QSignalSpy colours(&target, &KuiTarget::sigColorChanged);
        // Setting the colour it already has is not a change and emits nothing; the repeated name
        // below follows the same rule.
        target.slotColorChanged(colour);
        EXPECT_EQ(colours.count(), 0);
        QSignalSpy names(&target, &KuiTarget::sigNameChanged);
        target.slotNameChanged("spot");
        target.slotNameChanged("spot");
        EXPECT_EQ(names.count(), 1);
    }
    EXPECT_EQ(graphColorUseCount(colour), before);
    // A target deleted and another created: the same least-used colour.
    EXPECT_EQ(nextGraphColor(), colour);

    KuiSelection selection(nullptr, nullptr, Qt::red);
    EXPECT_TRUE(selection.name().isEmpty());
    EXPECT_EQ(selection.fillColor(), QColor(255, 0, 0, 150));
}

TEST(KuiTarget, DragPayloadNamesALiveTargetOfThisProcessOnly)
{
    QLabel surface;
    auto* target = new KuiTargetXY(&surface, nullptr, QPoint(2, 3), Qt::red);
    const quint64 id = target->targetId();
    EXPECT_EQ(KuiTarget::findById(id), target);

    QMimeData data;
    data.setData(KuiTarget::dragFormat, target->dragPayload(QPoint(4, -2)));
    QPoint offset;
    EXPECT_EQ(KuiTarget::fromPayload(&data, &offset), target);
    EXPECT_EQ(offset, QPoint(4, -2));

    // Malformed or foreign payloads name nothing.
    QMimeData garbage;
    // Two bytes are too few for even the leading point, which takes eight in a QDataStream.
    garbage.setData(KuiTarget::dragFormat, QByteArray("\x01\x02", 2));
    EXPECT_EQ(KuiTarget::fromPayload(&garbage), nullptr);
    QByteArray foreign;
    {
        QDataStream stream(&foreign, QIODevice::WriteOnly);
        // The id belongs to a target that is still alive, so the process number is what must make
        // this payload fail.
        stream << QPoint(0, 0) << qint64(QCoreApplication::applicationPid() + 1) << id;
    }
    QMimeData other;
    other.setData(KuiTarget::dragFormat, foreign);
    EXPECT_EQ(KuiTarget::fromPayload(&other), nullptr);

    // A target deleted meanwhile is not found again.
    delete target;
    EXPECT_EQ(KuiTarget::findById(id), nullptr);
    EXPECT_EQ(KuiTarget::fromPayload(&data), nullptr);
    auto* next = new KuiTargetXY(&surface, nullptr, QPoint(0, 0), Qt::red);
    // Ids grow and are not reused here, so an old payload cannot pick up a newer target.
    EXPECT_GT(next->targetId(), id);
}

TEST_F(DataWindowTest, TargetsFollowTheirWindowsData)
{
    const int id = manager->newCubeWindow(cube(6, 5, 3, "c"));
    KuiMdiChildCube* window = cubeWindow(id);
    KuiImageDisplayLabel* surface = window->imageDisplay()->surface();
    window->slotCreateXProfile(surface, QPoint(2, 3), Qt::blue);
    auto* row = surface->findChild<KuiTargetX*>();
    ASSERT_NE(row, nullptr);
    QSignalSpy planes(row, &KuiTarget::sigImageIdxChanged);
    QSignalSpy positions(row, &KuiTarget::sigPositionChanged);
    window->imageSlider()->setValue(2);
    ASSERT_EQ(planes.count(), 1);
    // The slider counts planes from 1 while the signal carries an index from 0, so slider value 2
    // arrives as 1.
    EXPECT_EQ(planes.at(0).at(1).toInt(), 1);
    row->setPosition(QPoint(5, 4));
    ASSERT_EQ(positions.count(), 1);
    EXPECT_EQ(positions.at(0).at(0).value<KcCubeCPtr>(), window->getData());
    // A row target drops the x coordinate, so (5, 4) is reported as (0, 4).
    EXPECT_EQ(positions.at(0).at(1).toPoint(), QPoint(0, 4));
}
