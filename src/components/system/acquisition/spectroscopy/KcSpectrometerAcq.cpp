#include "KcSpectrometerAcq.h"

#include "data/KMemoryBudget.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KContextInfo.h"
#include "system/acquisition/KcAcqFilterInfo.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "drivers/KdClock.h"
#include "processor/KcProcSpectrum.h"

#include <QDateTime>
#include <QPoint>
#include <QPointF>

#include <cmath>
#include <cstdint>

struct KcSpectrometerAcq::Private
{
    QSharedPointer<KcProxySpectrometer> spectrometer;
    QSharedPointer<KcProxySpectrograph> spectrograph;
    QSharedPointer<KcProxyCamera> camera;
    QString name;
    double lower = 0.0;
    double upper = 0.0;
    QList<double> centres;
    int index = 0;
    QSharedPointer<KcSpectrum> spectrum;
    double savedWavelength = 0.0;
    bool wavelengthSaved = false;
    bool ended = true;
    bool waitingForImage = false;
    std::int64_t imageDeadlineMs = 0;
    KcAcqWatchdog watchdog;
};

KcSpectrometerAcq::KcSpectrometerAcq(QSharedPointer<KcProxySpectrometer> spectrometer)
    : KcSystemAcq(spectrometer)
    , d(new Private)
{
    d->spectrometer = std::move(spectrometer);
    if (d->spectrometer) {
        d->spectrograph = d->spectrometer->spectrograph();
        d->camera = d->spectrometer->currentCameraProxy();
    }
}

KcSpectrometerAcq::~KcSpectrometerAcq()
{
    stopAndWait();
}

void KcSpectrometerAcq::setSpectrumName(const QString& name)
{
    d->name = name;
}

void KcSpectrometerAcq::setWavelengthRange(double lower, double upper)
{
    d->lower = lower;
    d->upper = upper;
}

QString KcSpectrometerAcq::atWavelength(const QString& text) const
{
    return text.arg(d->centres.value(d->index));
}

void KcSpectrometerAcq::slotStart()
{
    d->ended = false;
    d->wavelengthSaved = false;
    d->waitingForImage = false;
    d->spectrum.reset();
    d->index = 0;
    if (!beginRun(d->spectrometer ? d->spectrometer->componentId() : KcComponentId())) {
        d->ended = true;
        return;
    }
    if (!d->spectrometer || !d->camera || !d->spectrograph) {
        fail(QStringLiteral("System not defined."));
        finishRun();
        return;
    }
    d->centres.clear();
    if (d->spectrometer->getAcquisitionList(d->lower, d->upper, d->centres) != 0 || d->centres.isEmpty()) {
        fail(QStringLiteral("Cannot get acquisition list."));
        finishRun();
        return;
    }
    // The spectrum grows with the list of positions: one the memory cannot hold is refused
    // before the spectrograph moves.
    const QString refused = KcCameraAcqSupport::admitFramesInFlight(
        *d->camera, reductionBytes(), QStringLiteral("the spectrum and the camera's frames in flight need"),
        memoryAdmission());
    if (!refused.isEmpty()) {
        fail(refused);
        finishRun();
        return;
    }
    if (!waitForIdleCamera())
        return;
    d->wavelengthSaved = d->spectrograph->getCurrentWavelength(d->savedWavelength) == 0;
    connect(d->camera.data(), &KcProxyCamera::sigImage, this, &KcSpectrometerAcq::slotImage, Qt::UniqueConnection);
    d->spectrum = QSharedPointer<KcSpectrum>::create();
    d->index = 0;
    // An image may never come: the watch lets an abort or the image deadline end the run.
    d->watchdog.start(this, kWatchPeriodMs, [this] { watch(); });
    nextStep();
}

