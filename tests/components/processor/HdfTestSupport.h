#ifndef HDFTESTSUPPORT_H
#define HDFTESTSUPPORT_H

// Shared helpers of the data-file tests: a captured log, a temporary folder, cubes built
// from a pixel formula, and running a file handler's thread to its done signal.

#include "TestSupport.h"

#include "data/KcCube.h"
#include "processor/KHdfReadGuard.h"
#include "data/KuiGraphContainer.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcessor.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace hdftest {

using testsupport::kTimeScale;

// Every test logs into its own file at the most detailed level.
class LoggedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        log = std::make_unique<testsupport::LogCapture>("DBG");
        ASSERT_FALSE(log->allLines().isEmpty()); // the banner: the log is open
    }
    void TearDown() override { log.reset(); }

    QString logText() const { return QString::fromUtf8(testsupport::readFile(log->path())); }
    bool logContains(const QString& text) const { return logText().contains(text); }
    int logLineCount() const { return logText().count('\n'); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::unique_ptr<testsupport::LogCapture> log;
};

// A cube of n planes of w x h pixels; pixel (c, r) of plane i is pixel(i, c, r).
template <typename T>
KcCubeT<T>* makeCube(int n, int w, int h, const std::function<T(int, int, int)>& pixel,
                     const std::function<QMap<QString, QVariant>(int)>& planeInfo = nullptr)
{
    auto* cube = new KcCubeT<T>();
    for (int i = 0; i < n; ++i) {
        QVector<T> data(w * h);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                data[c + r * w] = pixel(i, c, r);
        cube->appendImage(KcImageT<T>(data, KcImageInfo(QSize(w, h), planeInfo ? planeInfo(i) : QMap<QString, QVariant>())));
    }
    return cube;
}

struct DoneResult
{
    bool done = false;
    KError result = 1;
    KcCubeCPtr cube;
    QStringList descriptions;
};

// Starts the processor's thread and waits (bounded) for it to end. The signals are taken in
// the processor's thread (direct connections), so what they carry is read here only after
// the thread has ended.
inline DoneResult runToDone(KcProcessor& processor)
{
    DoneResult out;
    QObject context;
    QObject::connect(
        &processor, &KcProcessor::sigDescription, &context, [&out](const QString& text) { out.descriptions << text; },
        Qt::DirectConnection);
    QObject::connect(
        &processor, &KcProcessor::sigProcessDone, &context,
        [&out](KError result, KcCubeCPtr cube) {
            out.done = true;
            out.result = result;
            out.cube = cube;
        },
        Qt::DirectConnection);
    processor.start();
    processor.wait(testsupport::kGenerousWaitMs);
    return out;
}

// Imports the graph file into graph on the handler's thread, waited for (bounded): the result.
inline KError importGraph(const QString& file, KuiGraphContainer& graph)
{
    KcProcGraphFileHandler handler;
    handler.setImport(&graph, file);
    KError result = 1;
    QObject::connect(&handler, QOverload<KError, KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone),
                     [&result](KError r, KuiGraphContainer*) { result = r; });
    handler.start();
    EXPECT_TRUE(handler.wait(testsupport::kGenerousWaitMs));
    QCoreApplication::processEvents();
    return result;
}

// Sets the file check's limits and test hooks for the life of the object, then puts back those
// before. A limit left 0 is the program's own, but for the wall clock: that stays the tests'
// generous one (test_main.cpp), which a loaded machine cannot run out of.
class ScopedProbeSettings
{
public:
    explicit ScopedProbeSettings(KHdfProbeLimits limits, const QStringList& extraArguments = QStringList())
        : m_before(hdfProbeLimits())
    {
        if (limits.wallMs <= 0)
            limits.wallMs = m_before.wallMs;
        setHdfProbeLimits(limits);
        setHdfProbeExtraArguments(extraArguments);
    }
    ~ScopedProbeSettings()
    {
        setHdfProbeLimits(m_before);
        setHdfProbeExtraArguments(QStringList());
    }
    ScopedProbeSettings(const ScopedProbeSettings&) = delete;
    ScopedProbeSettings& operator=(const ScopedProbeSettings&) = delete;

private:
    const KHdfProbeLimits m_before;
};

} // namespace hdftest

#endif // HDFTESTSUPPORT_H
