/*
 * Serves cube planes on request and averages the number of requests per second over a small ring,
 * with the index and the flags atomic.
 */
#include "KuiImageSource.h"

#include <QTimerEvent>

KuiFrameRateRing::KuiFrameRateRing(int capacity)
    : values(size_t(qMax(1, capacity)))
{
    // Before C++20 a default-constructed atomic has no defined value, so each is set here.
    for (auto& v : values)
        v.store(0.0);
}

void KuiFrameRateRing::push(double value)
{
    // Overwrites the oldest entry once the ring is full.
    values[size_t(next)].store(value);
    next = (next + 1) % int(values.size());
}

double KuiFrameRateRing::mean() const
{
    double sum = 0.0;
    for (const auto& v : values)
        sum += v.load();
    return sum / double(values.size());
}

KuiImageSource::KuiImageSource()
    : rates(4)
{
    // Needs a running event loop in the object's thread to fire.
    startTimer(1000);
}

KuiImageSource::~KuiImageSource() = default;

void KuiImageSource::timerEvent(QTimerEvent*)
{
    rates.push(double(newImageCount));
    newImageCount = 0;
}

KuiSourceCube::KuiSourceCube(KcCubeCPtr data)
    : cube(std::move(data))
{
    // A cube's planes are there from the start, so hasNewImage depends on the request alone.
    imageAvailable.store(true);
}

void KuiSourceCube::getImage(KcImageCPtr& image)
{
    const int i = index.load();
    if (!cube || i < 0 || i >= cube->getImageCount()) {
        image.reset();
        return;
    }
    image = cube->getImagePtr(i);
}

void KuiSourceCube::setImageIndex(int newIndex)
{
    // Index first, then the request: the feeder reads the flag before it takes the image.
    index.store(newIndex);
    ++newImageCount;
    imageRequested.store(true);
}
