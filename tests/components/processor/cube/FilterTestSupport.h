#ifndef FILTERTESTSUPPORT_H
#define FILTERTESTSUPPORT_H

// Helpers shared by the tests of the smoothing filters: a log-capturing fixture, small images and cubes, and a recorder of a processor's signals.

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcessor.h"

#include "TestSupport.h"

#include <QMutex>
#include <QMutexLocker>
#include <QVariant>

#include <gtest/gtest.h>

namespace filtertest {

// Fixture whose log lines go to a temporary file, kept from WRN up.
class LogCaptureTest : public ::testing::Test
{
protected:
    testsupport::LogCapture capture {"WRN"};
};

template <typename T>
KcImageT<T> makeImage(int w, int h, const QVector<T>& pixels, const QMap<QString, QVariant>& imageInfo = {})
{
    return KcImageT<T>(pixels, KcImageInfo(QSize(w, h), imageInfo));
}

template <typename T, typename F>
KcImageT<T> makeImageFrom(int w, int h, F value)
{
    QVector<T> pixels;
    pixels.reserve(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.append(static_cast<T>(value(x, y)));
    return makeImage<T>(w, h, pixels);
}

// Records what a processor emits, from whichever thread emits it.
class SignalRecorder
{
public:
    explicit SignalRecorder(KcProcessor* processor)
    {
        QObject::connect(processor, &KcProcessor::sigProgress, processor,
                         [this](double v) {
                             QMutexLocker l(&mutex);
                             progress.append(v);
                         },
                         Qt::DirectConnection);
        QObject::connect(processor, &KcProcessor::sigDescription, processor,
                         [this](const QString& d) {
                             QMutexLocker l(&mutex);
                             descriptions.append(d);
                         },
                         Qt::DirectConnection);
        QObject::connect(processor, &KcProcessor::sigProcessDone, processor,
                         [this](KError r, KcCubeCPtr c) {
                             QMutexLocker l(&mutex);
                             result = r;
                             cube = c;
                             ++doneCount;
                         },
                         Qt::DirectConnection);
    }
    QVector<double> progressValues() const
    {
        QMutexLocker l(&mutex);
        return progress;
    }
    QStringList descriptionTexts() const
    {
        QMutexLocker l(&mutex);
        return descriptions;
    }
    int done() const
    {
        QMutexLocker l(&mutex);
        return doneCount;
    }
    KError doneResult() const
    {
        QMutexLocker l(&mutex);
        return result;
    }
    KcCubeCPtr doneCube() const
    {
        QMutexLocker l(&mutex);
        return cube;
    }

private:
    mutable QMutex mutex;
    QVector<double> progress;
    QStringList descriptions;
    int doneCount = 0;
    KError result = 1;
    KcCubeCPtr cube;
};

// Starts the processor and waits (bounded) for its thread to end.
inline bool runToEnd(KcProcessor* processor, SignalRecorder& recorder, int timeoutMs = 20000)
{
    processor->start();
    const bool finished = processor->wait(timeoutMs);
    return finished && recorder.done() == 1;
}

} // namespace filtertest

#endif // FILTERTESTSUPPORT_H
