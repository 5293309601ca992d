#include "KcImagerAcqMhrc.h"

#include "KcProxyImagerMhrc.h"
#include "data/KcImageInfo.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"

KcImagerAcqMhrc::KcImagerAcqMhrc(QSharedPointer<KcProxyImager> imager) : KcImagerAcq(imager)
{
    if (const auto withMeter = imager.dynamicCast<KcProxyImagerMhrc>())
        meter = withMeter->powerMeter();
}

KcImagerAcqMhrc::~KcImagerAcqMhrc() = default;

bool KcImagerAcqMhrc::startRun(const QString& emptyPlanMessage)
{
    resetRun();
    m_powerCount = 0;
    m_ended = false;
    if (!beginRun(camera ? camera->componentId() : KcComponentId())) {
        // An abort that came before the start has already ended the run.
        m_ended = true;
        return false;
    }
    if (!meter) {
        fail(QStringLiteral("System not defined."));
        endRun();
        return false;
    }
    if (!checkSystemAndPlan(emptyPlanMessage)) {
        endRun();
        return false;
    }
    // Both kinds make one plane per plan wavelength (the sweep's run-up frames are not kept):
    // every plane's memory is made here, off the camera's thread (frames taking fresh pages as
    // they stream in would fall behind the camera), and a cube the memory cannot hold is
    // refused before any setting is read, so that its end has nothing to put back.
    if (!reservePlanes(planWavelengths.size())) {
        endRun();
        return false;
    }
    // Every setting the end puts back is read before anything moves; a run that could not
    // give the devices back does not start.
    hasSavedAngle = filter->getAngle(savedAngle) == 0;
    hasSavedFiltering = filter->isFiltering(savedFiltering) == 0;
    hasSavedFilteringMode = filter->getFilteringMode(savedFilteringMode) == 0;
    hasSavedExposureTime = camera->getExposureTime(savedExposureTime) == 0;
    if (!hasSavedAngle || !hasSavedFiltering || !hasSavedFilteringMode || !hasSavedExposureTime) {
        fail(QStringLiteral("Cannot save initial system state"));
        endRun();
        return false;
    }
    return true;
}

bool KcImagerAcqMhrc::setMeterReadingTime(double seconds, const QString& failure)
{
    const int set = meter->setReadingTime(seconds);
    const int read = meter->getReadingTime(m_powerCount);
    if (set != 0 || read != 0) {
        fail(failure);
        return false;
    }
    return true;
}

void KcImagerAcqMhrc::fillPowerInfo(KcImageInfo& info, double power) const
{
    info.setInt(QStringLiteral("PowerCount"), m_powerCount);
    info.setDouble(QStringLiteral("MeanPowerReading"), power);
}

QString KcImagerAcqMhrc::planeFilter(double wavelength) const
{
    return filter->isAutomaticMode(savedFilteringMode) ? filter->filterForWavelength(wavelength) : savedFilteringMode;
}

void KcImagerAcqMhrc::endRun()
{
    if (m_ended)
        return;
    m_ended = true;
    // The planes' blocks left unused (a run that ended early) go back beyond the kept limit.
    planeMemory.release();
    finishRun();
}
