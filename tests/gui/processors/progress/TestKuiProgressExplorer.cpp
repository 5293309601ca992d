#include "data/KDataTypes.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/CorvaneApp/KuiElidedLabel.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubePseudoNormFilter.h"
#include "TestSupport.h"

#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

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

TEST(ProgressRow, BarCountsTheStepsBeforeTheOneTheTextNames)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double none = -1.0;
    // Each row: a text (empty: none sent), then a progress (none: none sent), and the bar.
    struct Case {
        const char* text;
        double fraction;
        int shown;
    };
    const Case cases[] = {
        {"Gaussian Filtering", 0.3, 30},                         // no step: the whole run
        {"Gaussian Filtering (Step 3 of 40)", none, 5},            // a new step starts at its beginning
        {"", 0.5, 6},                                            // 2.5 of 40
        {"", 1.0, 7},                                            // 3 of 40 done
        {"Gaussian Filtering (Step 3 of 40)", none, 7},            // the same step again keeps its part
        {"Gaussian Filtering (Step 4 of 40)", none, 7},
        {"", 1.7, 10},                                           // a step's part stays within it
        {"", -0.2, 7},
        {"", nan, 7},
        {"Step 2 of 2 - Computing calibration", none, 50},         // the step opening the text
        {"", 0.999, 99},
        {"Step 29 of 100 - x", 1.0, 29},                         // 100 k / n exactly when whole
        {"Opening data: /d/Step 3 of 4 (Step 1 of 2).h5", 0.4, 40}, // a file name is not read
        {"Opening data: /d/Step 3 of 4.h5", 0.25, 25},
        {"Scanning (3 of 4)", 0.75, 75},                         // no step named: as it comes
        {"Filtering (Step 5 of 4)", 0.6, 60},                    // not a step of the run
        {"Filtering (Step 0 of 4)", 0.6, 60},
        {"Filtering (Step 1 of 9999999999)", 0.6, 60},           // past what an int holds
        {"Filtering (Step 1 of 1)", none, 0},
        {"", 1.0, 100},
    };
    KuiProcProgressWidget row(7);
    for (const Case& c : cases) {
        if (*c.text)
            row.slotSetProcessingMessage(QString::fromUtf8(c.text));
        if (c.fraction != none)
            row.slotSetProcessingProgress(c.fraction);
        EXPECT_EQ(row.progressBar()->value(), c.shown) << c.text << " " << c.fraction;
        EXPECT_EQ(row.progressBar()->text().toStdString(), QString("%1%").arg(c.shown).toStdString()) << c.text;
    }
}

namespace {

// What a row showed once it had handled one of its processor's signals.
struct Shown {
    QString text;
    int bar = 0;
    QString barText;
};

// Runs the processor in its own thread, its text and progress reaching the row as they reach the
// Progress dock in the program (queued to the window's thread), and gives what the row showed
// after each signal, in order; empty when the run did not end (bounded).
std::vector<Shown> runIntoRow(KcProcessor& processor, KuiProcProgressWidget& row)
{
    auto shown = std::make_shared<std::vector<Shown>>();
    auto done = std::make_shared<bool>(false);
    QObject::connect(&processor, &KcProcessor::sigDescription, &row, &KuiProcProgressWidget::slotSetProcessingMessage);
    QObject::connect(&processor, &KcProcessor::sigProgress, &row, &KuiProcProgressWidget::slotSetProcessingProgress);
    // Connected after the row's: each signal reaches the row first.
    auto record = [shown, &row]() {
        shown->push_back({row.messageLabel()->fullText(), row.progressBar()->value(), row.progressBar()->text()});
    };
    QObject::connect(&processor, &KcProcessor::sigDescription, &row, record);
    QObject::connect(&processor, &KcProcessor::sigProgress, &row, record);
    QObject::connect(&processor, &KcProcessor::sigProcessDone, &row, [done](KError result, KcCubeCPtr) {
        EXPECT_EQ(result, KErr::Ok);
        *done = true;
    });
    processor.start();
    const bool ended = testsupport::waitUntil([done] { return *done; });
    processor.wait(testsupport::kGenerousWaitMs);
    return ended ? *shown : std::vector<Shown> {};
}

KcCubePtr planesCube(int planes)
{
    auto cube = QSharedPointer<KcCubeT<quint16>>(new KcCubeT<quint16>());
    for (int p = 0; p < planes; ++p) {
        QVector<quint16> pixels(8 * 8);
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = quint16(100 + p + (i * 7) % 13);
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(8, 8), {})));
    }
    return cube;
}

} // namespace

