#include "KcAcqWatchdog.h"

#include "KcSystemAcq.h"

#include <QThread>
#include <QTimer>

KcAcqWatchdog::~KcAcqWatchdog()
{
    delete m_timer;
}

void KcAcqWatchdog::start(KcSystemAcq* acquisition, int periodMs, std::function<void()> tick)
{
    stop();
    m_timer = new QTimer();
    m_timer->setInterval(periodMs);
    // The tick comes with the timer's own event, which the acquisition's event handling does
    // not see.
    QObject::connect(m_timer, &QTimer::timeout, m_timer,
                     [acquisition, tick = std::move(tick)] { acquisition->runAsEvent(tick); });
    // The thread may end while the check runs (the acquisition is being destroyed): stop it
    // there, in its own thread, before the thread goes.
    QTimer* timer = m_timer;
    QObject::connect(acquisition, &QThread::finished, m_timer, [timer] { timer->stop(); }, Qt::DirectConnection);
    m_timer->start();
}

void KcAcqWatchdog::stop()
{
    if (!m_timer)
        return;
    // The check may be stopped from its own tick: the timer goes with the event loop's next turn.
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
}
