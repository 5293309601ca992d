/*
 * Takes one camera through making a flat field: raw frames are acquired, a worker thread turns
 * them into correction maps, and the maps are written to the camera. An acquisition delivers its
 * cube and its end state separately, and the two are joined before sigAcquisitionFinished goes
 * out. One processor is kept between computations, so new thresholds for the same cube do not cost
 * a new flat-field map. A non-null m_acquisition marks a series as going on, and it blocks the
 * start of another.
 */
#include "KuiProcFlatField.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "processor/cube/KcProcFlatField.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "system/acquisition/camera/KcCameraAcqVariable.h"
#include "system/camera/KcCameraFlatField.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KLog.h"
#include "util/KThreadStart.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <memory>

KuiProcFlatField::KuiProcFlatField(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                                   const QSharedPointer<KcProxyCamera>& camera, QObject* parent)
    : QObject(parent), m_dataMgr(dataMgr), m_progressExplorer(progressExplorer), m_camera(camera)
{
}

// The row is removed while m_processor still exists, because removeProgressRow needs its id. An
// acquisition still held follows the same order, row first and object after.
KuiProcFlatField::~KuiProcFlatField()
{
    removeProgressRow();
    // The processor asks its thread to stop and waits for it in bounded slices; never killed.
    delete m_processor;
    if (m_acquisition) {
        if (m_progressExplorer)
            m_progressExplorer->removeProgressWidget(m_acquisition->getId());
        // Raises its abort flag and waits for its thread, bounded.
        delete m_acquisition;
    }
}

// Reaches only series started afterwards, since startAcquisition hands the lease over at the
// start.
void KuiProcFlatField::setLease(QSharedPointer<KcSystemLease> lease)
{
    m_lease = std::move(lease);
}

KError KuiProcFlatField::getExposureTimeRange(QPair<double, double>& range) const
{
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera)
        return -1;
    // Filled through a local, so that a failing call that wrote part of its answer cannot change
    // the caller's range.
    QPair<double, double> answer;
    if (camera->getExposureTimeRange(answer) != 0)
        return -1;
    range = answer;
    return 0;
}

// Stops at the first failing query, and the members after it keep their earlier values. A camera
// without a region of interest skips that step and goes on with the binning.
void KuiProcFlatField::saveCameraSettings()
{
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera)
        return;
    bool hasRoi = false;
    if (camera->hasRoi(hasRoi) != 0)
        return;
    if (hasRoi && camera->getRoi(m_savedRoi) != 0)
        return;
    if (camera->getBinning(m_savedBinning) != 0 || camera->getExposureTime(m_savedExposure) != 0)
        return;
    camera->isFlatFieldActive(m_savedFlatField);
}

// Writes the settings back in the order they were saved, and needs a save that succeeded: until
// then the members hold initial values such as a binning of -1 x -1, not camera settings.
void KuiProcFlatField::restoreCameraSettings()
{
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera)
        return;
    bool hasRoi = false;
    if (camera->hasRoi(hasRoi) != 0)
        return;
    if (hasRoi && camera->setRoi(m_savedRoi) != 0)
        return;
    if (camera->setBinning(m_savedBinning) != 0 || camera->setExposureTime(m_savedExposure) != 0)
        return;
    camera->setFlatFieldActive(m_savedFlatField);
}

KError KuiProcFlatField::setVideo(bool on, double exposure)
{
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera)
        return -1;
    if (!on)
        return camera->abort() == 0 ? 0 : -1;
    bool ok = true;
    if (exposure >= 0.0)
        ok = camera->setExposureTime(exposure) == 0;
    // The launch stands left of the && so that the video starts even when the exposure time was
    // refused; the refusal still makes the result -1.
    ok = camera->launchVideo() == 0 && ok;
    return ok ? 0 : -1;
}

KError KuiProcFlatField::prepareCamera()
{
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera)
        return -1;
    bool ok = true;
    QSize sensor;
    // Each call stands before the "&& ok", so an earlier failure does not short-circuit the later
    // steps, yet the result still remembers it.
    ok = camera->getSensorSize(sensor) == 0 && ok;
    ok = camera->setBinning(QSize(1, 1)) == 0 && ok;
    ok = camera->setFlatFieldActive(false) == 0 && ok;
    bool hasRoi = false;
    if (camera->hasRoi(hasRoi) == 0 && hasRoi) {
        ok = sensor.isValid() && ok;
        // The second point of a QRect is the last pixel inside it, hence the minus one: a 2048 x
        // 1024 sensor gives the corners (0, 0) and (2047, 1023).
        if (sensor.isValid())
            ok = camera->setRoi(QRect(QPoint(0, 0), QPoint(sensor.width() - 1, sensor.height() - 1))) == 0 && ok;
    }
    return ok ? 0 : -1;
}

