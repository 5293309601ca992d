// Thread-sanitizer builds only: makes the ordering that Qt's synchronisation gives visible to
// the sanitizer. Qt's libraries are not built with it, so it sees neither the atomics inside
// QMutex nor the hand-over of work to a pool thread and back, and without this file it
// reports every access to data that a QMutex guards, or that a finished thread or task
// leaves to its waiter, as a race.
//
// These definitions take the place of Qt's own for every caller outside Qt (this library is
// found before QtCore): each calls Qt's function (found with dlsym(RTLD_NEXT)) and tells the
// sanitizer what it did. Calls inside Qt are bound within QtCore and stay as they were.
#include "util/KThreadSanitizer.h"

#ifdef CORVANE_THREAD_SANITIZER

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QDataStream>
#include <QEvent>
#include <QFutureInterfaceBase>
#include <QIODevice>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QWaitCondition>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace {

template <typename Fn>
Fn qtFunction(const char* symbol)
{
    void* address = dlsym(RTLD_NEXT, symbol);
    if (!address) {
        std::fprintf(stderr, "Thread-sanitizer support: Qt function %s not found\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(address);
}

// The shared state of a future: the same for the task's interface and every QFuture of it.
// It is the only member of QFutureInterfaceBase, after the table of its virtual functions.
const void* futureState(const QFutureInterfaceBase* future)
{
    return *reinterpret_cast<void* const*>(reinterpret_cast<const char*>(future) + sizeof(void*));
}

// The mark of every function handed to a pool (QThreadPool::start below).
char poolHandOver;

// Signals: what the emitting thread did before a signal, and the copies of its arguments that
// a queued connection makes, come before a queued slot runs in the receiver's thread. One
// mark for all signals: the receiving side (called for each event a thread delivers) cannot
// tell which signal an event carries before the slot reads it.
char signalHandOver;

// The copies of a queued call's arguments are made inside QMetaObject::activate (or
// invokeMethod), after its first mark, and the call is posted right after them: the receiving
// thread may run the slot before activate returns and makes its second mark. Each copy of a
// type registered from our code is made by a constructor of ours (the meta-type helper's
// Construct), so a copy made while a call is being queued marks the hand-over itself, as it is
// made: the post that follows it reaches the receiver after the copy. Only those copies: a
// race on the value copied, or on anything done after the copy, is still seen.
thread_local int queuingCall = 0;

class QueuingScope
{
public:
    QueuingScope() { ++queuingCall; }
    ~QueuingScope() { --queuingCall; }
    QueuingScope(const QueuingScope&) = delete;
    QueuingScope& operator=(const QueuingScope&) = delete;
};

using Constructor = QMetaType::Constructor;

// One wrapper per registered type (a constructor takes no context to find its own type's).
constexpr std::size_t markedConstructorCount = 1024;
std::array<std::atomic<Constructor>, markedConstructorCount> wrappedConstructors{};

template <std::size_t I>
void* markedConstructor(void* where, const void* copy)
{
    void* const made = wrappedConstructors[I].load(std::memory_order_acquire)(where, copy);
    if (copy && queuingCall > 0)
        K_TSAN_RELEASE(&signalHandOver);
    return made;
}

template <std::size_t... I>
constexpr std::array<Constructor, sizeof...(I)> markedConstructors(std::index_sequence<I...>)
{
    return {&markedConstructor<I>...};
}

const std::array<Constructor, markedConstructorCount> constructorWrappers =
    markedConstructors(std::make_index_sequence<markedConstructorCount>());

// The wrapper of constructor (the same one for every registration of it); constructor itself
// when every wrapper is taken.
Constructor markedConstructorFor(Constructor constructor)
{
    static std::mutex mutex;
    static std::size_t used = 0;
    if (!constructor)
        return constructor;
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < used; ++i) {
        if (wrappedConstructors[i].load(std::memory_order_relaxed) == constructor)
            return constructorWrappers[i];
    }
    if (used == markedConstructorCount) {
        static bool told = false;
        if (!told)
            std::fprintf(stderr, "Thread-sanitizer support: more than %zu meta types, the others unmarked\n",
                         markedConstructorCount);
        told = true;
        return constructor;
    }
    wrappedConstructors[used].store(constructor, std::memory_order_release);
    return constructorWrappers[used++];
}

bool takeQueuedSignal(void** data)
{
    const QEvent* event = static_cast<const QEvent*>(data[1]);
    if (event && event->type() == QEvent::MetaCall)
        K_TSAN_ACQUIRE(&signalHandOver);
    return false; // the event is delivered as usual
}

[[maybe_unused]] const bool queuedSignalsMarked =
    QInternal::registerCallback(QInternal::EventNotifyCallback, &takeQueuedSignal);

// A slot object (a lambda or a member function connected with the function-pointer syntax,
// or a function handed to invokeMethod) is counted by Qt: the connection and every queued call
// of it hold a count, and whoever drops the last one destroys it. The counts change inside
// QtCore, where the sanitizer does not see them, so a slot that ran in a worker thread and is
// destroyed afterwards in the thread that made it (at a disconnect, when the receiver goes, or
// when invokeMethod returns) looks like a race on the slot's captures. Each slot object is
// wrapped in one that marks the end of every call and takes those marks before it destroys
// the slot: the count's last decrement is an atomic read-modify-write that comes after every
// earlier one, so whatever a call did comes before the destruction. The wrapper itself reaches
// other threads only through Qt's connection lists and event queues, after it was made: that
// is marked on a second address, so that calls of one slot in two threads stay unordered.
class KThreadSanitizerQtSlot : public QtPrivate::QSlotObjectBase
{
public:
    static QtPrivate::QSlotObjectBase* wrap(QtPrivate::QSlotObjectBase* slot)
    {
        if (!slot)
            return nullptr;
        KThreadSanitizerQtSlot* wrapper = new KThreadSanitizerQtSlot(slot);
        K_TSAN_RELEASE(&wrapper->inner);
        return wrapper;
    }

private:
    explicit KThreadSanitizerQtSlot(QtPrivate::QSlotObjectBase* slot) : QSlotObjectBase(&impl), inner(slot) {}

    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** arguments, bool* result)
    {
        KThreadSanitizerQtSlot* self = static_cast<KThreadSanitizerQtSlot*>(base);
        K_TSAN_ACQUIRE(&self->inner);
        switch (which) {
        case Call:
            self->inner->call(receiver, arguments);
            K_TSAN_RELEASE(self);
            break;
        case Compare:
            *result = self->inner->compare(arguments);
            break;
        case Destroy:
            K_TSAN_ACQUIRE(self);
            self->inner->destroyIfLastRef();
            delete self;
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* const inner;
};

} // namespace

QMetaObject::Connection QObject::connectImpl(const QObject* sender, void** signal, const QObject* receiver,
                                             void** slotPointer, QtPrivate::QSlotObjectBase* slot,
                                             Qt::ConnectionType type, const int* types,
                                             const QMetaObject* senderMetaObject)
{
    using Connect = QMetaObject::Connection (*)(const QObject*, void**, const QObject*, void**,
                                                QtPrivate::QSlotObjectBase*, Qt::ConnectionType, const int*,
                                                const QMetaObject*);
    static const auto real = qtFunction<Connect>(
        "_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    return real(sender, signal, receiver, slotPointer, KThreadSanitizerQtSlot::wrap(slot), type, types,
                senderMetaObject);
}

// The arguments of a queued connection are copied inside, so the mark is made on both sides
// of the call.
void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** arguments)
{
    static const auto real = qtFunction<void (*)(QObject*, const QMetaObject*, int, void**)>(
        "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    K_TSAN_RELEASE(&signalHandOver);
    {
        const QueuingScope queuing;
        real(sender, meta, localSignalIndex, arguments);
    }
    K_TSAN_RELEASE(&signalHandOver);
}

// Every meta type registered from our code gets its constructor wrapped (see queuingCall).
// (The class has an enumerator named QByteArray: the type is named from the global scope.)
int QMetaType::registerNormalizedType(const ::QByteArray& normalizedTypeName, Destructor destructor,
                                      Constructor constructor, int size, QMetaType::TypeFlags flags,
                                      const QMetaObject* metaObject)
{
    using Register = int (*)(const ::QByteArray&, Destructor, Constructor, int, QMetaType::TypeFlags,
                             const QMetaObject*);
    static const auto real = qtFunction<Register>(
        "_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    return real(normalizedTypeName, destructor, markedConstructorFor(constructor), size, flags, metaObject);
}

// A function queued to another thread's event loop (QMetaObject::invokeMethod) is taken over
// like a queued signal.
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    static const auto real = qtFunction<bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*)>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    QtPrivate::QSlotObjectBase* const wrapped = KThreadSanitizerQtSlot::wrap(slot);
    K_TSAN_RELEASE(&signalHandOver);
    return real(object, wrapped, type, ret);
}