qint64 KcSpectrometerAcq::reductionBytes() const
{
    QSize size;
    if (!KcCameraAcqSupport::frameSize(*d->camera, size))
        return 0;
    // Each image is reduced through the selection of all its pixels and a profile of one
    // point per column; the spectrum gains a profile per position, and each join makes the
    // longer spectrum beside the one it replaces.
    const qint64 selection = qint64(size.width()) * qint64(size.height()) * qint64(sizeof(QPoint));
    const qint64 spectrum = KMemoryBudget::bytesTimes(KMemoryBudget::bytesTimes(d->centres.size(), size.width()), 2 * qint64(sizeof(QPointF)));
    return KMemoryBudget::bytesPlus(KMemoryBudget::bytesPlus(selection, plotBytes(size.width())), spectrum);
}

void KcSpectrometerAcq::nextStep()
{
    if (d->ended)
        return;
    const int count = d->centres.size();
    emit sigProgress(count > 0 ? double(d->index) / count : 1.0);
    if (checkAbort()) {
        finishRun();
        return;
    }
    if (d->index > count) {
        if (stateIsRunning()) {
            fail(QStringLiteral("Unexpected call: acquisition should already be completed."));
            finishRun();
        }
        return;
    }
    if (d->index == count) {
        finishRun();
        return;
    }
    const KError moved = d->spectrograph->setWavelength(d->centres.at(d->index));
    if (checkAbort()) {
        finishRun();
        return;
    }
    if (moved != 0) {
        if (stateIsRunning()) {
            fail(atWavelength(QStringLiteral("Cannot reach target filter position (wavelength = %1 nm).")));
            finishRun();
        }
        return;
    }
    // The image's x axis must be the one of this position: the cameras get it now, not when
    // the spectrograph's change reaches the spectrometer's proxy through its thread's loop.
    if (d->spectrometer->updateCameraAxes() != 0) {
        fail(atWavelength(QStringLiteral("Cannot update the camera's wavelength axis (wavelength = %1 nm).")));
        finishRun();
        return;
    }
    double exposure = 0.0;
    if (d->camera->getExposureTime(exposure) != 0 || !std::isfinite(exposure) || exposure < 0.0)
        exposure = 0.0;
    // The camera may still be closing the previous shot when its image has come.
    if (!waitForIdleCamera())
        return;
    d->imageDeadlineMs = kdNowMs() + std::int64_t(qMin(exposure * 1000.0, 1e9)) + kImageTimeoutMs;
    d->waitingForImage = true;
    const KError requested = d->camera->snapShot();
    if (checkAbort()) {
        finishRun();
        return;
    }
    if (requested != 0) {
        d->waitingForImage = false;
        if (stateIsRunning()) {
            fail(atWavelength(QStringLiteral("Camera error: cannot request image (wavelength = %1 nm).")));
            finishRun();
        }
    }
}

