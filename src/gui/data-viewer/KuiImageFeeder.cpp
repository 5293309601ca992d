#include "KuiImageFeeder.h"

#include "KuiImageSource.h"
#include "KuiSourceCamera.h"
#include "util/KLog.h"
#include "util/KThreadSanitizer.h"
#include "util/KThreadStart.h"
#include "mdi/KuiMdiChildImageViewer.h"

#include <QMutexLocker>
#include <QThread>
#include <QTimerEvent>

#include <cmath>
#include <limits>
#include <new>

KuiImageFeeder::KuiImageFeeder(KcCubeCPtr cube)
    : pixelType(cube ? cube->getDataType() : KDataType::NotSet)
    , imageSource(new KuiSourceCube(cube))
    , rates(new KuiFrameRateRing(4))
{
    init();
}

KuiImageFeeder::KuiImageFeeder(QSharedPointer<KcProxyCamera> camera)
    : pixelType(KDataType::UInt16)
    , imageSource(new KuiSourceCamera(std::move(camera)))
    , rates(new KuiFrameRateRing(4))
    , sourceThread(new QThread)
{
    init();
}

namespace {

// Runs fn in target's thread and waits for it. What fn did comes before the return here;
// the thread sanitizer does not see that through Qt's own wait, so it is told.
template <typename Fn>
void imageFeederInvokeBlocking(QObject* target, Fn fn)
{
    static char imageFeederHandBack;
    QMetaObject::invokeMethod(
        target,
        [&fn] {
            fn();
            K_TSAN_RELEASE(&imageFeederHandBack);
        },
        Qt::BlockingQueuedConnection);
    K_TSAN_ACQUIRE(&imageFeederHandBack);
}

} // namespace

void KuiImageFeeder::init()
{
    qRegisterMetaType<KcImageCPtr>("KcImageCPtr");
    pollTimer = startTimer(10);
    rateTimer = startTimer(1000);
    if (sourceThread) {
        sourceThread->setObjectName(QStringLiteral("KuiImageSource"));
        // A thread the system refuses (logged) leaves the source in this thread, where it
        // still takes the camera's frames.
        if (KThreadStart::start(*sourceThread))
            imageSource->moveToThread(sourceThread);
    }
}

KuiImageFeeder::~KuiImageFeeder()
{
    if (sourceThread && sourceThread->isRunning()) {
        // The source is deleted in its own thread, where its slots and its timer run: no slot
        // of it runs once its destruction has begun, and its timer is stopped where it lives.
        KuiImageSource* source = imageSource;
        imageFeederInvokeBlocking(source, [source] { delete source; });
        imageSource = nullptr;
        sourceThread->quit();
        // The thread runs an event loop only, so it ends at once; a late end is logged.
        if (!sourceThread->wait(5000)) {
            KLOG_FAILURE(QStringLiteral("Image source thread did not stop in time"));
            sourceThread->wait();
        }
    }
    delete imageSource;
    delete sourceThread;
}

void KuiImageFeeder::detachTo(QThread* target)
{
    const auto stopHere = [this, target] {
        if (pollTimer)
            killTimer(pollTimer);
        if (rateTimer)
            killTimer(rateTimer);
        pollTimer = rateTimer = 0;
        moveToThread(target);
    };
    QThread* own = thread();
    if (own == QThread::currentThread() || !own || !own->isRunning())
        stopHere();
    else
        imageFeederInvokeBlocking(this, stopHere);
}

void KuiImageFeeder::setColorMap(int id)
{
    QMutexLocker lock(&mutex);
    converter.setColorMap(id);
}

int KuiImageFeeder::colorMap() const
{
    return converter.getColorMap();
}

void KuiImageFeeder::setRelativeScale(double fraction)
{
    QMutexLocker lock(&mutex);
    converter.setRelativeScale(fraction);
}

namespace {
// Truncation towards zero within the int range; NaN gives 0.
int truncatedBound(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(value);
}
}

void KuiImageFeeder::setAbsoluteRange(double lower, double upper)
{
    QMutexLocker lock(&mutex);
    if (pixelType == KDataType::UInt16 || pixelType == KDataType::Int32)
        converter.setAbsoluteScale(truncatedBound(lower), truncatedBound(upper));
    else if (pixelType == KDataType::Float32 || pixelType == KDataType::Float64)
        converter.setAbsoluteScale(float(lower), float(upper));
}

void KuiImageFeeder::setScaleCube(KcCubeCPtr cube)
{
    QMutexLocker lock(&mutex);
    converter.setCubeScope(cube);
}

void KuiImageFeeder::setPreviewStrategy(KcPreviewStrategy* strategy)
{
    QMutexLocker lock(&mutex);
    previewStrategy = strategy;
}

void KuiImageFeeder::setImageIndex(int index)
{
    imageSource->setImageIndex(index);
}

void KuiImageFeeder::frameRates(double* rendered, double* source) const
{
    if (rendered)
        *rendered = rates->mean();
    if (source)
        *source = imageSource->frameRate();
}

void KuiImageFeeder::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == pollTimer) {
        event->accept();
        // A paced feeder's requests wait, kept, until the window has its last picture.
        if (pacedFeeding.load() && pictureOnItsWay.load())
            return;
        const bool fresh = imageSource->hasNewImage();
        const bool refresh = refreshRequested.load();
        if (refresh || fresh) {
            ++renderedCount;
            refreshRequested.store(false);
            // Only a new image answers the window's request: a refresh alone renders the
            // current image again and leaves a pending request pending (a camera window would
            // otherwise wait forever for a frame it no longer asks for).
            if (fresh)
                imageSource->clearRequest();
            try {
                processImage();
                renderFailed = false;
            } catch (const std::bad_alloc&) {
                renderOutOfMemory(fresh, refresh);
            }
        }
    } else if (event->timerId() == rateTimer) {
        event->accept();
        rates->push(double(renderedCount));
        renderedCount = 0;
    } else {
        event->ignore();
    }
}

void KuiImageFeeder::renderOutOfMemory(bool fresh, bool refresh)
{
    // The request stays pending, so the next poll renders the image again: the window waits
    // for its answer (a camera window asks for its next frame only once this one is shown).
    if (fresh)
        imageSource->renewRequest();
    if (refresh)
        refreshRequested.store(true);
    if (renderFailed)
        return;
    renderFailed = true;
    try {
        KLOG_FAILURE(QStringLiteral("Not enough memory to show an image: it is shown once the memory allows"));
    } catch (const std::bad_alloc&) {
    }
}

void KuiImageFeeder::processImage()
{
    QImage picture;
    KcImageCPtr image;
    float lower = 0.0f;
    float upper = 0.0f;
    imageSource->getImage(image);
    if (image) {
        QMutexLocker lock(&mutex);
        if (previewStrategy) {
            KcImageCPtr previewed = image;
            convertPreviewToQImage(image, &converter, previewStrategy, &previewed, &picture, &lower, &upper);
            image = previewed;
        } else {
            convertToQImage(image, &converter, &picture, &lower, &upper);
        }
    }
    // Marked before it is sent: a window in another thread may take it in before the emission
    // returns. A picture that could not be sent is not waited for.
    if (pacedFeeding.load())
        pictureOnItsWay.store(true);
    try {
        emit sigImage(image, picture, double(lower), double(upper));
    } catch (...) {
        pictureOnItsWay.store(false);
        throw;
    }
}