TEST(ProgressRow, BarGrowsWithTheStepsOfARealProcessing)
{
    struct Case {
        const char* name;
        int planes;
        QList<int> selection;
        std::function<std::unique_ptr<KcProcessor>(KcCubePtr, const QList<int>&)> make;
    };
    const auto gaussian = [](KcCubePtr cube, const QList<int>& selection) -> std::unique_ptr<KcProcessor> {
        return std::make_unique<KcProcCubeGaussianFilter>(cube, KDataType::Float64, selection, 3, 0.5);
    };
    const auto pseudoNorm = [](KcCubePtr cube, const QList<int>& selection) -> std::unique_ptr<KcProcessor> {
        return std::make_unique<KcProcCubePseudoNormFilter>(cube, KDataType::Float64, selection, 3, 0.5);
    };
    QList<int> all, everyOther;
    for (int p = 0; p < 40; ++p) {
        all << p;
        if (p % 2 == 1)
            everyOther << p;
    }
    // The Gaussian's planes in flight together, its planes smoothed and copied in turn, and a
    // plane loop that smooths each plane twice over (a Gaussian, then a quotient) in one step.
    const Case cases[] = {{"Gaussian", 40, all, gaussian},
                          {"Gaussian of every other plane", 40, everyOther, gaussian},
                          {"Pseudo-norm", 40, all, pseudoNorm}};
    const QRegularExpression stepText(QStringLiteral("\\(Step ([0-9]+) of ([0-9]+)\\)$"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KuiProcProgressWidget row(1);
        std::unique_ptr<KcProcessor> processor = c.make(planesCube(c.planes), c.selection);
        const std::vector<Shown> shown = runIntoRow(*processor, row);
        ASSERT_FALSE(shown.empty()) << "the run did not end";
        // Within step k the bar lies between the ends of steps k - 1 and k, and shows its value.
        QStringList outside;
        std::vector<int> firstOfStep(c.planes, -1);
        for (const Shown& s : shown) {
            if (s.barText != QString("%1%").arg(s.bar))
                outside << s.text + ": the bar reads " + s.barText + " at " + QString::number(s.bar);
            const QRegularExpressionMatch m = stepText.match(s.text);
            if (!m.hasMatch())
                continue;
            // (The pseudo-norm's opening text names two stages, at once followed by its planes.)
            if (m.captured(2).toInt() != c.planes)
                continue;
            const int k = m.captured(1).toInt();
            ASSERT_TRUE(k >= 1 && k <= c.planes) << s.text.toStdString();
            if (s.bar < 100 * (k - 1) / c.planes || s.bar > 100 * k / c.planes)
                outside << s.text + ": " + QString::number(s.bar) + "%";
            if (firstOfStep[k - 1] < 0)
                firstOfStep[k - 1] = s.bar;
        }
        EXPECT_TRUE(outside.isEmpty()) << outside.size() << " outside their step, the first: "
                                       << outside.mid(0, 3).join("; ").toStdString();
        // Every step was told, and each began where the steps before it had brought the bar:
        // after step 3 of 40 it shows 7%, not the 100% of step 3 alone.
        std::vector<int> expected;
        for (int k = 1; k <= c.planes; ++k)
            expected.push_back(100 * (k - 1) / c.planes);
        EXPECT_EQ(firstOfStep, expected);
        EXPECT_EQ(shown.back().bar, 100);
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
