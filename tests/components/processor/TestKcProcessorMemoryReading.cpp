// Which memory a processing counts on, read from a played machine's files rather than from a
// figure put in their place: a processing (or an open) may wait for the system to swap, so the
// free swap counts beside the machine's memory, both in the figure its start check compares and
// in the bound its refusal names.

#include "processor/KcProcessor.h"

#include "PlayedMachine.h"
#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "util/KError.h"
#include "util/KSystemMemory.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

// Named, not anonymous: the test sources are compiled together, several files to a unit.
namespace processormemoryreading {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;

// A processing whose result is of `bytes` and takes nothing else: whether it passed its start
// check is all it tells.
class EstimatedProcessor : public KcProcessor
{
public:
    explicit EstimatedProcessor(qint64 bytes) : bytes(bytes) {}
    ~EstimatedProcessor() override { stopAndWait(); }

    std::atomic<bool> processed{false};

protected:
    void process() override
    {
        processed = true;
        emit sigProcessDone(KErr::Ok, KcCubeCPtr(new KcCubeT<quint16>()));
    }
    qint64 resultBytes() const override { return bytes; }

private:
    const qint64 bytes;
};

// A machine of `memTotal` and `swapTotal` kB, `memAvailable` and `swapFree` of them free, told
// through its meminfo file alone: no address-space limit, no control group.
KSystemMemory::Sources playedMachine(const QTemporaryDir& dir, qint64 memTotal, qint64 memAvailable,
                                     qint64 swapTotal, qint64 swapFree)
{
    return testsupport::playedMachine(
        dir, QStringLiteral("MemTotal:       %1 kB\nMemFree:        %2 kB\nMemAvailable:   %2 kB\n"
                            "SwapCached:            0 kB\nSwapTotal:      %3 kB\nSwapFree:       %4 kB\n")
                 .arg(memTotal / 1024)
                 .arg(memAvailable / 1024)
                 .arg(swapTotal / 1024)
                 .arg(swapFree / 1024)
                 .toLatin1());
}

// Each row holds a processing whose fate, or whose refusal's figures, change when the swap is
// left out of its reading: beside the machine's memory the free swap counts (a result that
// only memory and swap together hold runs), and the bound of a refusal is the machine's memory
// and swap together.
TEST(KcProcessorMemoryReading, AProcessingCountsTheFreeSwap)
{
    const struct {
        const char* what;
        qint64 memTotal, memAvailable, swapTotal, swapFree;
        qint64 result;
        bool runs;
        const char* named; // in the refusal: what is available, or the bound
    } cases[] = {
        {"the free swap holds what the memory cannot", 16 * kGiB, 512 * kMiB, 8 * kGiB, 4 * kGiB, kGiB, true, ""},
        {"no memory left but the swap", 16 * kGiB, 0, 8 * kGiB, 2 * kGiB, 256 * kMiB, true, ""},
        {"memory and swap together too short", 16 * kGiB, kGiB / 2, 8 * kGiB, kGiB, 2 * kGiB, false,
         "1.5 GiB are available"},
        // Beyond the machine's memory, within it and its swap: closing data can make that room.
        {"beyond the memory, within memory and swap", 2 * kGiB, kGiB, 4 * kGiB, kGiB, 3 * kGiB, false,
         "2.0 GiB are available"},
        {"beyond memory and swap together", 2 * kGiB, kGiB, kGiB, kGiB, 4 * kGiB, false,
         "the machine's memory and swap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const KSystemMemory::SourcesOverride machine(
            playedMachine(dir, c.memTotal, c.memAvailable, c.swapTotal, c.swapFree));
        // No kept pixel blocks beside the played machine's memory.
        KPixelBuffer::giveBackKeptBlocks();
        ASSERT_EQ(KPixelBuffer::keptBytes(), size_t(0));
        EXPECT_EQ(KcProcessor::availableMemory(), c.memAvailable + c.swapFree);
        EXPECT_EQ(KcProcessor::availableMemoryFor(c.result), c.memAvailable + c.swapFree);

        EstimatedProcessor processor(c.result);
        std::atomic<int> doneCode{1};
        QObject::connect(
            &processor, &KcProcessor::sigProcessDone, &processor,
            [&doneCode](KError code, KcCubeCPtr) { doneCode = code; }, Qt::DirectConnection);
        processor.start();
        ASSERT_TRUE(processor.wait(testsupport::kGenerousWaitMs));
        EXPECT_EQ(processor.processed.load(), c.runs);
        EXPECT_EQ(doneCode.load(), c.runs ? KErr::Ok : KErr::OutOfMemory);
        const std::string message = processor.getErrorMessage().toStdString();
        if (c.runs) {
            EXPECT_EQ(message, "");
        } else {
            EXPECT_NE(message.find(c.named), std::string::npos) << message;
            // The machine's memory alone is never named as the bound: the swap adds to it.
            EXPECT_EQ(message.find("the machine's memory allows"), std::string::npos) << message;
        }
    }
}

} // namespace processormemoryreading
