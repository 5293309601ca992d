#include "KcImagerAcqFocus.h"

#include "KcProxyImager.h"
#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcImageInfo.h"
#include "data/KcSpectrum.h"
#include "drivers/KdClock.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubePseudoNormFilter.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KcMotionPoll.h"
#include "system/filter/KcProxyAchromaticFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/stage/KcProxyZStage.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"
#include "processor/image/KFocusMeasure.h"
#include "util/number/KcFitCurve.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cmath>

namespace {

// Sleep between two questions to a busy camera, on the instrument clock.
constexpr int kFocusCameraPollMs = 50;
// The stage's motion wait: a pause between status questions and a deadline.
constexpr int kFocusStagePollMs = 1;
constexpr int kFocusStageLimitMs = KcProxyZStage::waitLimitMs;
// The query answer that ends a motion wait on an abort.
constexpr int kFocusStageAborted = KErr::Aborted;

// The focus stage of the imager's system: the first Z stage the registry lists for it.
QSharedPointer<KcProxyZStage> focusSystemStage(const QSharedPointer<KcProxyImager>& imager)
{
    if (!imager)
        return {};
    IKcSystemRegistry* registry = KcProxyRelay::instance()->registry();
    if (!registry)
        return {};
    for (const QSharedPointer<KcProxy>& proxy : registry->systemProxyList(imager->componentId())) {
        if (auto stage = proxy.dynamicCast<KcProxyZStage>())
            return stage;
    }
    return {};
}

// An achromatic filter drives its own stage, which then is the focus.
QSharedPointer<KcProxyZStage> focusStageOf(const QSharedPointer<KcProxyImager>& imager,
                                           QSharedPointer<KcProxyZStage> found)
{
    if (imager) {
        if (auto achromatic = imager->filter().dynamicCast<KcProxyAchromaticFilter>()) {
            if (achromatic->zStage())
                return achromatic->zStage();
        }
    }
    return found;
}

} // namespace

KcImagerAcqFocus::KcImagerAcqFocus(QSharedPointer<KcProxyImager> imager, int count, double step)
    : KcImagerAcqFocus(imager, focusSystemStage(imager), count, step)
{
}

KcImagerAcqFocus::KcImagerAcqFocus(QSharedPointer<KcProxyImager> imager, QSharedPointer<KcProxyZStage> stage,
                                   int count, double step)
    : KcImagerAcq(imager), m_resultFile(defaultResultFile()), m_focusStep(step), m_count(count)
{
    qRegisterMetaType<KcSpectrumCPtr>("KcSpectrumCPtr");
    m_stage = focusStageOf(imager, std::move(stage));
}

KcImagerAcqFocus::~KcImagerAcqFocus()
{
    stopAndWait();
}

QString KcImagerAcqFocus::defaultResultFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return QDir(folder.isEmpty() ? QDir::homePath() : folder).filePath(QStringLiteral("autofocus.csv"));
}

QString KcImagerAcqFocus::resolveResultFile(const QString& entry)
{
    if (entry.isEmpty())
        return defaultResultFile();
    // A backslash written as a folder separator is one here.
    QString path = entry;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.endsWith(QLatin1Char('/')))
        path += QStringLiteral("autofocus.csv");
    else if (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        path += QStringLiteral("/autofocus.csv");
    const QString defaultFolder = QFileInfo(defaultResultFile()).absolutePath();
    QString cleaned = QDir::cleanPath(path);
    if (QDir::isRelativePath(cleaned)) {
        // A relative entry (from a sequence file, say) lies in the default folder and may
        // not climb out of it.
        if (cleaned == QStringLiteral("..") || cleaned.startsWith(QStringLiteral("../"))) {
            KLOG_FAILURE(QStringLiteral("Focus results file %1 leaves its folder: the default file is used").arg(entry));
            return defaultResultFile();
        }
        cleaned = QDir::cleanPath(QDir(defaultFolder).filePath(cleaned));
    }
    // The file name itself must be a name (".csv" alone or a folder are no file).
    const QString name = QFileInfo(cleaned).fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) {
        KLOG_FAILURE(QStringLiteral("Focus results file %1 names no file: the default file is used").arg(entry));
        return defaultResultFile();
    }
    return cleaned;
}

