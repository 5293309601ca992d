/*
 * Wraps an owned power meter driver, which may be null, and reduces its results to 0 or -1. Calls
 * go to the driver after the null check; opening also logs why a search of the serial ports
 * failed.
 */
#include "KcPowerMeter.h"

#include "KdPowerMeter.h"
#include "KdSerialSearch.h"
#include "util/KLog.h"

#include <string>

namespace {
int folded(int result)
{
    return result == 0 ? 0 : -1;
}
} // namespace

KcPowerMeter::KcPowerMeter(KdPowerMeter* driver) : m_driver(driver)
{
}

KcPowerMeter::~KcPowerMeter()
{
    // Runs before m_driver is itself destroyed, so the driver is still alive to be closed.
    if (m_driver)
        m_driver->close();
}

int KcPowerMeter::open()
{
    if (!m_driver)
        return -1;
    // Without this, a text left by an earlier search could be logged as the cause of this failure.
    kdClearSerialSearchFailure();
    const int result = folded(m_driver->open());
    // A meter found on the serial ports says which it tried.
    const std::string why = kdSerialSearchFailure();
    if (result != 0 && !why.empty())
        KLOG_FAILURE(QStringLiteral("Power meter not found: ") + QString::fromStdString(why));
    return result;
}

int KcPowerMeter::getSensorInfo(QString& model, QString& serial)
{
    if (!m_driver)
        return -1;
    std::string driverModel;
    std::string driverSerial;
    const int result = m_driver->getSensorInfo(&driverModel, &driverSerial);
    model = QString::fromStdString(driverModel);
    serial = QString::fromStdString(driverSerial);
    return folded(result);
}

int KcPowerMeter::setReadingTime(double seconds)
{
    return m_driver ? folded(m_driver->setReadingTime(seconds)) : -1;
}

int KcPowerMeter::readPower(double wavelength, double* power)
{
    // The order counts: a refused wavelength ends the call before getPower(), and *power keeps its
    // value.
    if (!m_driver || power == nullptr || m_driver->setWavelength(wavelength) != 0)
        return -1;
    return folded(m_driver->getPower(power));
}

int KcPowerMeter::getReadingTime(int* value)
{
    if (!m_driver || value == nullptr)
        return -1;
    return folded(m_driver->getReadingTime(value));
}