KError KuiProcFlatField::acquireIntensityVariation(double exposure, int count)
{
    // Tested before any camera call, so a refused request does not disturb the series that is
    // running.
    if (m_acquisition)
        return -2;
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera)
        return -1;
    setVideo(false);
    if (prepareCamera() != 0 || camera->setExposureTime(exposure) != 0)
        return -1;
    auto* acquisition = new KcCameraAcq(camera);
    acquisition->setName(QStringLiteral("Intensity Variation"));
    acquisition->setImageCount(count);
    return startAcquisition(acquisition);
}

QVector<double> KuiProcFlatField::timeVariationExposures(double first, double last, int count)
{
    QVector<double> times;
    if (count <= 0)
        return times;
    // Both ends are included, so count values have count - 1 gaps: 1.0 to 3.0 with count 5 gives a
    // step of 0.5 and the times 1.0, 1.5, 2.0, 2.5 and 3.0. A count of 1 would divide by zero; it
    // gets step 0 and yields just the first time.
    const double step = count > 1 ? (last - first) / (count - 1) : 0.0;
    times.reserve(count);
    for (int i = 0; i < count; ++i)
        times.append(first + i * step);
    return times;
}

KError KuiProcFlatField::acquireTimeVariation(double first, double last, int count)
{
    if (m_acquisition)
        return -2;
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera || count <= 0)
        return -1;
    if (prepareCamera() != 0)
        return -1;
    auto* acquisition = new KcCameraAcqVariable(camera);
    acquisition->setName(QStringLiteral("Exposure Time Variation"));
    acquisition->setExposureTimes(timeVariationExposures(first, last, count));
    return startAcquisition(acquisition);
}

// Takes over the acquisition, which dropAcquisition or the destructor later deletes. The
// connections are made before sigStartAcquisition is emitted, so that no report of the new series
// is missed.
KError KuiProcFlatField::startAcquisition(KcSystemAcq* acquisition)
{
    setVideo(false);
    m_acquisition = acquisition;
    acquisition->setLease(m_lease);
    m_acquiredCube.reset();
    if (m_progressExplorer) {
        // The wizard is modal while the series runs and stops it through its own buttons.
        auto* row = new KuiProcProgressWidget(acquisition->getId());
        connect(acquisition, &KcProcessor::sigProgress, row, &KuiProcProgressWidget::slotSetProcessingProgress);
        connect(acquisition, &KcProcessor::sigDescription, row, &KuiProcProgressWidget::slotSetProcessingMessage);
        m_progressExplorer->addProgressWidget(row);
    }
    // Connected anew for each series and cut again in dropAcquisition; otherwise the next emission
    // could also reach an old acquisition still waiting for its deletion.
    connect(this, &KuiProcFlatField::sigStartAcquisition, acquisition, &KcSystemAcq::slotStart);
    connect(acquisition, &KcSystemAcq::sigNewCube, this,
            qOverload<KcCubeCPtr>(&KuiProcFlatField::slotAcquisitionFinished));
    connect(acquisition, &KcSystemAcq::sigExecFinished, this,
            qOverload<t_ExecState, QString>(&KuiProcFlatField::slotAcquisitionFinished));
    emit sigStartAcquisition();
    return 0;
}

void KuiProcFlatField::slotAcquisitionFinished(KcCubeCPtr cube)
{
    // The cube comes before the end report; whether it counts depends on that report.
    if (m_acquisition && sender() == m_acquisition)
        m_acquiredCube = cube;
}

void KuiProcFlatField::slotAcquisitionFinished(t_ExecState state, QString)
{
    // Ignores a report that was already queued when its series was dropped, so that it cannot end
    // a newer one.
    if (!m_acquisition || sender() != m_acquisition)
        return;
    // Copied first, because dropAcquisition clears m_acquiredCube. Dropping before the signals go
    // out lets a receiver start the next series from its slot instead of getting -2.
    const KcCubeCPtr cube = m_acquiredCube;
    dropAcquisition();
    if (state == KExecState::Aborted) {
        emit sigAcquisitionFinished(1);
    } else if (state == KExecState::Done && cube && cube->getImageCount() > 0) {
        emit sigAcquisitionFinished(0, cube);
    } else {
        // A failed series, even with some frames recorded, gives no flat-field data.
        emit sigAcquisitionFinished(-2);
    }
}

