#ifndef KTHREADOWNED_H
#define KTHREADOWNED_H

#include <pthread.h>

#include <new>
#include <type_traits>

// What a thread keeps for itself from one call to the next (a table, a buffer, a last failure),
// made at its first use in each thread and deleted when that thread ends.
//
// A thread_local object with a destructor cannot serve: the C library registers the destructor
// at the object's first use in each thread, with an allocation whose failure it does not report
// but ends the program on ("failed to register TLS destructor: out of memory"), and a thread
// that starts, or logs for the first time, once the memory has run out meets exactly that. Here
// the thread_local is a Slot, plain data: the object is made with new (a failed allocation throws
// std::bad_alloc like any other, for the caller to handle) and its deletion is chained to the
// thread's end through one POSIX thread key, whose value costs no allocation. A thread that
// never ends (the main thread) keeps its objects until the process ends.
//
//     thread_local KThreadOwned::Slot<QVector<double>> slot;
//     QVector<double>& table = KThreadOwned::get(slot);
namespace KThreadOwned {

// One link of a thread's chain of objects to delete at its end; it lives in the Slot itself.
struct Link {
    void (*destroy)(Link* link) = nullptr;
    Link* next = nullptr;
};

// A thread_local place for one object; trivially destructible, so that declaring it
// thread_local registers nothing.
template <typename T>
struct Slot {
    Link link; // first: a Link* of a slot is a pointer to the slot
    T* object = nullptr;
};

namespace detail {

// The key's destructor: deletes the chain of a thread that ends, last made first. An object made
// again while the chain is deleted starts a new chain, which the key's next round deletes.
inline void deleteChain(void* first)
{
    for (Link* link = static_cast<Link*>(first); link;) {
        Link* const next = link->next;
        link->destroy(link);
        link = next;
    }
}

// The key that chains the objects; false when the system has no key left to give (then the
// objects of a thread that ends are not deleted).
inline bool threadEndKey(pthread_key_t* key)
{
    static pthread_key_t made;
    static const bool ok = pthread_key_create(&made, &deleteChain) == 0;
    *key = made;
    return ok;
}

template <typename T>
void destroyInSlot(Link* link)
{
    auto* slot = reinterpret_cast<Slot<T>*>(link);
    T* const object = slot->object;
    slot->object = nullptr;
    slot->link.next = nullptr;
    delete object;
}

} // namespace detail

// The calling thread's object of slot, or null when none was made in this thread.
template <typename T>
T* find(Slot<T>& slot) noexcept
{
    return slot.object;
}

// The calling thread's object of slot, made with T() at the first call in each thread; throws
// std::bad_alloc when the memory cannot hold it (nothing is made then).
template <typename T>
T& get(Slot<T>& slot)
{
    static_assert(std::is_trivially_destructible<Slot<T>>::value, "a slot registers nothing");
    static_assert(std::is_standard_layout<Slot<T>>::value, "a slot starts with its link");
    if (slot.object)
        return *slot.object;
    T* const made = new T();
    pthread_key_t key;
    if (detail::threadEndKey(&key)) {
        slot.link.destroy = &detail::destroyInSlot<T>;
        slot.link.next = static_cast<Link*>(pthread_getspecific(key));
        // The first keys of a thread take no memory; a later one may find none.
        if (pthread_setspecific(key, &slot.link) != 0) {
            delete made;
            throw std::bad_alloc();
        }
    }
    slot.object = made;
    return *made;
}

} // namespace KThreadOwned

#endif // KTHREADOWNED_H