void KcImagerAcqFocus::setResultFile(const QString& path)
{
    m_resultFile = resolveResultFile(path);
}

QList<double> KcImagerAcqFocus::focusPositions(double start, int count, double step)
{
    QList<double> positions;
    if (count <= 0 || count > kMaxPositions || !std::isfinite(start) || !std::isfinite(step))
        return positions;
    const double first = start - double(count - 1) * step * 0.5;
    for (int i = 0; i < count; ++i)
        positions.append(first + double(i) * step);
    return positions;
}

int KcImagerAcqFocus::kernelSize(const QSize& size)
{
    const int side = qMax(0, qMin(size.width(), size.height()));
    return 2 * (side / 20) + 1;
}

int KcImagerAcqFocus::focusMeasure(const QVector<KCamData>& frame, const QSize& size, double& value)
{
    // Below the minimum the kernel is 1, which the smoothing refuses: there is no measure.
    if (size.width() < kMinimumImageSide || size.height() < kMinimumImageSide
        || qint64(size.width()) * qint64(size.height()) != frame.size())
        return -2;
    const KcImageT<quint16> image(frame, KcImageInfo(size, {}));
    KcImageT<double> normalised;
    KcProcCubePseudoNormFilter normaliser;
    const KError code = normaliser.pseudoNorm<quint16, double>(image, normalised, kernelSize(size), 0.5);
    if (code != 0)
        return code < 0 ? code : -1;
    double measure = 0.0;
    computeFocusMeasure(&normalised, {}, &measure);
    if (!std::isfinite(measure))
        return -1;
    value = measure;
    return 0;
}

qint64 KcImagerAcqFocus::measureBytes() const
{
    // The curve, one point per position; and while an image is measured, its pseudo-normalised
    // copy (the blurred plane, in doubles, becomes the quotients) and the row buffers of the
    // smoothing's threads (one per band and the measuring thread's own), as wide as the image's
    // longer side (a turned camera swaps them).
    qint64 bytes = plotBytes(m_count);
    QSize size;
    if (camera && KcCameraAcqSupport::frameSize(*camera, size)) {
        const int side = qMax(size.width(), size.height());
        bytes = KMemoryBudget::bytesPlus(bytes, qint64(size.width()) * qint64(size.height()) * qint64(sizeof(double)));
        bytes = KMemoryBudget::bytesPlus(bytes, KMemoryBudget::bytesTimes(KcProcCubeGaussianFilter::bandCount() + 1,
                                            KcProcCubeGaussianFilter::bandScratchBytes(side, kernelSize(size))));
    }
    return bytes;
}

QString KcImagerAcqFocus::positionText() const
{
    const int i = planeIndex;
    return i >= 0 && i < m_positions.size() ? QString::number(m_positions.at(i), 'g', 6) : QString();
}

void KcImagerAcqFocus::fillCubeInfo()
{
    // A focus stack has no wavelength plan: the base keys only, with the mode.
    if (const QSharedPointer<KcData> result = data())
        result->setInfoString(QStringLiteral("Cube/AcqMode"), QStringLiteral("Focus Acquisition"));
    KcSystemAcq::fillCubeInfo();
}

int KcImagerAcqFocus::moveStage(double position)
{
    if (m_stage->setFocusPosition(position) != 0)
        return -1;
    const int code = kcPollUntilDone(
        [this](bool& done) {
            if (isAbortRequested())
                return kFocusStageAborted;
            return m_stage->isMotionDone(done);
        },
        kFocusStageLimitMs, kFocusStagePollMs);
    if (code == kcMotionPollTimedOut) {
        KLOG_FAILURE(QStringLiteral("Focus stage still moving after %1 s").arg(kFocusStageLimitMs / 1000));
        return -9;
    }
    return code;
}

