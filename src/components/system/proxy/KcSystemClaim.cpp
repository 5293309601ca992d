#include "KcSystemClaim.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <atomic>
#include <memory>
#include <new>

namespace {

// The refusal the tests install: allocations of a claim let through before the refused one.
std::atomic<bool> claimRefusing{false};
std::atomic<int> claimAllocationsSpared{0};
std::atomic<int> claimAllocationsRefused{0};

} // namespace

void KcSystemClaim::failIfRefused()
{
    if (!claimRefusing.load())
        return;
    if (claimAllocationsSpared.fetch_sub(1) > 0)
        return;
    claimRefusing = false;
    ++claimAllocationsRefused;
    throw std::bad_alloc();
}

KcSystemClaim::RefusedMemory::RefusedMemory(int spared)
{
    claimAllocationsRefused = 0;
    claimAllocationsSpared = spared;
    claimRefusing = true;
}

KcSystemClaim::RefusedMemory::~RefusedMemory()
{
    claimRefusing = false;
}

int KcSystemClaim::RefusedMemory::refused() const
{
    return claimAllocationsRefused.load();
}

QSharedPointer<KcSystemLease> KcSystemClaim::tryClaim(const QString& user, AbortFunction abort, QString* holder)
{
    // What a claim allocates is made before the system is taken, the lease first: an allocation
    // that fails on the way leaves the system free, and once it is taken, the lease gives it
    // back however the claim ends (its news finding no memory included). A lease that took no
    // ticket gives nothing back.
    failIfRefused();
    std::unique_ptr<KcSystemLease> made(new KcSystemLease(sharedFromThis(), user));
    failIfRefused();
    QSharedPointer<KcSystemLease> lease(made.get());
    made.release();
    Listener listener;
    {
        QMutexLocker lock(&m_mutex);
        if (m_ticket != 0) {
            if (holder)
                *holder = m_holder;
        } else {
            failIfRefused();
            listener = m_listener;
            lease->m_ticket = ++m_lastTicket;
            m_ticket = lease->m_ticket;
            m_holder = user;
            m_abort = std::move(abort);
        }
    }
    if (lease->m_ticket == 0)
        return {};
    if (listener)
        listener(true);
    return lease;
}

bool KcSystemClaim::isInUse() const
{
    QMutexLocker lock(&m_mutex);
    return m_ticket != 0;
}

QString KcSystemClaim::holder() const
{
    QMutexLocker lock(&m_mutex);
    return m_holder;
}

bool KcSystemClaim::abortHolder()
{
    AbortFunction abort;
    {
        QMutexLocker lock(&m_mutex);
        if (m_ticket == 0)
            return false;
        abort = m_abort;
    }
    // Outside the lock: stopping a run may end it at once, which gives the claim back.
    if (abort)
        abort();
    return true;
}

bool KcSystemClaim::waitUntilFree(int timeoutMs) const
{
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    QMutexLocker lock(&m_mutex);
    while (m_ticket != 0) {
        if (!m_freed.wait(&m_mutex, deadline))
            return m_ticket == 0;
    }
    return true;
}

void KcSystemClaim::setListener(Listener listener)
{
    QMutexLocker lock(&m_mutex);
    m_listener = std::move(listener);
}

void KcSystemClaim::release(quint64 ticket)
{
    Listener listener;
    {
        QMutexLocker lock(&m_mutex);
        // Only the lease that holds the system gives it back.
        if (ticket == 0 || ticket != m_ticket)
            return;
        m_ticket = 0;
        m_holder.clear();
        m_abort = nullptr;
        m_freed.wakeAll();
        try {
            listener = m_listener;
        } catch (const std::bad_alloc&) {
        }
    }
    // A lease's end gives the system back, in a destructor: with the memory exhausted the news
    // may find no memory, and the system is free all the same (an exception leaving the
    // destructor would end the program).
    try {
        if (listener)
            listener(false);
    } catch (const std::bad_alloc&) {
    }
}

void KcSystemClaim::setAbort(quint64 ticket, AbortFunction abort)
{
    QMutexLocker lock(&m_mutex);
    if (ticket != 0 && ticket == m_ticket)
        m_abort = std::move(abort);
}

KcSystemLease::KcSystemLease(QSharedPointer<KcSystemClaim> claim, QString user)
    : m_claim(std::move(claim)), m_user(std::move(user))
{
}

KcSystemLease::~KcSystemLease()
{
    if (m_claim)
        m_claim->release(m_ticket);
}

void KcSystemLease::setAbort(KcSystemClaim::AbortFunction abort)
{
    if (m_claim)
        m_claim->setAbort(m_ticket, std::move(abort));
}
