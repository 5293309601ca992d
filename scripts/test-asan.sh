#!/usr/bin/env bash
# Builds every test under AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan
# (or $CORVANE_ASAN_BUILD_DIR), without benchmarks, and runs them all through CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CORVANE_BUILD_DIR="${CORVANE_ASAN_BUILD_DIR:-$here/build-asan}"
# Line tables only (file and line in every sanitizer report), as in scripts/test.sh.
bash "$here/scripts/build.sh" -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=0:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$CORVANE_BUILD_DIR"
ctest --output-on-failure --timeout 600 --parallel "$(nproc)"