void KcImagerAcqFocus::slotStart()
{
    resetRun();
    m_ended = false;
    m_hasFit = false;
    m_hasStartPosition = false;
    m_curve.reset();
    m_hasCube = false;
    m_positions.clear();
    if (!beginRun(camera ? camera->componentId() : KcComponentId()))
        return;
    if (!imager || !camera || !m_stage) {
        fail(QStringLiteral("System not defined."));
        endRun();
        return;
    }
    // A row of no position or a step that goes nowhere would give an empty or flat stack.
    if (m_count <= 0 || m_count > kMaxPositions) {
        fail(QStringLiteral("Invalid number of focus positions (%1).").arg(m_count));
        endRun();
        return;
    }
    if (!(m_focusStep > 0.0) || !std::isfinite(m_focusStep)) {
        fail(QStringLiteral("Invalid focus step (%1 um): the step must be positive.").arg(m_focusStep));
        endRun();
        return;
    }
    // One plane per position, and the measure of each image beside them, before the stage
    // moves.
    if (!reservePlanes(m_count, measureBytes())) {
        endRun();
        return;
    }
    QVariant value;
    bool isNumber = false;
    const double start = m_stage->getValue(QStringLiteral("Position"), value) == 0 ? value.toDouble(&isNumber) : 0.0;
    if (!isNumber || !std::isfinite(start)) {
        fail(QStringLiteral("No focus system connected"));
        endRun();
        return;
    }
    m_startPosition = start;
    m_hasStartPosition = true;
    m_positions = focusPositions(start, m_count, m_focusStep);
    if (waitCameraIdle(*camera, kFocusCameraPollMs) != 0) {
        endRun();
        return;
    }
    prepareCube();
    m_hasCube = true;
    connect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage, Qt::UniqueConnection);
    m_curve = QSharedPointer<KcSpectrum>::create();
    planeIndex = 0;
    nextStep();
}

void KcImagerAcqFocus::nextStep()
{
    if (m_ended || execState() != KExecState::Running)
        return;
    const int i = planeIndex;
    const int n = m_positions.size();
    emit sigProgress(n > 0 ? double(i) / double(n) : 0.0);
    if (!stepMayGoOn(i, n))
        return;
    const int moved = moveStage(m_positions.at(i));
    if (checkAbort()) {
        endRun();
        return;
    }
    if (moved != 0) {
        fail(QStringLiteral("Cannot reach focus position (position = %1 um).").arg(m_positions.at(i)));
        endRun();
        return;
    }
    double exposure = 0.0;
    camera->getExposureTime(exposure);
    requestFrame(exposure, QStringLiteral("Camera error: cannot request image (focus = %1 um).").arg(m_positions.at(i)),
                 QStringLiteral("Camera error: no image received (focus = %1 um).").arg(m_positions.at(i)));
}