void KcSpectrometerAcq::slotImage(KError code, QVector<KCamData> frame, QSize size)
{
    // Images still queued when the run has ended are ignored.
    if (d->ended)
        return;
    d->waitingForImage = false;
    if (d->index >= d->centres.size()) {
        if (stateIsRunning()) {
            fail(QStringLiteral("Unexpected image received: acquisition should already be completed."));
            finishRun();
        }
        return;
    }
    if (code != 0) {
        if (stateIsRunning()) {
            fail(KcCameraAcqSupport::frameFailure(
                code, d->index + 1,
                atWavelength(QStringLiteral("Camera error: cannot retreive image (wavelength = %1 nm)."))));
            finishRun();
        }
        return;
    }
    if (checkAbort()) {
        finishRun();
        return;
    }
    const QString reduceFailure = QStringLiteral("Image error: cannot maker spectrum from image (wavelength = %1 nm).");
    // The frame is device input: its size must account for its pixels.
    const int w = size.width();
    const int h = size.height();
    if (w <= 0 || h <= 0 || qint64(w) * qint64(h) != qint64(frame.size())) {
        fail(atWavelength(reduceFailure));
        finishRun();
        return;
    }
    QMap<QString, QVariant> cameraInfo;
    d->camera->updateContextInfo(cameraInfo);
    // The proxy's copy of the camera's context is refreshed after a spectrograph move through
    // the event loop of the thread it lives in, possibly after this image: the x axis is taken
    // from the camera itself, which the move has already updated.
    const QMap<QString, QVariant> current = d->camera->contextInfo();
    for (auto it = current.cbegin(); it != current.cend(); ++it)
        insertContextValue(cameraInfo, cameraContextKey(it.key()), it.value());
    KcImageT<quint16> image(frame, KcImageInfo(size, QMap<QString, QVariant>()));
    image.mergeInfo(cameraInfo);
    QVector<QPoint> selection;
    selection.reserve(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            selection.append(QPoint(x, y));
    KcSpectrum profile;
    const KError reduced = makeXSelectionProfil(&image, selection, &profile);
    if (reduced != 0) {
        fail(atWavelength(reduceFailure));
        finishRun();
        return;
    }
    if (d->index == 0)
        d->spectrum->setInfoMap(profile.getInfoMap());
    QVector<QPointF> points = profile.getPoints();
    // The tail beyond the upper wavelength goes; the first point past it stays.
    while (points.size() >= 2 && points.at(points.size() - 2).x() > d->upper)
        points.removeLast();
    d->spectrum->setPoints(d->spectrum->getPoints() + points);
    ++d->index;
    nextStep();
}

void KcSpectrometerAcq::watch()
{
    if (d->ended)
        return;
    if (checkAbort()) {
        finishRun();
        return;
    }
    if (d->waitingForImage && kdNowMs() > d->imageDeadlineMs) {
        d->waitingForImage = false;
        fail(atWavelength(QStringLiteral("Camera error: no image received (wavelength = %1 nm).")));
        finishRun();
    }
}

void KcSpectrometerAcq::fillSpectrumMetadata()
{
    QMap<QString, QVariant> info;
    if (IKcSystemRegistry* registry = KcProxyRelay::instance()->registry())
        info = registry->contextInfo(d->camera ? d->camera->componentId() : d->spectrometer->componentId());
    if (d->camera) {
        KcAcqFilterInfo::removeCameraKeys(info);
        d->camera->updateContextInfo(info);
    }
    info.remove(QStringLiteral("Spectro/CenterWavelength"));
    d->spectrum->mergeInfo(info);
    d->spectrum->setInfoString(QStringLiteral("Cube/AcqMode"), QStringLiteral("Spectrometer Acquisition"));
    d->spectrum->setInfoString(QStringLiteral("Plot/Info"), QStringLiteral("Acquisition"));
    double exposure = 0.0;
    if (d->camera && d->camera->getExposureTime(exposure) == 0)
        d->spectrum->setInfoDouble(QStringLiteral("Camera/ExposureTime"), exposure);
    d->spectrum->setInfoString(QStringLiteral("Cube/CreationDate"),
                               QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    d->spectrum->setName(d->name);
    d->spectrum->setInfoDouble(QStringLiteral("Cube/LowerWavelength"), d->lower);
    d->spectrum->setInfoDouble(QStringLiteral("Cube/UpperWavelength"), d->upper);
}

void KcSpectrometerAcq::finishRun()
{
    if (d->ended)
        return;
    d->ended = true;
    d->waitingForImage = false;
    d->watchdog.stop();
    if (stateIsRunning() && d->spectrum) {
        fillSpectrumMetadata();
        emit sigNewSpectrum(d->spectrum);
        setExecState(isAbortRequested() ? KExecState::Aborted : KExecState::Done);
    }
    d->spectrum.reset();
    if (d->wavelengthSaved) {
        d->wavelengthSaved = false;
        d->spectrograph->setWavelength(d->savedWavelength);
    }
    if (d->camera)
        disconnect(d->camera.data(), &KcProxyCamera::sigImage, this, &KcSpectrometerAcq::slotImage);
    // The base's end: nothing of the base's result (none), the system released, the end signal.
    finish();
}

bool KcSpectrometerAcq::waitForIdleCamera()
{
    if (KcCameraAcqSupport::waitIdleForRun(
            *d->camera, [this] { return isAbortRequested(); }, [this] { return checkAbort(); },
            [this](const QString& message) { fail(message); }))
        return true;
    finishRun();
    return false;
}