void KuiProcFlatField::dropAcquisition()
{
    if (!m_acquisition)
        return;
    if (m_progressExplorer)
        m_progressExplorer->removeProgressWidget(m_acquisition->getId());
    m_acquisition->disconnect(this);
    disconnect(this, &KuiProcFlatField::sigStartAcquisition, m_acquisition, nullptr);
    // Deleted once the signal that brought us here is done with it; its destructor waits for
    // its thread, bounded.
    std::shared_ptr<KcSystemAcq> done(m_acquisition);
    // From here on hasAcquisition is false and waitForAcquisitionEnd can leave its loop.
    m_acquisition = nullptr;
    m_acquiredCube.reset();
    // Once this method returns, the lambda holds the last reference, so the acquisition is deleted
    // when the event loop has run the timer. With qApp as context this happens even if this object
    // is destroyed first.
    QTimer::singleShot(0, qApp, [done] {});
}

// m_acquisition stays set: the series counts as running until its end report has been handled.
void KuiProcFlatField::abortAcquisition()
{
    if (m_acquisition)
        m_acquisition->slotAbort();
}

// After a timeout the acquisition is still held, so a later call can go on waiting. Time is tested
// once per round, so the wait can overrun by a pause and the handling of events.
bool KuiProcFlatField::waitForAcquisitionEnd(int timeoutMs, int pollMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_acquisition) {
        // No user input meanwhile: a click must not re-enter the wizard while it waits.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // The events just handled may have ended the series; testing again here saves a pause.
        if (!m_acquisition)
            break;
        if (timer.elapsed() >= timeoutMs) {
            KLOG_FAILURE(QStringLiteral("The flat-field acquisition did not end in time"));
            return false;
        }
        QThread::msleep(static_cast<unsigned long>(qMax(1, pollMs)));
    }
    return true;
}

KcCubeCPtr KuiProcFlatField::activeCube() const
{
    if (!m_dataMgr)
        return KcCubeCPtr();
    auto* window = qobject_cast<KuiMdiChildCube*>(m_dataMgr->currentMdiChild());
    return window ? window->getData() : KcCubeCPtr();
}

// Afterwards m_processor is set, belongs to m_cube and has the given thresholds, either by
// updating the processor at hand or by building a new one.
void KuiProcFlatField::useProcessor(const KcCubeCPtr& cube, int gainThreshold, int noiseThreshold,
                                    int offsetThreshold)
{
    if (m_processor && (m_cube != cube || m_processor->isAbortRequested())) {
        // Another cube needs its own flat-field map; an aborted processor serves no more runs.
        removeProgressRow();
        delete m_processor;
        m_processor = nullptr;
    }
    if (m_processor) {
        m_processor->setBadPixelThresholds(gainThreshold, noiseThreshold, offsetThreshold);
        return;
    }
    m_cube = cube;
    m_processor = new KcProcFlatField(cube, gainThreshold, offsetThreshold, noiseThreshold);
    // Queued, so that the slot runs from this object's event loop even when the signal is raised
    // in the worker's thread.
    connect(m_processor, &KcProcFlatField::sigDone, this, &KuiProcFlatField::slotProcessorDone, Qt::QueuedConnection);
}

// Blocks the caller until the map is done. The processor and m_cube it leaves behind are what a
// following computeBadPixelMap for the same cube picks up.
KError KuiProcFlatField::checkFlatFieldCube(KcCubeCPtr cube)
{
    m_failureReason.clear();
    if (m_processor && m_processor->QThread::isRunning())
        return KErr::Failure; // never: the check comes before any computation
    // Thresholds of 1, the least the dialog offers: only the flat-field map is computed here.
    useProcessor(cube, 1, 1, 1);
    const KError rc = m_processor->computeFlatFieldMap();
    if (rc != 0)
        m_failureReason = m_processor->failureReason();
    return rc;
}

