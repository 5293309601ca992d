#include "gui/CorvaneApp/KuiElidedLabel.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "TestSupport.h"

#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

TEST(ProgressRow, BarShowsTheFractionInWholePercentTruncated)
{
    struct Case {
        double fraction;
        int shown;
    };
    const Case cases[] = {{0.0, 0},   {0.999, 99}, {1.0, 100}, {0.5, 50},  {0.0199, 1},
                          {-0.3, 0},  {1.7, 100},  {std::numeric_limits<double>::quiet_NaN(), 0}};
    KuiProcProgressWidget row(7);
    for (const Case& c : cases) {
        row.slotSetProcessingProgress(0.42); // a value to move away from
        row.slotSetProcessingProgress(c.fraction);
        EXPECT_EQ(row.progressBar()->value(), c.shown) << c.fraction;
    }
}

TEST(ProgressRow, LongStepTextIsElidedInTheMiddleAndWholeInTheTooltip)
{
    KuiProcProgressWidget row(3);
    row.resize(160, 42);
    row.show();
    const QString text = "Smoothing plane 17 of 240 of the cube acquired_2026_12_12_sample_B_objective_20x";
    row.slotSetProcessingMessage(text);
    row.messageLabel()->resize(120, 20);
    const QString shown = row.messageLabel()->text();
    EXPECT_EQ(row.toolTip(), text);
    EXPECT_EQ(row.messageLabel()->fullText(), text);
    ASSERT_NE(shown, text);
    ASSERT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_TRUE(text.startsWith(shown.section(QChar(0x2026), 0, 0)));
    EXPECT_TRUE(text.endsWith(shown.section(QChar(0x2026), 1)));
    EXPECT_FALSE(shown.startsWith(QChar(0x2026)));
    EXPECT_FALSE(shown.endsWith(QChar(0x2026)));
}

TEST(ProgressRow, AbortButtonAsksToAbort)
{
    KuiProcProgressWidget row(3);
    QSignalSpy spy(&row, &KuiProcProgressWidget::sigAbortProcess);
    row.abortButton()->click();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(row.abortButton()->toolTip(), "Abort process");
    EXPECT_EQ(row.getProcessId(), 3);
}

class ProgressExplorerTest : public ::testing::Test
{
protected:
    ProgressExplorerTest()
    {
        explorer = new KuiProgressExplorer(&window);
        window.addDockWidget(Qt::LeftDockWidgetArea, explorer);
        window.show();
    }
    QMainWindow window;
    KuiProgressExplorer* explorer;
};

TEST_F(ProgressExplorerTest, RowsAreFoundByProcessIdAndRemovedOneByOne)
{
    EXPECT_EQ(explorer->windowTitle(), " Progress");
    explorer->hide();
    auto* first = new KuiProcProgressWidget(11);
    explorer->addProgressWidget(first);
    EXPECT_TRUE(explorer->isVisible()); // adding shows a hidden dock
    explorer->addProgressWidget(new KuiProcProgressWidget(12));
    ASSERT_EQ(explorer->rowCount(), 2);

    QPointer<KuiProcProgressWidget> firstAlive(first);
    explorer->removeProgressWidget(11);
    EXPECT_TRUE(firstAlive.isNull());
    ASSERT_EQ(explorer->rowCount(), 1);
    EXPECT_EQ(explorer->progressWidget(11), nullptr);
    ASSERT_NE(explorer->progressWidget(12), nullptr);
    EXPECT_EQ(explorer->progressWidget(12)->getProcessId(), 12);
}

TEST_F(ProgressExplorerTest, UnknownProcessIdIsLoggedAndChangesNoRow)
{
    testsupport::LogCapture log;
    explorer->addProgressWidget(new KuiProcProgressWidget(5));
    explorer->removeProgressWidget(6);
    EXPECT_EQ(explorer->rowCount(), 1);
    EXPECT_EQ(log.takeFailures(), QStringList {"Undefined processId"});
}

TEST_F(ProgressExplorerTest, EmptiedDockHidesOnlyWhenFloating)
{
    struct Case {
        bool floating;
        bool visibleAfter;
    };
    for (const Case c : {Case {true, false}, Case {false, true}}) {
        explorer->setFloating(c.floating);
        explorer->addProgressWidget(new KuiProcProgressWidget(1));
        ASSERT_TRUE(explorer->isVisible());
        explorer->removeProgressWidget(1);
        EXPECT_EQ(explorer->rowCount(), 0);
        EXPECT_EQ(explorer->isVisible(), c.visibleAfter) << "floating " << c.floating;
    }
}
