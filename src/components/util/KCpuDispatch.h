#ifndef KCPUDISPATCH_H
#define KCPUDISPATCH_H

// Run-time CPU dispatch of a kernel: an AVX2 build and the default one, chosen when the
// program is loaded. Sanitizer builds (CORVANE_NO_CPU_DISPATCH) compile the default path
// only: the dispatch resolvers run before the sanitizers' run-time is ready, and the thread
// sanitizer does not start with them.
#ifdef CORVANE_NO_CPU_DISPATCH
#define K_DISPATCH_AVX2
#else
#define K_DISPATCH_AVX2 __attribute__((target_clones("avx2", "default")))
#endif

#endif // KCPUDISPATCH_H
