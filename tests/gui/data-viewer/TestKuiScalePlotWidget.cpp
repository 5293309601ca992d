#include "gui/data-viewer/KuiScalePlotWidget.h"

#include "gui/data-viewer/KuiHistogramWidget.h"
#include "gui/data-viewer/KuiSpanSlider.h"

#include "TestSupport.h"
#include "data/KcImage.h"
#include "util/KQueuedCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QThreadPool>

#include <qwt_series_data.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

KcImageCPtr image16(const QVector<quint16>& pixels)
{
    return KcImageCPtr(new KcImageT<quint16>(pixels, KcImageInfo(QSize(pixels.size(), 1), {})));
}

class ScalePlotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plot.resize(600, 300);
        plot.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    }

    // Waits (bounded) until no computation runs or waits.
    bool settle()
    {
        QElapsedTimer timer;
        timer.start();
        while (plot.isComputing() && timer.elapsed() < testsupport::kGenerousWaitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !plot.isComputing();
    }

    QVector<QwtIntervalSample> shown() const
    {
        QVector<QwtIntervalSample> samples;
        const auto* data = plot.histogram()->histogramItem()->data();
        for (size_t i = 0; i < data->size(); ++i)
            samples << data->sample(i);
        return samples;
    }

    KcScaleData model;
    KuiScalePlotWidget plot;
};

QVector<quint16> ramp(int from, int to)
{
    QVector<quint16> v;
    for (int i = from; i <= to; ++i)
        v << quint16(i);
    return v;
}

} // namespace

TEST_F(ScalePlotTest, AutoRangeComesFromTheImageAndReachesModelAndEdits)
{
    model.setData(image16(ramp(100, 1099)));
    plot.setScaleData(&model);
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.getHistogramMin(), 100.0);
    EXPECT_EQ(model.getHistogramMax(), 1099.0);
    EXPECT_EQ(plot.xMinLineEdit()->text(), "100");
    EXPECT_EQ(plot.xMaxLineEdit()->text(), "1099");
    const auto samples = shown();
    ASSERT_FALSE(samples.isEmpty());
    EXPECT_LE(samples.size(), plot.histogram()->plotAreaWidth());
    EXPECT_EQ(samples.first().interval.minValue(), 100.0);
}

