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

// A kernel's 512-bit build: a function of its own with this attribute, called only when
// KCpuDispatch::wideVectors() says so. Its arithmetic is the same IEEE operations as the
// other builds (the project compiles without multiply-add contraction), so the results are
// bit for bit the same.
#define K_TARGET_AVX512 __attribute__((target("avx512f")))
// A kernel's 256-bit build, called only when KCpuDispatch::avx2Vectors() says so.
#define K_TARGET_AVX2 __attribute__((target("avx2")))

namespace KCpuDispatch {
// True when the processor and the system run 512-bit vector code and it has not been turned
// off (setWideVectorsAllowed).
bool wideVectors();
// True when the processor runs AVX2 code and it has not been turned off (setAvx2VectorsAllowed).
bool avx2Vectors();
// Let tests run the same kernel on every path and compare the results.
void setWideVectorsAllowed(bool allowed);
void setAvx2VectorsAllowed(bool allowed);
}

#endif // KCPUDISPATCH_H
