#ifndef KUIIMAGEFEEDER_H
#define KUIIMAGEFEEDER_H

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/image/KcIntensityRgbConverterImpl.h"

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>

#include <atomic>
#include <memory>

class KcPreviewStrategy;
class KcProxyCamera;
class KuiImageSource;
class KuiFrameRateRing;

// Renders the images of one image window in the window's worker thread: every 10 ms it
// looks at its source and, when there is a new image or a refresh was asked for, converts
// the image to a 32-bit picture and sends it with the bounds the conversion used.
// The converter and the preview strategy are used under the feeder's mutex.
class KuiImageFeeder : public QObject
{
    Q_OBJECT
public:
    explicit KuiImageFeeder(KcCubeCPtr cube);
    // A camera feeder: its camera source takes in the proxy's frames in a thread of its own
    // ("KuiImageSource"), so frames are taken in while the feeder renders.
    explicit KuiImageFeeder(QSharedPointer<KcProxyCamera> camera);
    // Stops the source thread before the source goes.
    ~KuiImageFeeder() override;

    void setColorMap(int id);
    int colorMap() const;
    void setRelativeScale(double fraction);
    void setAbsoluteRange(double lower, double upper);
    void setScaleCube(KcCubeCPtr cube);
    // Not owned; the owner detaches it through this call before deleting it.
    void setPreviewStrategy(KcPreviewStrategy* strategy);
    void refresh() { refreshRequested.store(true); }
    // A paced feeder (a cube window's) makes a picture only once its window has taken in the one
    // sent before (pictureTaken): the window then holds at most the picture it shows and the
    // one on its way (KMemoryBudget::windowBytes), however often it asks for a refresh or
    // another plane while it is busy; those wait and are served together by the next picture.
    // Off by default.
    void setPaced(bool paced) { pacedFeeding.store(paced); }
    // From the window, once it has taken in a picture of this feeder (shown or dropped): the
    // next one may be made.
    void pictureTaken() { pictureOnItsWay.store(false); }
    void setImageIndex(int index);
    void frameRates(double* rendered, double* source) const;

    KuiImageSource* source() const { return imageSource; }
    // Stops the timers in the feeder's own thread and hands the feeder to the given thread, so
    // that it can be deleted there once its worker thread has ended. Returns at once when the
    // feeder's thread is not running.
    void detachTo(QThread* thread);
    // Renders the source's current image now, in the calling thread (tests, benchmarks).
    void processImage();

signals:
    void sigImage(KcImageCPtr image, QImage picture, double lower, double upper);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void init();
    // A poll whose rendering ran out of memory: its request is kept for the next poll, and the
    // failure logged once until an image is rendered again.
    void renderOutOfMemory(bool fresh, bool refresh);

    int pixelType;
    KcIntensityRgbConverterImpl converter;
    KcPreviewStrategy* previewStrategy = nullptr;
    mutable QMutex mutex;
    KuiImageSource* imageSource;
    std::atomic<bool> refreshRequested {false};
    std::atomic<bool> pacedFeeding {false};
    std::atomic<bool> pictureOnItsWay {false};
    std::unique_ptr<KuiFrameRateRing> rates;
    int renderedCount = 0;
    bool renderFailed = false;
    int pollTimer = 0;
    int rateTimer = 0;
    QThread* sourceThread = nullptr;
};

#endif // KUIIMAGEFEEDER_H
