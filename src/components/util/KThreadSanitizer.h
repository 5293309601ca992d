#ifndef KTHREADSANITIZER_H
#define KTHREADSANITIZER_H

// Hand-overs between threads that the thread sanitizer cannot see by itself. Qt's libraries
// are not built with it, so the ordering that QMutex, QThread::wait, QThreadPool and QFuture
// give inside them is invisible to it, and it would report every access on either side as a
// race. K_TSAN_RELEASE(address) on the side that hands over and K_TSAN_ACQUIRE(address) on
// the side that takes over (after a wait that saw the hand-over) tell it the order. They
// compile to nothing in other builds. KThreadSanitizerQt.cpp marks Qt's own hand-overs.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_THREAD_SANITIZER 1
#endif
#endif

#ifdef CORVANE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#define K_TSAN_RELEASE(address) __tsan_release(const_cast<void*>(static_cast<const void*>(address)))
#define K_TSAN_ACQUIRE(address) __tsan_acquire(const_cast<void*>(static_cast<const void*>(address)))
#else
#define K_TSAN_RELEASE(address) static_cast<void>(address)
#define K_TSAN_ACQUIRE(address) static_cast<void>(address)
#endif

#endif // KTHREADSANITIZER_H