TEST_F(ScalePlotTest, UpdatesDuringAComputationCoalesceIntoTheNewest)
{
    plot.setScaleData(&model);
    ASSERT_TRUE(settle());
    const int before = plot.launchedComputations();
    // The watcher reports the first run finished only through the event loop, so all three
    // updates arrive while it counts as running.
    model.setData(image16(ramp(0, 9)));
    model.setData(image16(ramp(10, 19)));
    model.setData(image16(ramp(20, 29)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(plot.launchedComputations() - before, 2);
    EXPECT_EQ(model.getHistogramMin(), 20.0);
    EXPECT_EQ(model.getHistogramMax(), 29.0);
}

TEST_F(ScalePlotTest, ASnapshotWithoutImageDoesNotStallTheQueue)
{
    model.setData(image16(ramp(0, 9)));
    plot.setScaleData(&model);
    // While the first snapshot runs, one without an image waits; it is dropped when its turn
    // comes, and later requests are still computed.
    KcScaleData empty;
    plot.setScaleData(&empty);
    ASSERT_TRUE(settle());
    model.setData(image16(ramp(40, 49)));
    plot.setScaleData(&model);
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.getHistogramMax(), 49.0);
}

// A histogram whose answer finds no memory to come back (its pool thread cannot post it) would
// hold every later one for good: the next update computes it again, then its own, and the loss
// is logged once.
TEST_F(ScalePlotTest, AnAnswerThatFoundNoMemoryIsComputedAgainByTheNextUpdate)
{
    testsupport::LogCapture log;
    plot.setScaleData(&model);
    ASSERT_TRUE(settle());
    const int before = plot.launchedComputations();
    {
        KQueuedCall::Refused noMemory([this](const QObject* context) { return context == &plot; });
        model.setData(image16(ramp(0, 9)));
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(testsupport::kGenerousWaitMs));
        EXPECT_EQ(noMemory.count(), 1);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(plot.isComputing()) << "no answer came";
    model.setData(image16(ramp(20, 29)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(plot.launchedComputations() - before, 3);
    EXPECT_EQ(model.getHistogramMin(), 20.0);
    EXPECT_EQ(model.getHistogramMax(), 29.0);
    EXPECT_EQ(log.takeFailures(), QStringList {"Not enough memory to show a histogram: it is computed again"});
}

TEST_F(ScalePlotTest, SliderDragSwitchesToAbsoluteScale)
{
    model.setData(image16(ramp(0, 1000)));
    plot.setScaleData(&model);
    ASSERT_TRUE(settle());
    emit plot.slider()->sigSliderSpanChanged(200.0, 100.0);
    EXPECT_EQ(model.getScaleMode(), 1);
    EXPECT_EQ(model.getAbsoluteMin(), 100.0);
    EXPECT_EQ(model.getAbsoluteMax(), 200.0);
    EXPECT_EQ(plot.histogram()->rangeItem()->lowerValue(), 100.0);
    EXPECT_EQ(plot.slider()->lowerValue(), 100);
}

TEST_F(ScalePlotTest, DisablingEmptiesThePlotAndAClosedModelIsDropped)
{
    model.setData(image16(ramp(0, 10)));
    plot.setScaleData(&model);
    ASSERT_TRUE(settle());
    plot.setHistogramEnabled(false);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_FALSE(plot.isEnabled());
    plot.setHistogramEnabled(true);

    auto owned = std::make_unique<KcScaleData>();
    owned->setData(image16(ramp(0, 10)));
    plot.setScaleData(owned.get());
    owned.reset();
    ASSERT_TRUE(settle());
    EXPECT_EQ(plot.boundScaleData(), nullptr);
}

// The child's part: the system refuses every thread of Qt's pool (its memory or threads run
// out). The histograms are computed all the same, in the widget's thread, one after the other,
// and a widget goes without waiting for a computation that never runs.
TEST_F(ScalePlotTest, DISABLED_ChildHistogramsAreComputedWhileThePoolIsRefusedEveryThread)
{
    testsupport::refuseGlobalPoolThreads();
    model.setData(image16(ramp(100, 1099)));
    plot.setScaleData(&model);
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.getHistogramMin(), 100.0);
    EXPECT_EQ(model.getHistogramMax(), 1099.0);
    EXPECT_FALSE(shown().isEmpty());
    model.setData(image16(ramp(20, 29)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(model.getHistogramMax(), 29.0);
    {
        KuiScalePlotWidget other;
        other.show();
        other.setScaleData(&model);
        EXPECT_TRUE(other.isComputing());
    }
    EXPECT_GT(testsupport::globalPoolThreadsLost(), 0) << "the pool was refused no thread";
}

TEST(ScalePlotChild, HistogramsAreComputedWhileThePoolIsRefusedEveryThread)
{
    EXPECT_TRUE(
        testsupport::childPasses("ScalePlotTest.DISABLED_ChildHistogramsAreComputedWhileThePoolIsRefusedEveryThread"));
}

TEST(ScalePlotValidation, OneCharacterGoesPerKeystroke)
{
    const struct {
        const char* text;
        int cursor;
        const char* result;
    } cases[] = {
        {"70000", 5, "7000"}, {"1.123456", 8, "1.12345"}, {" 5", 1, "5"}, {"-", 1, ""}, {"ab", 2, "a"}, {"x", 0, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString text = c.text;
        int cursor = c.cursor;
        KuiScalePlotWidget::validateNumberText(text, cursor, 5, 0, 65535);
        EXPECT_EQ(text, QString(c.result));
    }
}