void KcImagerAcqFocus::slotImage(KError error, QVector<KCamData> frame, QSize size)
{
    const int i = planeIndex;
    const int n = m_positions.size();
    // A frame that comes after the end (requested before an abort) cannot end the run again,
    // nor is it one of the run's images.
    if (m_ended || execState() != KExecState::Running)
        return;
    logFrame(i + 1, n, error);
    if (i >= n) {
        fail(QStringLiteral("Unexpected image received: acquisition should already be completed."));
        endRun();
        return;
    }
    disarmFrameWatchdog();
    const double position = m_positions.at(i);
    if (error != 0) {
        fail(KcCameraAcqSupport::frameFailure(
            error, i + 1, QStringLiteral("Camera error: cannot retreive image (focus = %1 um).").arg(position)));
        endRun();
        return;
    }
    if (checkAbort()) {
        endRun();
        return;
    }
    KcImageInfo info(size, {});
    info.setDouble(QStringLiteral("FocusPosition"), position);
    double wavelength = 0.0;
    if (filter->getRealWavelength(wavelength) == 0)
        info.setDouble(QStringLiteral("Wavelength"), wavelength);
    double angle = 0.0;
    if (filter->getAngle(angle) == 0)
        info.setDouble(QStringLiteral("Angle"), angle);
    QString current;
    if (filter->getCurrentFilter(current) == 0)
        info.setString(QStringLiteral("GratingID"), current);
    double exposure = 0.0;
    if (camera->getExposureTime(exposure) == 0)
        info.setDouble(QStringLiteral("TimeExposure"), exposure);
    info.setString(QStringLiteral("Timestamp"),
                   QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
    if (storePlane(frame, size, info, QStringLiteral("Data cube is not initialized (focus = %1 um)").arg(position),
                   QStringLiteral("Cannot add image in the data cube (focus = %1 um)").arg(position))
        != 0) {
        endRun();
        return;
    }
    double measure = 0.0;
    if (focusMeasure(frame, size, measure) != 0) {
        fail(QStringLiteral("Cannot measure the focus of a %1 x %2 image (focus = %3 um): at least %4 x %4 pixels "
                            "are needed.")
                 .arg(size.width())
                 .arg(size.height())
                 .arg(position)
                 .arg(kMinimumImageSide));
        endRun();
        return;
    }
    QVector<QPointF> points = m_curve->getPoints();
    points.append(QPointF(position, measure));
    m_curve->setPoints(points);
    if (i == 0)
        m_curve->setInfoMap(info.getMap());
    planeIndex = i + 1;
    nextStep();
}

void KcImagerAcqFocus::fillCurveInfo(KcSpectrum& curve)
{
    QMap<QString, QVariant> map;
    if (IKcSystemRegistry* registry = KcProxyRelay::instance()->registry())
        map = registry->contextInfo(imager->componentId());
    // The camera's own keys in place of those of the system information.
    useCameraContext(map);
    curve.mergeInfo(map);
    curve.setInfoString(QStringLiteral("Cube/AcqMode"), QStringLiteral("Focus Acquisition"));
    curve.setInfoString(QStringLiteral("Plot/Info"), QStringLiteral("Acquisition"));
    double exposure = 0.0;
    if (camera->getExposureTime(exposure) == 0)
        curve.setInfoDouble(QStringLiteral("Camera/ExposureTime"), exposure);
    curve.setInfoString(QStringLiteral("Cube/CreationDate"),
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    curve.setName(m_spectrumName);
    QString current;
    double wavelength = 0.0;
    if (filter->getCurrentFilter(current) == 0 && filter->getRealWavelength(wavelength) == 0) {
        curve.setInfoString(QStringLiteral("Spectro/FilterName"), current);
        curve.setInfoDouble(QStringLiteral("Spectro/CenterWavelength"), wavelength);
        curve.setInfoString(QStringLiteral("Plot/Info"), QString::number(wavelength, 'g', 6) + QStringLiteral("nm"));
    }
}

void KcImagerAcqFocus::appendResult(double wavelength, double centre)
{
    const QString line = QString::number(wavelength, 'f', 3) + QStringLiteral(", ") + QString::number(centre, 'f', 2)
                         + QLatin1Char('\n');
    // The file keeps every earlier line: it is rewritten whole with the new line at its end,
    // through a temporary file, so a failed write leaves the previous lines as they were.
    QByteArray content;
    QFile existing(m_resultFile);
    if (existing.exists()) {
        QString reason;
        if (!openRegularFile(existing, &reason)) {
            KLOG_FAILURE(withRegularFileReason(QStringLiteral("Cannot read the focus results file %1").arg(m_resultFile),
                                               reason));
            return;
        }
        content = existing.readAll();
        existing.close();
        if (!content.isEmpty() && !content.endsWith('\n'))
            content.append('\n');
    }
    content.append(line.toUtf8());
    QDir().mkpath(QFileInfo(m_resultFile).absolutePath());
    KTempFileTarget target(m_resultFile);
    if (!target.isValid() || !target.write(content.constData(), content.size()) || target.prepare() != 0
        || target.commit() != 0)
        KLOG_FAILURE(QStringLiteral("Cannot write the focus results file %1").arg(m_resultFile));
}

void KcImagerAcqFocus::endRun()
{
    // The end runs once: a late frame or call cannot finish the run again.
    if (m_ended)
        return;
    m_ended = true;
    // The planes' blocks left unused (a run that ended early) go back beyond the kept limit.
    planeMemory.release();
    disarmFrameWatchdog();
    // A run that ended before its cube was made has none (and asks for none).
    const QSharedPointer<KcCube> stack = m_hasCube ? data().dynamicCast<KcCube>() : QSharedPointer<KcCube>();
    if (execState() == KExecState::Running && m_curve) {
        fillCurveInfo(*m_curve);
        QVector<double> x;
        QVector<double> y;
        for (const QPointF& point : m_curve->getPoints()) {
            x.append(point.x());
            y.append(point.y());
        }
        double centre = 0.0;
        m_hasFit = x.size() >= 4 && KcFitCurve::fitGaussian(x, y, &centre) == 0 && std::isfinite(centre);
        double wavelength = 0.0;
        const bool hasWavelength = filter->getRealWavelength(wavelength) == 0;
        if (m_hasFit) {
            m_fitCentre = centre;
            moveStage(std::floor(centre * 10.0 + 0.5) / 10.0);
            if (hasWavelength) {
                m_curve->setInfoString(QStringLiteral("Plot/Info"), QString::number(wavelength, 'f', 0)
                                                                        + QStringLiteral("nm ")
                                                                        + QString::number(centre, 'f', 1)
                                                                        + QStringLiteral("um"));
                appendResult(wavelength, centre);
            }
        }
        emit sigNewSpectrum(m_curve.staticCast<const KcSpectrum>());
        if (stack) {
            stack->setInfoString(QStringLiteral("Cube/ZAxis/Name"), QStringLiteral("Focus Position"));
            stack->setInfoString(QStringLiteral("Cube/ZAxis/Key"), QStringLiteral("FocusPosition"));
            stack->setInfoString(QStringLiteral("Cube/ZAxis/Unit"), QStringLiteral("um"));
            stack->setInfoInt(QStringLiteral("Cube/ZAxis/Decimals"), 1);
        }
        QString name = m_spectrumName;
        if (hasWavelength)
            name += QStringLiteral(" ") + QString::number(wavelength, 'f', 0) + QStringLiteral("nm");
        if (m_hasFit)
            name += QStringLiteral(" ") + QString::number(centre, 'f', 1) + QStringLiteral("um");
        setName(name);
        if (stack)
            stack->setInfoString(QStringLiteral("Cube/Name"), name);
    } else if (m_curve && !m_curve->isEmpty()) {
        // What was measured before the failure or abort, marked as incomplete.
        fillCurveInfo(*m_curve);
        m_curve->setInfoString(QStringLiteral("Cube/AcqStatus"),
                               isAbortRequested() ? QStringLiteral("Aborted") : QStringLiteral("Error"));
        emit sigNewSpectrum(m_curve.staticCast<const KcSpectrum>());
        setName(m_spectrumName);
    } else {
        setName(m_spectrumName);
    }
    m_curve.reset();
    // The cube (whole, or partial and marked), the stage put back, the system released.
    finish();
}

void KcImagerAcqFocus::restoreSettings()
{
    disarmFrameWatchdog();
    if (camera)
        disconnect(camera.data(), &KcProxyCamera::sigImage, this, &KcImagerAcq::slotImage);
    if (!m_stage)
        return;
    if (m_hasFit && execState() == KExecState::Done) {
        // One more image at the best focus, for the other listeners of the camera.
        if (camera)
            camera->snapShot();
    } else if (m_hasStartPosition) {
        // Without a best focus the stage goes back where it stood; this move ignores the
        // abort flag, which may be the reason for the end.
        if (m_stage->setFocusPosition(m_startPosition) == 0)
            kcPollUntilDone([this](bool& done) { return m_stage->isMotionDone(done); }, kFocusStageLimitMs,
                            kFocusStagePollMs);
    }
    m_hasStartPosition = false;
}
