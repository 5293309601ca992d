#!/usr/bin/env bash
# Installs what Corvane needs, builds it with its tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-asan (or $CORVANE_BUILD_DIR), and runs every test through
# CTest. One build serves both: every test runs with the sanitizers watching, and the whole run
# stays within CI's processor time on a small machine.
#  - no benchmarks (scripts/bench.sh builds them);
#  - sources compiled in unity batches (one compiler run per few files): most of a file's compile
#    time is the Qt and library headers, read once per batch instead of once per file;
#  - -O1 with line tables only: the sanitizers' instrumentation at -O2 costs half as much again to
#    compile, and file and line are all a failing test's stack needs;
#  - each test program runs in shards (GoogleTest's sharding, one process each; how many is the
#    program's own count in tests/, for CORVANE_TEST_SHARDS=8) instead of a process per case, each
#    of which would map the sanitizers' shadow memory and load Qt again.
# The program itself is built without sanitizers by scripts/run.sh, in ./build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CORVANE_BUILD_DIR="${CORVANE_BUILD_DIR:-$here/build-asan}"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCORVANE_TEST_SHARDS=8 \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=0:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$CORVANE_BUILD_DIR"
ctest --output-on-failure --timeout 1200 --parallel "$(nproc)"
