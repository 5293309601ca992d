#ifndef KCSYSTEMCLAIM_H
#define KCSYSTEMCLAIM_H

#include <QEnableSharedFromThis>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QWaitCondition>

#include <functional>

class KcSystemLease;

// Exclusive use of one connection to a system: a system disconnected and connected again has
// a new claim, so nothing an old run does reaches the new connection. A run (an acquisition,
// a calibration, a set-up step, the flat-field utility) takes it synchronously before its
// first device call and gives it back at its own end; while one holds it, every other is
// refused, so two runs never drive the same filter and camera.
//
// The holder leaves a way to stop it, so that Disconnect and quitting can abort the run and
// wait (bounded) until the system comes back. Thread-safe: runs take and give back the claim
// in their own threads; the user interface asks, aborts and waits in its own.
//
// Made only as a QSharedPointer (the leases keep their claim alive).
class KcSystemClaim : public QEnableSharedFromThis<KcSystemClaim>
{
public:
    // Told of every change between free and in use, in the thread that made it, outside the
    // claim's lock.
    using Listener = std::function<void(bool inUse)>;
    using AbortFunction = std::function<void()>;

    KcSystemClaim() = default;
    KcSystemClaim(const KcSystemClaim&) = delete;
    KcSystemClaim& operator=(const KcSystemClaim&) = delete;

    // A lease for user when nobody holds the system; the system is given back when the last
    // copy of the lease goes. Null when it is held, the holder's name then in *holder.
    // abort (may be empty) stops the user's work; see abortHolder. A claim that finds no memory
    // throws std::bad_alloc and leaves the system as it was.
    QSharedPointer<KcSystemLease> tryClaim(const QString& user, AbortFunction abort = {},
                                           QString* holder = nullptr);

    bool isInUse() const;
    // The name the holder gave; empty while free.
    QString holder() const;
    // Calls the holder's abort function (in the caller's thread, without the lock held): true
    // when somebody holds the system. The holder's owner must not be destroyed in another
    // thread meanwhile; the user interface calls it from the thread that owns the runs.
    bool abortHolder();
    // Waits until the system is free, at most timeoutMs of real time; true when free.
    bool waitUntilFree(int timeoutMs) const;

    void setListener(Listener listener);

    // While one lives, the first allocation of a claim after `spared` others finds no memory
    // (std::bad_alloc), as when the memory is exhausted; its allocations are the lease, the
    // lease's shared count and the copy of the listener, in that order. For the tests; one at
    // a time.
    class RefusedMemory
    {
    public:
        explicit RefusedMemory(int spared = 0);
        ~RefusedMemory();
        RefusedMemory(const RefusedMemory&) = delete;
        RefusedMemory& operator=(const RefusedMemory&) = delete;
        // Allocations refused so far.
        int refused() const;
    };

private:
    friend class KcSystemLease;
    static void failIfRefused();
    void release(quint64 ticket);
    void setAbort(quint64 ticket, AbortFunction abort);

    mutable QMutex m_mutex;
    mutable QWaitCondition m_freed;
    quint64 m_ticket = 0; // of the lease holding the system; 0 while free
    quint64 m_lastTicket = 0;
    QString m_holder;
    AbortFunction m_abort;
    Listener m_listener;
};

// A held claim. Copies of the shared pointer share it: a calibration hands its lease to the
// acquisition it runs, which therefore runs under the calibration's claim instead of being
// refused. The system is given back when the last copy goes.
class KcSystemLease
{
public:
    ~KcSystemLease();
    KcSystemLease(const KcSystemLease&) = delete;
    KcSystemLease& operator=(const KcSystemLease&) = delete;

    QString user() const { return m_user; }
    QSharedPointer<KcSystemClaim> claim() const { return m_claim; }
    // Replaces the way the holder is stopped (its worker may exist only after the claim).
    void setAbort(KcSystemClaim::AbortFunction abort);

private:
    friend class KcSystemClaim;
    KcSystemLease(QSharedPointer<KcSystemClaim> claim, QString user);

    QSharedPointer<KcSystemClaim> m_claim;
    quint64 m_ticket = 0; // given by the claim once the system is taken
    QString m_user;
};

#endif // KCSYSTEMCLAIM_H
