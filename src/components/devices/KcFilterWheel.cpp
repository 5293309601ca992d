/*
 * Passes initialization and moves on to the filter wheel driver, answering -1 for a missing driver
 * or any nonzero result.
 */
#include "KcFilterWheel.h"

#include "KdFilterWheel.h"

KcFilterWheel::KcFilterWheel(QSharedPointer<KdFilterWheel> driver) : m_driver(std::move(driver))
{
}

KcFilterWheel::~KcFilterWheel() = default;

int KcFilterWheel::init()
{
    return m_driver && m_driver->initialize() == 0 ? 0 : -1;
}

int KcFilterWheel::setPosition(const int& position)
{
    return m_driver && m_driver->setPosition(position) == 0 ? 0 : -1;
}
