/*
 * Holds the steps that streamed and step-by-step multipoint runs have in common. A derived
 * slotStart calls beginMultipoint, then prepareCamera, then requestPreview; the preview's frame,
 * or the lack of a preview camera, leads to continueRun, where the derived class takes over. Its
 * endRun calls handOverMultipointCubes, which turns the raw cube into spectra only if the run is
 * still in the Running state. m_previewPending ties these steps together: it marks the time in
 * which a frame counts as the preview.
 */
#include "KcSpectrometerXYAcqMultipointBase.h"

#include "KSpectrometerXYCube.h"
#include "data/KMemoryBudget.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KAppOptions.h"

#include <QDateTime>

KcSpectrometerXYAcqMultipointBase::KcSpectrometerXYAcqMultipointBase(QSharedPointer<KcProxySpectrometerXY> system,
                                                                     const QString& name, const QRectF& area,
                                                                     const QSize& grid,
                                                                     QSharedPointer<const KcCube> dark)
    : KcSpectrometerXYAcqBase(std::move(system), name, 0.0, grid)
    , m_area(area)
    , m_dark(std::move(dark))
{
}

KcSpectrometerXYAcqMultipointBase::~KcSpectrometerXYAcqMultipointBase()
{
    stopAndWait();
}

bool KcSpectrometerXYAcqMultipointBase::beginMultipoint()
{
    // Without a spectrometer an empty component id is passed on, so the pointer is not followed
    // before checkDevices has run.
    if (!beginXYRun(m_spectrometer ? m_spectrometer->componentId() : KcComponentId()))
        return false;
    if (!checkDevices()) {
        endOnce();
        return false;
    }
    if (!savePosition()) {
        failAndEnd(QStringLiteral("Cannot get galvanometer position."));
        return false;
    }
    if (computeMultipointTrajectoryParameters(m_system, m_area, m_nx, m_ny, m_gridCentre, m_gridStep) != 0) {
        failAndEnd(QStringLiteral("Cannot compute galvanometer trajectory parameters."));
        return false;
    }
    // Cleared first, so a grid above kMaxGridPoints leaves the trajectory empty and ends in the
    // error below. The product is taken in 64 bits: 50000 x 50000 is 2500000000, more than a
    // 32-bit int holds.
    m_trajectory.clear();
    if (qint64(m_nx) * qint64(m_ny) <= kMaxGridPoints)
        buildGridTrajectory(m_gridCentre.x(), m_gridCentre.y(), m_gridStep.x(), m_gridStep.y(), m_nx, m_ny,
                            m_trajectory);
    if (m_trajectory.isEmpty()) {
        failAndEnd(QStringLiteral("Cannot compute trajectory."));
        return false;
    }
    return true;
}

qint64 KcSpectrometerXYAcqMultipointBase::spectraBytes() const
{
    QSize size;
    // With no system or no known frame size there is nothing to estimate from, and the answer is
    // 0.
    if (!m_system || !KcCameraAcqSupport::frameSize(*m_camera, size))
        return 0;
    const qint64 points = getMultipointScanPoints(*m_system).size();
    // A 10 x 8 grid with 9 scan points gives 720 pixels per plane, so 2880 bytes of floats plus
    // the plane's record; a camera 1000 columns wide needs 1000 such planes.
    const qint64 blockPixels = KMemoryBudget::bytesTimes(qint64(m_nx) * qint64(m_ny), points);
    const qint64 plane = KMemoryBudget::bytesPlus(KMemoryBudget::bytesTimes(blockPixels, qint64(sizeof(float))), KcProcessor::kPlaneRecordBytes);
    qint64 bytes = KMemoryBudget::bytesTimes(size.width(), plane);
    // The preview's image, and the frames in flight of its camera when that is another one.
    if (const QSharedPointer<KcProxyCamera> preview = m_system->camera()) {
        const int frames = preview == m_camera ? 1 : 1 + KcCameraAcqSupport::framesInFlight();
        bytes = KMemoryBudget::bytesPlus(bytes, KMemoryBudget::bytesTimes(frames, KcCameraAcqSupport::frameBytes(*preview)));
    }
    return bytes;
}

bool KcSpectrometerXYAcqMultipointBase::prepareCamera()
{
    // Bounded, paced and stopped by an abort (the state and message are then set).
    if (waitCameraIdle(*m_camera, kIdlePollMs) != 0) {
        endOnce();
        return false;
    }
    // Connected only after the wait, which keeps frames of an earlier use of the camera out of
    // this run.
    connectCamera();
    m_imageInfo.clear();
    double exposure = 0.0;
    // An exposure that cannot be read does not stop the run; the entry is just left out of the
    // image information.
    if (m_camera->getExposureTime(exposure) == 0)
        m_imageInfo.insert(QStringLiteral("TimeExposure"), exposure);
    return true;
}