// A slot called by its name (invokeMethod with the slot's name), queued to the receiver's
// thread, is taken over like a queued signal too.
bool QMetaObject::invokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument val0, QGenericArgument val1,
                               QGenericArgument val2, QGenericArgument val3, QGenericArgument val4,
                               QGenericArgument val5, QGenericArgument val6, QGenericArgument val7,
                               QGenericArgument val8, QGenericArgument val9)
{
    using Invoke = bool (*)(QObject*, const char*, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                            QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const auto real = qtFunction<Invoke>("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22"
                                                "QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    K_TSAN_RELEASE(&signalHandOver);
    const QueuingScope queuing; // the arguments of a queued call are copied inside
    return real(object, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto real = qtFunction<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool locked = real(this, timeout);
    __tsan_mutex_post_lock(this, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

// A mutex that goes is forgotten: the next one built at its address (a new object in the same
// heap block) starts unlocked and without its predecessor's history, instead of looking like
// one locked twice whose holders race.
QMutex::~QMutex()
{
    static const auto real = qtFunction<void (*)(QMutex*)>("_ZN6QMutexD1Ev");
    __tsan_mutex_destroy(this, 0);
    real(this);
}

void QMutex::unlock() noexcept
{
    static const auto real = qtFunction<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}

// A wait on a condition lets its mutex go while it sleeps and takes it again before it
// returns, inside Qt: told nothing, the sanitizer would see the sleeper holding the mutex and
// every other thread's lock of it as a second lock.
namespace {

void waitReleases(QMutex* mutex)
{
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
}

void waitTakesAgain(QMutex* mutex)
{
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
}

} // namespace

bool QWaitCondition::wait(QMutex* mutex, QDeadlineTimer deadline)
{
    static const auto real = qtFunction<bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    waitReleases(mutex);
    const bool woken = real(this, mutex, deadline);
    waitTakesAgain(mutex);
    return woken;
}

bool QWaitCondition::wait(QMutex* mutex, unsigned long time)
{
    static const auto real =
        qtFunction<bool (*)(QWaitCondition*, QMutex*, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    waitReleases(mutex);
    const bool woken = real(this, mutex, time);
    waitTakesAgain(mutex);
    return woken;
}

// A thread that ended hands over to whoever waited for it: the thread marks its end when it
// emits QThread::finished (in the thread itself, before its waiters are woken), and a wait
// that saw the end takes the hand-over. After finished the thread still deletes the objects
// whose deletion was deferred and then its event dispatcher, all before its waiters are woken:
// the dispatcher's deletion marks the end again. The marks are connected the first time the
// thread is started (the dispatcher's, each time it runs: each run has a new one).
void QThread::start(Priority priority)
{
    static const auto real = qtFunction<void (*)(QThread*, Priority)>("_ZN7QThread5startENS_8PriorityE");
    static const char* const marked = "corvaneThreadSanitizerEndMarked";
    if (!property(marked).toBool()) {
        setProperty(marked, true);
        connect(this, &QThread::finished, [this]() { K_TSAN_RELEASE(this); });
        connect(this, &QThread::started, [this]() {
            if (QAbstractEventDispatcher* dispatcher = eventDispatcher())
                connect(dispatcher, &QObject::destroyed, [this]() { K_TSAN_RELEASE(this); });
        });
    }
    real(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto real = qtFunction<bool (*)(QThread*, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        K_TSAN_ACQUIRE(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto real = qtFunction<bool (*)(QThread*, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        K_TSAN_ACQUIRE(this);
    return ended;
}

// Asking whether a thread has ended takes the hand-over too when the answer says it has.
bool QThread::isFinished() const
{
    static const auto real = qtFunction<bool (*)(const QThread*)>("_ZNK7QThread10isFinishedEv");
    const bool ended = real(this);
    if (ended)
        K_TSAN_ACQUIRE(this);
    return ended;
}

bool QThread::isRunning() const
{
    static const auto real = qtFunction<bool (*)(const QThread*)>("_ZNK7QThread9isRunningEv");
    const bool running = real(this);
    if (!running)
        K_TSAN_ACQUIRE(this);
    return running;
}

// A function handed to the pool: what the caller did before starting it comes before the
// function runs. The mark is one address for all such functions, as the pool thread cannot
// read anything of the function before it has taken the hand-over.
void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    static const auto real =
        qtFunction<void (*)(QThreadPool*, std::function<void()>, int)>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    std::function<void()> marked = [function = std::move(functionToRun)]() {
        K_TSAN_ACQUIRE(&poolHandOver);
        function();
    };
    K_TSAN_RELEASE(&poolHandOver);
    real(this, std::move(marked), priority);
}

// QtConcurrent::run: the task reports itself started just before the pool gets it, and asks
// whether it was cancelled first thing when it runs (both on the task's own interface, so
// the mark is its address: nothing of the task is read before the hand-over); it reports
// itself finished last, and a waiter takes over once waitForFinished returns (on a copy of
// the interface: the mark is the state they share).
void QFutureInterfaceBase::reportStarted()
{
    static const auto real = qtFunction<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase13reportStartedEv");
    real(this);
    K_TSAN_RELEASE(this);
}

bool QFutureInterfaceBase::isCanceled() const
{
    static const auto real =
        qtFunction<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase10isCanceledEv");
    K_TSAN_ACQUIRE(this);
    return real(this);
}

void QFutureInterfaceBase::reportFinished()
{
    static const auto real = qtFunction<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    K_TSAN_RELEASE(futureState(this));
    real(this);
}

void QFutureInterfaceBase::waitForFinished()
{
    static const auto real = qtFunction<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    real(this);
    K_TSAN_ACQUIRE(futureState(this));
}

// The state a future shares is counted twice (its results and the state itself), and each
// holder (the task, every QFuture, a QFutureWatcher's copy) drops both counts when it goes;
// the last to drop the results' count clears them and the last to drop the other deletes the
// state, in whichever thread that is. Each drop is an atomic read-modify-write inside QtCore,
// so it comes after every drop before it: marked here as a hand-over from each holder to the
// next, so that reading a result and then letting the future go comes before the task's thread
// clears or deletes it (or the other way round).
bool QFutureInterfaceBase::derefT() const
{
    static const auto real = qtFunction<bool (*)(const QFutureInterfaceBase*)>("_ZNK20QFutureInterfaceBase6derefTEv");
    K_TSAN_RELEASE(futureState(this));
    const bool kept = real(this);
    K_TSAN_ACQUIRE(futureState(this));
    return kept;
}

// The state's own count drops in the destructor. Defining the destructor here would also
// define the class's table of virtual functions (the destructor is its first virtual
// function), so this takes its place under the name of the base-object destructor, the one
// a QFutureInterface<T> calls.
void kThreadSanitizerQtFutureBaseGoes(QFutureInterfaceBase* future) __asm__("_ZN20QFutureInterfaceBaseD2Ev");

void kThreadSanitizerQtFutureBaseGoes(QFutureInterfaceBase* future)
{
    static const auto real = qtFunction<void (*)(QFutureInterfaceBase*)>("_ZN20QFutureInterfaceBaseD2Ev");
    K_TSAN_RELEASE(futureState(future));
    K_TSAN_ACQUIRE(futureState(future));
    real(future);
}

// Copies that QtCore makes of our memory. The memory calls QtCore makes are not checked
// (tests/tsan-suppressions.txt: the locks and counts around its own memory are invisible to
// the sanitizer), so a copy that QtCore makes of a buffer of ours would never be seen reading
// it, and a thread of ours writing the buffer meanwhile would go unreported. Each of these
// takes the buffer from our code: it is read here first, in the caller's thread, where the
// sanitizer checks it (tests/tsan/KTsanRaceProbe.cpp has such a race, which
// scripts/test-tsan.sh must see reported).
// The sanitizer's check of a read of a range (its runtime exports it; no header declares it).
extern "C" void __tsan_read_range(void* address, unsigned long size);

namespace {
void kThreadSanitizerQtReads(const char* data, qint64 size)
{
    if (data && size < 0)
        size = qint64(std::strlen(data));
    if (data && size > 0)
        __tsan_read_range(const_cast<char*>(data), static_cast<unsigned long>(size));
}
} // namespace

QByteArray::QByteArray(const char* data, int size)
{
    static const auto real = qtFunction<void (*)(QByteArray*, const char*, int)>("_ZN10QByteArrayC1EPKci");
    kThreadSanitizerQtReads(data, size);
    real(this, data, size);
}

QByteArray& QByteArray::append(const char* data, int size)
{
    static const auto real = qtFunction<QByteArray& (*)(QByteArray*, const char*, int)>("_ZN10QByteArray6appendEPKci");
    kThreadSanitizerQtReads(data, size);
    return real(this, data, size);
}

qint64 QIODevice::write(const char* data, qint64 size)
{
    static const auto real = qtFunction<qint64 (*)(QIODevice*, const char*, qint64)>("_ZN9QIODevice5writeEPKcx");
    if (size > 0)
        kThreadSanitizerQtReads(data, size);
    return real(this, data, size);
}

int QDataStream::writeRawData(const char* data, int size)
{
    static const auto real = qtFunction<int (*)(QDataStream*, const char*, int)>("_ZN11QDataStream12writeRawDataEPKci");
    if (size > 0)
        kThreadSanitizerQtReads(data, size);
    return real(this, data, size);
}

#endif // CORVANE_THREAD_SANITIZER
