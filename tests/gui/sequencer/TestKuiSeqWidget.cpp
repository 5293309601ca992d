#include "SeqTestNodes.h"
#include "TestSupport.h"

#include "gui/sequencer/KuiSeqDelegate.h"
#include "gui/sequencer/KuiSeqView.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A panel over a sequencer as the nodes see it, with journal nodes labelled by letters.
struct SeqWidgetFixture {
    FakeSequencer sequencer;
    QStringList visits;
    KuiSeqWidget panel;

    KuiSeqNode* node(const QString& label) { return new SeqJournalNode(&sequencer, label, &visits); }
    QStringList labels() const
    {
        QStringList out;
        for (const KuiSeqNode* n : panel.nodes())
            out << n->getDescription();
        return out;
    }
};

// Installs a node edit handler for one test and restores the previous one after.
struct SeqWidgetEditHandler {
    int calls = 0;
    bool accept = true;
    KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    SeqWidgetEditHandler()
    {
        KuiSeqNodeFactory::setEditHandler([this](KuiSeqNode*, QWidget*) {
            ++calls;
            return accept;
        });
    }
    ~SeqWidgetEditHandler() { KuiSeqNodeFactory::setEditHandler(previous); }
};

// Paints one cell of the model into a white image of 200 by 21 pixels.
QImage seqWidgetPaintCell(const QAbstractItemModel& model, int row, int column)
{
    QImage image(200, 21, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 21);
    option.palette = QApplication::palette();
    option.palette.setColor(QPalette::Text, Qt::black);
    option.state = QStyle::State_Enabled;
    KuiSeqDelegate delegate;
    delegate.paint(&painter, option, model.index(row, column));
    painter.end();
    return image;
}

// Number of non-white pixels in a column between two rows (inclusive).
int seqWidgetInkInColumn(const QImage& image, int x, int top, int bottom)
{
    int ink = 0;
    for (int y = top; y <= bottom; ++y)
        ink += image.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
    return ink;
}

int seqWidgetInk(const QImage& image)
{
    int ink = 0;
    for (int x = 0; x < image.width(); ++x)
        ink += seqWidgetInkInColumn(image, x, 0, image.height() - 1);
    return ink;
}

} // namespace

TEST(SeqWidgetPanel, RowCommandsActOnTheCurrentRow)
{
    SeqWidgetFixture f;
    QSignalSpy changed(&f.panel, &KuiSeqWidget::sigSequenceChanged);
    QList<const KuiSeqNode*> active;
    QObject::connect(&f.panel, &KuiSeqWidget::sigActiveNodeChange,
                     [&active](const KuiSeqNode* node) { active << node; });

    // No current row: the node goes to the top and becomes current.
    f.panel.addNode(f.node("a"));
    EXPECT_EQ(f.panel.currentRow(), 0);
    f.panel.view()->selectRow(-1);
    EXPECT_EQ(f.panel.currentNode(), nullptr);
    f.panel.addNode(f.node("b"));
    EXPECT_EQ(f.labels(), QStringList({"b", "a"}));
    // After the current row.
    f.panel.addNode(f.node("c"));
    EXPECT_EQ(f.labels(), QStringList({"b", "c", "a"}));
    EXPECT_EQ(f.panel.currentNode()->getDescription(), "c");
    EXPECT_EQ(changed.count(), 3);
    ASSERT_FALSE(active.isEmpty());
    EXPECT_EQ(active.last(), f.panel.currentNode());

    f.panel.moveDown();
    EXPECT_EQ(f.labels(), QStringList({"b", "a", "c"}));
    EXPECT_EQ(f.panel.currentRow(), 2);
    f.panel.moveDown(); // already last: nothing, no signal
    EXPECT_EQ(changed.count(), 4);
    f.panel.moveUp();
    f.panel.moveUp();
    EXPECT_EQ(f.labels(), QStringList({"c", "b", "a"}));
    EXPECT_EQ(f.panel.currentRow(), 0);
    f.panel.moveUp(); // first row: nothing
    EXPECT_EQ(changed.count(), 6);

    f.panel.view()->selectRow(1);
    f.panel.executeSingleNode();
    QSignalSpy done(&f.panel, &KuiSeqWidget::sigExecutionComplete);
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(f.visits, QStringList({"b"}));
    f.visits.clear();
    done.clear();
    f.panel.executeAllNodes();
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(f.visits, QStringList({"c", "b", "a"}));

    // Removing the last row selects the new last row; removing the only row leaves none.
    f.panel.view()->selectRow(2);
    f.panel.removeCurrentNode();
    EXPECT_EQ(f.labels(), QStringList({"c", "b"}));
    EXPECT_EQ(f.panel.currentRow(), 1);
    f.panel.view()->selectRow(0);
    f.panel.removeCurrentNode();
    EXPECT_EQ(f.panel.currentRow(), 0);
    f.panel.removeCurrentNode();
    EXPECT_TRUE(f.panel.nodes().isEmpty());
    EXPECT_EQ(f.panel.currentRow(), -1);
    EXPECT_EQ(active.last(), nullptr);
    const int before = changed.count();
    f.panel.removeCurrentNode(); // nothing current
    EXPECT_EQ(changed.count(), before);
}