void KcSpectrometerXYAcqMultipointBase::requestPreview()
{
    if (!m_system) {
        failAndEnd(QStringLiteral("System not defined."));
        return;
    }
    // The pointer is kept as a member so that restoreSettings disconnects the same camera that was
    // connected here, whatever the system returns by then.
    m_previewCamera = m_system->camera();
    if (!m_previewCamera) {
        // Called directly, so the derived class carries on before requestPreview returns; what
        // continueRun needs must be ready by then.
        continueRun();
        return;
    }
    if (waitCameraIdle(*m_previewCamera, kIdlePollMs, QStringLiteral("Cannot get preview camera state")) != 0) {
        endOnce();
        return;
    }
    connect(m_previewCamera.data(), &KcProxyCamera::sigImage, this,
            &KcSpectrometerXYAcqMultipointBase::slotImagePreview, Qt::UniqueConnection);
    m_previewConnected = true;
    // Set before the snapshot is requested, because the frame can arrive before snapShot returns
    // and slotImagePreview drops frames that come while nothing is pending.
    m_previewPending = true;
    frameSeen();
    if (m_previewCamera->snapShot() != 0) {
        // Nothing is awaited after a refusal, so a frame that still turns up is ignored.
        m_previewPending = false;
        failAndEnd(QStringLiteral("Camera error: cannot request preview image."));
    }
}

void KcSpectrometerXYAcqMultipointBase::slotImagePreview(KError error, QVector<KCamData> frame, QSize size)
{
    // Takes a single frame per request. When one camera serves both purposes, its later frames
    // reach this slot too and are dropped here.
    if (!active() || !m_previewPending || execState() != KExecState::Running)
        return;
    m_previewPending = false;
    frameSeen();
    if (error != 0) {
        failAndEnd(QStringLiteral("Camera error: cannot retreive preview image."));
        return;
    }
    if (checkAbort()) {
        endOnce();
        return;
    }
    if (!m_system || !m_system->camera()) {
        failAndEnd(QStringLiteral("System not defined."));
        return;
    }
    QMap<QString, QVariant> info;
    info.insert(QStringLiteral("Timestamp"),
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
    // The spectrometer camera's exposure, as on the raw planes.
    double exposure = 0.0;
    const bool exposureRead = m_camera->getExposureTime(exposure) == 0;
    if (exposureRead)
        info.insert(QStringLiteral("TimeExposure"), exposure);
    QSharedPointer<KcCubeT<quint16>> preview(new KcCubeT<quint16>());
    fillXYCubeInfo(QStringLiteral("XY Multipoint Preview"), m_acqName + QStringLiteral("_Preview"),
                   exposureRead ? exposure : 0.0, m_system->camera(), preview.data());
    m_previewCube = preview;
    // The frame must hold exactly one value per pixel, 12 for a 4 x 3 image. The checks stand
    // before appendImage in the condition, so a frame of the wrong length is never made into an
    // image.
    if (size.isEmpty() || qint64(frame.size()) != qint64(size.width()) * size.height()
        || preview->appendImage(KcImageT<quint16>(frame, KcImageInfo(size, info))) != 0) {
        failAndEnd(QStringLiteral("Cannot add image in the preview cube"));
        return;
    }
    continueRun();
}

void KcSpectrometerXYAcqMultipointBase::handOverMultipointCubes()
{
    // A run that ended before its raw cube was started has nothing to give out.
    if (!m_rawCube)
        return;
    double exposure = 0.0;
    // A failed read may have touched the variable, so it is set back to 0.0 for the cube's
    // information.
    if (m_camera && m_camera->getExposureTime(exposure) != 0)
        exposure = 0.0;
    fillXYCubeInfo(QStringLiteral("XY Multipoint Acquisition"), m_acqName, exposure, m_camera, m_rawCube.data());
    m_rawCube->setInfoDouble(QStringLiteral("Cube/StepSizeX"), m_gridStep.x());
    m_rawCube->setInfoDouble(QStringLiteral("Cube/StepSizeY"), m_gridStep.y());
    // This branch emits neither the preview nor spectra, and a raw cube without images is not
    // emitted either.
    if (execState() != KExecState::Running) {
        // The images taken so far are not lost with the run.
        if (m_rawCube->getImageCount() > 0)
            emitRawCube(execState() == KExecState::Aborted ? QStringLiteral("Aborted") : QStringLiteral("Error"));
        return;
    }
    if (m_previewCube)
        emit sigNewCube(m_previewCube.staticCast<const KcCube>());
    // At this run level the raw cube goes out before the conversion, so the failure branch below
    // must not emit it a second time.
    const bool developer = isHiddenFeaturesRunLevel();
    if (developer)
        emitRawCube(QString());
    QSharedPointer<KcCube> spectra;
    QString builderMessage;
    if (buildMultipointSpectraCube(m_rawCube.data(), m_dark, QSize(m_nx, m_ny), m_imageInfo, m_system, spectra,
                                   &builderMessage)
        != 0) {
        QString text = QStringLiteral("Acquisition error: cannot build the final cube.");
        if (!builderMessage.isEmpty())
            text += QStringLiteral("\n\n") + builderMessage;
        fail(text);
        if (!developer)
            emitRawCube(QStringLiteral("Error"));
        return;
    }
    // The axes are written before the signal, since receivers get the cube as const.
    setMultipointAxisInfo(m_gridCentre.x(), m_gridCentre.y(), m_gridStep.x(), m_gridStep.y(), m_system,
                          spectra.data());
    emit sigNewCube(spectra.staticCast<const KcCube>());
}

void KcSpectrometerXYAcqMultipointBase::restoreSettings()
{
    // Cleared before disconnecting, so a preview frame already on its way is dropped by
    // slotImagePreview.
    m_previewPending = false;
    if (m_previewConnected && m_previewCamera)
        disconnect(m_previewCamera.data(), &KcProxyCamera::sigImage, this,
                   &KcSpectrometerXYAcqMultipointBase::slotImagePreview);
    m_previewConnected = false;
    m_dark.reset();
    KcSpectrometerXYAcqBase::restoreSettings();
}
