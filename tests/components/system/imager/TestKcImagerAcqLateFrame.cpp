// A frame that reaches an imager acquisition after its last image (a stopped video's frame
// still on its way, a snapshot asked for before the end) is none of the run's images: the log
// names each of the run's images once, numbered up to the count, and the run ends once.

#include "ImagerAcqRig.h"
#include "system/imager/KcImagerAcqNoStep.h"
#include "system/imager/KcImagerAcqStep.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <functional>
#include <memory>

namespace {

// "n/count" of every frame line of the log.
QStringList frameLines(const testsupport::LogCapture& log)
{
    static const QRegularExpression frame(R"(DBG - Image (\d+/\d+) \(err=)");
    QStringList numbers;
    for (const QString& line : log.allLines()) {
        const QRegularExpressionMatch m = frame.match(line);
        if (m.hasMatch())
            numbers << m.captured(1);
    }
    return numbers;
}

} // namespace

TEST(ImagerAcqLateFrame, AFrameAfterTheLastImageIsNeitherCountedNorLogged)
{
    const struct {
        const char* kind;
        int frames; // the run's frames: the fast sweep's include its two lead-in steps
        std::function<std::unique_ptr<KcImagerAcq>(const QSharedPointer<KcProxyImager>&)> make;
    } cases[] = {
        {"stepped", 3,
         [](const QSharedPointer<KcProxyImager>& imager) { return std::make_unique<KcImagerAcqStep>(imager); }},
        {"fast", 6,
         [](const QSharedPointer<KcProxyImager>& imager) { return std::make_unique<KcImagerAcqNoStep>(imager); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        imageracqrig::PacedClock clock;
        KdClockScope scope(&clock);
        testsupport::LogCapture log("DBG");
        imageracqrig::Fixture rig;
        EXPECT_EQ(rig.filter->setFilteringMode("G500"), 0);
        EXPECT_EQ(rig.cameraProxy->setExposureTime(0.1), 0);
        const std::unique_ptr<KcImagerAcq> acq = c.make(rig.imager);
        acq->setName("late");
        acq->setAcquisitionPoints(KcImagerAcq::makePlan(520.0, 540.0, 10.0, 0.1), 10.0);
        ASSERT_TRUE(rig.run(*acq));
        ASSERT_EQ(rig.record.cubes.size(), 1);
        EXPECT_EQ(rig.record.cubes.first()->getImageCount(), 3);
        // The video is stopped: whatever it still sent has arrived.
        EXPECT_TRUE(testsupport::waitUntil([&rig] {
            bool busy = true;
            return rig.cameraProxy->isBusy(busy) == 0 && !busy;
        }));
        QCoreApplication::processEvents();

        // One more frame, as the camera sends it to the acquisition after the end.
        acq->slotImage(0, QVector<KCamData>(8 * 4, 100), QSize(8, 4));
        QCoreApplication::processEvents();
        QStringList expected;
        for (int i = 1; i <= c.frames; ++i)
            expected << QString("%1/%2").arg(i).arg(c.frames);
        EXPECT_EQ(frameLines(log).join(" ").toStdString(), expected.join(" ").toStdString());
        EXPECT_EQ(rig.record.finished, 1);
        EXPECT_EQ(rig.record.cubes.size(), 1);
    }
}