TEST(SeqWidgetPanel, SystemInUseOfEveryNodeIsRelayed)
{
    SeqWidgetFixture f;
    KuiSeqNode* added = f.node("a");
    f.panel.addNode(added);
    KuiSeqNode* read = f.node("b");
    f.panel.setNodes({f.node("x"), read});
    QSignalSpy inUse(&f.panel, &KuiSeqWidget::sigSystemInUse);
    emit read->sigSystemInUse(KcComponentId(QStringLiteral("cfg"), QStringLiteral("sys"), QStringLiteral("cam"), ComponentNone, QString()), true);
    ASSERT_EQ(inUse.count(), 1);
    EXPECT_EQ(inUse.at(0).at(0).value<KcComponentId>().componentName(), "cam");
    EXPECT_TRUE(inUse.at(0).at(1).toBool());
}

TEST(SeqWidgetPanel, DoubleClickEditsTheDescriptionOnlyWhenEditable)
{
    SeqWidgetFixture f;
    SeqWidgetEditHandler handler;
    auto* loop = new KuiSeqNodeFor(&f.sequencer); // has a visible property, so editing asks
    f.panel.addNode(loop);
    KuiSeqView* view = f.panel.view();
    view->slotDoubleClicked(f.panel.model()->index(0, 0));
    EXPECT_EQ(handler.calls, 0);
    view->slotDoubleClicked(f.panel.model()->index(0, 1));
    EXPECT_EQ(handler.calls, 1);
    f.panel.setEditable(false);
    view->slotDoubleClicked(f.panel.model()->index(0, 1));
    EXPECT_EQ(handler.calls, 1);
    // No cell is ever edited in place.
    KuiSeqDelegate delegate;
    EXPECT_EQ(delegate.createEditor(view, QStyleOptionViewItem(), f.panel.model()->index(0, 1)), nullptr);
}

TEST(SeqWidgetPanel, HeaderStateRoundTripsAndAMissingGroupChangesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("state.ini"), QSettings::IniFormat);
    SeqWidgetFixture f;
    f.panel.view()->header()->resizeSection(0, 77);
    f.panel.saveState(settings);
    EXPECT_TRUE(settings.contains("SeqNodes/Header/State"));

    SeqWidgetFixture g;
    QSettings empty(dir.filePath("empty.ini"), QSettings::IniFormat);
    const int width = g.panel.view()->header()->sectionSize(0);
    g.panel.restoreState(empty);
    EXPECT_EQ(g.panel.view()->header()->sectionSize(0), width);
    g.panel.restoreState(settings);
    EXPECT_EQ(g.panel.view()->header()->sectionSize(0), 77);
}

TEST(SeqWidgetDelegate, DescriptionIsIndentedWithOneGuidePerLoop)
{
    // For [ For [ x ] ] and an empty loop after it.
    SeqHarness h;
    const auto outer = h.loop("1");
    const auto inner = h.loop("1");
    const auto empty = h.loop("1");
    h.model.setNodes({outer.first, inner.first, h.journal(""), inner.second, outer.second, empty.first, empty.second});

    // Depth 2: guides at 3 and 23, nothing else left of the text (which starts at 45).
    const QImage deep = seqWidgetPaintCell(h.model, 2, 1);
    EXPECT_GT(seqWidgetInkInColumn(deep, 3, 0, 20), 3);
    EXPECT_GT(seqWidgetInkInColumn(deep, 23, 0, 20), 3);
    for (int x = 0; x < 45; ++x) {
        if (x != 3 && x != 23) {
            EXPECT_EQ(seqWidgetInkInColumn(deep, x, 0, 20), 0) << x;
        }
    }

    // An empty loop: the For's guide goes down from the middle, the End For's up, at x = 3.
    const QImage opener = seqWidgetPaintCell(h.model, 5, 1);
    const QImage closer = seqWidgetPaintCell(h.model, 6, 1);
    EXPECT_EQ(seqWidgetInkInColumn(opener, 3, 0, 9), 0);
    EXPECT_GT(seqWidgetInkInColumn(opener, 3, 11, 20), 0);
    EXPECT_GT(seqWidgetInkInColumn(closer, 3, 0, 9), 0);
    EXPECT_EQ(seqWidgetInkInColumn(closer, 3, 11, 20), 0);
    // The short horizontal stroke at the middle row reaches into the indentation.
    int stroke = 0;
    for (int x = 3; x <= 6; ++x)
        stroke += opener.pixel(x, 10) != qRgb(255, 255, 255) ? 1 : 0;
    EXPECT_GT(stroke, 0);
}

TEST(SeqWidgetDelegate, StatusCellShowsIconsForFailuresAndABarWhileRunning)
{
    SeqHarness h;
    KuiSeqNode* node = h.journal("n");
    h.model.setNodes({node});
    struct Case {
        t_ExecState state;
        bool ink;
    };
    const Case cases[] = {{KExecState::Ready, false},   {KExecState::Done, false},      {KExecState::Invalid, true},
                          {KExecState::Error, true},    {KExecState::NodeError, true},  {KExecState::Aborted, true},
                          {KExecState::Running, true}};
    for (const Case& c : cases) {
        node->setNodeState(c.state, 0.5);
        const QImage cell = seqWidgetPaintCell(h.model, 0, 0);
        EXPECT_EQ(seqWidgetInk(cell) > 0, c.ink) << c.state;
    }
    // Each failure has its own picture.
    QStringList icons;
    for (int state : {0, 4, 5, 6})
        icons << KuiSeqDelegate::stateIcon(state);
    icons.removeDuplicates();
    EXPECT_EQ(icons.size(), 4);
}