KError KuiProcFlatField::computeBadPixelMap(KcCubeCPtr cube, int gainThreshold, int noiseThreshold,
                                            int offsetThreshold)
{
    m_failureReason.clear();
    // Worked out before useProcessor, which may replace the processor and sets m_cube, and would
    // so make a new cube look like a repeated one.
    const bool fresh = !m_processor || m_cube != cube || m_processor->isAbortRequested();
    useProcessor(cube, gainThreshold, noiseThreshold, offsetThreshold);
    if (!fresh && m_processor->QThread::isRunning())
        return 0; // the run going on classifies the pixels again before it reports
    // One row serves the processor for the whole run; m_rowShown prevents a second one with the
    // same id.
    if (m_progressExplorer && !m_rowShown) {
        auto* row = new KuiProcProgressWidget(m_processor->getId());
        connect(m_processor, &KcProcessor::sigProgress, row, &KuiProcProgressWidget::slotSetProcessingProgress);
        connect(m_processor, &KcProcessor::sigDescription, row, &KuiProcProgressWidget::slotSetProcessingMessage);
        connect(row, &KuiProcProgressWidget::sigAbortProcess, m_processor, &KcProcessor::slotAbort);
        m_progressExplorer->addProgressWidget(row);
        m_rowShown = true;
    }
    QString reason;
    if (!KThreadStart::start(*m_processor, QThread::InheritPriority, &reason)) {
        // The computation never runs: it ends in error with that cause, through the event loop
        // as a computation's end does, and the next one starts the same processor again.
        removeProgressRow();
        const QString refusal = KThreadStart::failureMessage(QStringLiteral("The flat-field computation"), reason);
        QMetaObject::invokeMethod(
            this,
            [this, refusal] {
                // Set right before the signal and not at the refusal, because a check or
                // computation called in between would clear it.
                m_failureReason = refusal;
                emit sigFlatFieldComputed(-4, nullptr);
            },
            Qt::QueuedConnection);
    }
    return 0;
}

// May be called repeatedly: m_rowShown turns further calls into no-ops. The flag is cleared even
// when the explorer is already gone.
void KuiProcFlatField::removeProgressRow()
{
    if (m_rowShown && m_processor && m_progressExplorer)
        m_progressExplorer->removeProgressWidget(m_processor->getId());
    m_rowShown = false;
}

void KuiProcFlatField::slotProcessorDone(KError result, KcFlatFieldData* data)
{
    removeProgressRow();
    if (result == 0 && data) {
        // The receiver owns the maps; with none (the dialog already gone) they are dropped.
        if (!isSignalConnected(QMetaMethod::fromSignal(&KuiProcFlatField::sigFlatFieldComputed))) {
            delete data;
            return;
        }
        emit sigFlatFieldComputed(0, data);
        return;
    }
    delete data;
    // An abort goes out as 3 and sets no reason. Any other outcome that gets here, a result of 0
    // without maps included, goes out as -4.
    if (result != KErr::Aborted && m_processor)
        m_failureReason = m_processor->failureReason();
    emit sigFlatFieldComputed(result == KErr::Aborted ? 3 : -4, nullptr);
}

QString KuiProcFlatField::makeFlatFieldName() const
{
    QString serial;
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera || camera->getSerialNumber(serial) != 0 || serial.isEmpty())
        serial = QStringLiteral("Unknown");
    // arg hands its strings to the lowest-numbered markers present, so %2 takes the serial and %3
    // the date: serial 1234 gives "FlatField-1234-" followed by the day.
    return QStringLiteral("FlatField-%2-%3").arg(serial, QDate::currentDate().toString(QStringLiteral("yy-MM-dd")));
}

