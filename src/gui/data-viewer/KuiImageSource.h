#ifndef KUIIMAGESOURCE_H
#define KUIIMAGESOURCE_H

#include "data/KcCube.h"
#include "data/KcImage.h"

#include <QObject>

#include <atomic>
#include <vector>

// The last few one-second counts of a rate, and their mean.
class KuiFrameRateRing
{
public:
    explicit KuiFrameRateRing(int capacity);
    void push(double value);
    // Sum of every entry divided by the capacity; entries never pushed count as zero.
    double mean() const;
    int capacity() const { return int(values.size()); }

private:
    // Written in one thread and read in another: each entry is atomic.
    std::vector<std::atomic<double>> values;
    int next = 0;
};

// Where an image feeder takes the image an image window shows. The feeder polls
// hasNewImage, clears the request and takes the image; the window asks for the next one
// through setImageIndex.
class KuiImageSource : public QObject
{
    Q_OBJECT
public:
    KuiImageSource();
    ~KuiImageSource() override;

    virtual void getImage(KcImageCPtr& image) = 0;
    virtual void setImageIndex(int index) = 0;

    bool hasNewImage() const { return imageRequested.load() && imageAvailable.load(); }
    void clearRequest() { imageRequested.store(false); }
    // The request cleared for an image that could not be rendered, pending again.
    void renewRequest() { imageRequested.store(true); }
    double frameRate() const { return rates.mean(); }

protected:
    void timerEvent(QTimerEvent* event) override;

    KuiFrameRateRing rates;
    int newImageCount = 0;
    std::atomic<bool> imageRequested {false};
    std::atomic<bool> imageAvailable {false};
};

// One plane of a shared cube, chosen by index.
class KuiSourceCube : public KuiImageSource
{
    Q_OBJECT
public:
    explicit KuiSourceCube(KcCubeCPtr cube);

    // The plane at the current index; null when the index is outside the cube.
    void getImage(KcImageCPtr& image) override;
    void setImageIndex(int index) override;
    int imageIndex() const { return index.load(); }

private:
    KcCubeCPtr cube;
    std::atomic<int> index {0};
};

#endif // KUIIMAGESOURCE_H
