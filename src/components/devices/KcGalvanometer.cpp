/*
 * Forwards calls to the galvanometer driver it owns and reduces every outcome to 0 or -1, a null
 * driver counting as failure. The driver is opened through open and released in the destructor.
 */
#include "KcGalvanometer.h"

#include "KdGalvanometer.h"

namespace {
int folded(int result)
{
    return result == 0 ? 0 : -1;
}
} // namespace

KcGalvanometer::KcGalvanometer(KdGalvanometer* driver, const QString& name) : m_driver(driver), m_name(name)
{
}

KcGalvanometer::~KcGalvanometer()
{
    // Closing has to precede destroy, after which the pointer is no longer usable. It happens
    // whether or not open succeeded.
    if (m_driver) {
        m_driver->close();
        KdGalvanometerFactory::destroy(m_driver);
    }
}

int KcGalvanometer::open()
{
    if (!m_driver || m_driver->open() != 0)
        return -1;
    return folded(m_driver->setMode(0));
}

int KcGalvanometer::clear() { return m_driver ? folded(m_driver->clear()) : -1; }
int KcGalvanometer::start() { return m_driver ? folded(m_driver->start()) : -1; }
int KcGalvanometer::stop() { return m_driver ? folded(m_driver->stop()) : -1; }
int KcGalvanometer::getBufferSize(int* size) { return m_driver ? folded(m_driver->getBufferSize(size)) : -1; }
int KcGalvanometer::setTrigger(int trigger) { return m_driver ? folded(m_driver->setTrigger(trigger)) : -1; }

int KcGalvanometer::setPosition(int axis, double position)
{
    return m_driver ? folded(m_driver->setPosition(axis, position)) : -1;
}

// The driver receives the vector's own storage and length; the number of values is not compared
// with the number of axes here.
int KcGalvanometer::pushPositions(const QVector<double>& positions)
{
    return m_driver ? folded(m_driver->pushPositions(positions.constData(), positions.size())) : -1;
}