// Expects consistent maps, which applyFlatField checks first: the loops run over the replacement
// map and use its indexes on gain and offset. A pixel whose entry is its own index is good;
// another value is the index of the pixel that stands in for it.
std::unique_ptr<KcCameraFlatField> KuiProcFlatField::cameraFlatField(const KcFlatFieldData& data, QString* reason)
{
    const QVector<float>& gain = *data.getFloatMap(0);
    const QVector<float>& offset = *data.getFloatMap(2);
    const QVector<int>& replacement = *data.getIntMap();
    const int width = std::max(1, data.getSize().width());
    auto correctable = [&](int j) {
        // Comparisons with NaN are false, so a NaN gain is refused along with zero, negative and
        // infinite ones.
        return gain[j] > 0.0f && gain[j] < HUGE_VALF && std::isfinite(offset[j]);
    };
    auto entry = std::make_unique<KcCameraFlatField>();
    entry->gain() = gain;
    entry->offset() = offset;
    entry->badPixels() = replacement;
    entry->setSize(data.getSize());
    // The loop writes to the entry's copies and reads the computed maps, so the order in which
    // pixels are handled does not matter.
    float* g = entry->gain().data();
    float* o = entry->offset().data();
    for (int j = 0; j < replacement.size(); ++j) {
        const int r = replacement[j];
        if (r != j) {
            // The camera corrects the replacement's raw value with this pixel's gain and
            // offset: with the replacement's own, the pixel reads what its replacement reads.
            if (!correctable(r))
                continue; // a replacement is always a good pixel; refused below otherwise
            // With replacement[5] = 6, gain[6] = 1.25 and offset[6] = 100, pixel 5 gets 1.25 and
            // 100, whatever its own values were.
            g[j] = gain[r];
            o[j] = offset[r];
        }
    }
    // Tests the final values of good and replaced pixels alike and stops at the first that fails.
    // Maps are stored row by row: at a width of 100, index 205 is reported as pixel (5, 2).
    for (int j = 0; j < replacement.size(); ++j) {
        if (g[j] > 0.0f && g[j] < HUGE_VALF && std::isfinite(o[j]))
            continue;
        if (reason) {
            *reason = QStringLiteral("Pixel (%1, %2) would get a gain of %3 and an offset of %4, which no camera "
                                     "can correct with; it must be a bad pixel with a good replacement.")
                          .arg(j % width)
                          .arg(j / width)
                          .arg(double(g[j]), 0, 'g', 6)
                          .arg(double(o[j]), 0, 'g', 6);
        }
        return nullptr;
    }
    return entry;
}

// The checks all come before setUserFlatField, so maps that are refused by them leave the camera's
// correction as it was.
KError KuiProcFlatField::applyFlatField(const KcFlatFieldData* data)
{
    m_failureReason.clear();
    const QSharedPointer<KcProxyCamera> camera = m_camera.toStrongRef();
    if (!camera || !data || !data->isConsistent()) {
        KLOG_FAILURE(QStringLiteral("Flat field cannot be applied: no camera or no valid flat-field data"));
        m_failureReason = !camera ? QStringLiteral("The camera is no longer connected.")
                                  : QStringLiteral("The flat-field maps are incomplete.");
        return -1;
    }
    // A run would take its frames partly under the new correction.
    QSharedPointer<KcSystemLease> lease = m_lease;
    // The local lease lives until the method returns, so a claim made here covers both the size
    // check and the two calls that change the camera.
    QString holder;
    if (!lease && !KcProxyRelay::instance()->claimSystem(camera.data(), QStringLiteral("The flat-field application"), {},
                                                         &lease, &holder)) {
        // The holder's name goes only to the log; failureReason stays empty and the caller
        // recognises this case by the -2.
        KLOG_FAILURE(QStringLiteral("Flat field cannot be applied: the system is used by %1").arg(holder));
        return -2;
    }
    // The camera reads one value per detector pixel from each map: maps of another size never reach it.
    QSize sensor(-1, -1);
    if (camera->getSensorSize(sensor) != 0 || sensor != data->getSize()) {
        m_failureReason = QString("The flat field of %1 x %2 pixels does not match the camera detector (%3 x %4).")
                              .arg(data->getSize().width())
                              .arg(data->getSize().height())
                              .arg(sensor.width())
                              .arg(sensor.height());
        KLOG_FAILURE(m_failureReason);
        return -1;
    }
    std::unique_ptr<KcCameraFlatField> entry = cameraFlatField(*data, &m_failureReason);
    if (!entry) {
        KLOG_FAILURE(QStringLiteral("Flat field cannot be applied: ") + m_failureReason);
        return -1;
    }
    const QString name = makeFlatFieldName();
    // The maps are stored before setFlatField selects them by the same name. That name carries
    // only the day, so applying twice in one day to one camera uses it twice.
    if (camera->setUserFlatField(name, std::move(entry)) != 0)
        return -1;
    if (camera->setFlatField(name) != 0) {
        m_failureReason = QStringLiteral("The camera refused the flat field (the log says why).");
        return -1;
    }
    return 0;
}

KuiMdiChildCube* KuiProcFlatField::findCubeWindow(KcCubeCPtr cube) const
{
    if (!cube || !m_dataMgr)
        return nullptr;
    for (int id : m_dataMgr->mdiIdsByType(KObjectType::Cube)) {
        auto* window = qobject_cast<KuiMdiChildCube*>(m_dataMgr->mdiChildById(id));
        // Compares addresses, not contents: a window that holds an equal copy of the cube does not
        // match.
        if (window && window->getData().data() == cube.data())
            return window;
    }
    return nullptr;
}
