#!/usr/bin/env bash
# Builds the file-reader fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in ./build-fuzz and runs each for a set time.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target name filter]
# Each target runs in libFuzzer's fork mode ($CORVANE_FUZZ_JOBS worker processes, default 1)
# and goes on after a crash, a time-out or running out of memory, so the whole time is spent
# fuzzing even when the HDF5 library itself crashes on some input. Crashing inputs are left
# in build-fuzz/findings/<target>/ (the script fails when a run adds one); add the ones that
# matter to tests/data/regress/ with a fix. $CORVANE_JOBS bounds the build's parallel jobs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-60}"
filter="${2:-}"
workers="${CORVANE_FUZZ_JOBS:-1}"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" "${generator[@]}" -DCORVANE_FUZZ=ON \
    -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
fi
targets=()
for src in "$here"/tests/fuzz/fuzz_*.cpp; do
  name="$(basename "$src" .cpp)"
  name="${name#fuzz_}"
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  targets+=("$name")
done
cmake --build "$build" --parallel "${CORVANE_JOBS:-$(nproc)}" --target "${targets[@]/#/corvane_fuzz_}"

# HDF5 keeps its caches until exit; leaks are not what these runs look for.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
status=0
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  seeds=("$here/tests/fuzz/seeds/$name")
  # The text and raw readers need no more than their small inputs; the HDF5 and FITS
  # readers may fill a whole plane (up to the readers' own bounds) from a small file.
  case "$name" in
    fits_csv|flat_field) malloc_limit=64 ;;
    *) malloc_limit=1024 ;;
  esac
  echo "== $name: $seconds s"
  before="$(find "$findings" -type f | wc -l)"
  # Fork mode: the workers' crashes are counted and their inputs kept, and fuzzing goes on.
  # Its exit code is that of the last worker, so the log and the findings tell how it went.
  "$build/tests/fuzz/corvane_fuzz_$name" "$corpus" "${seeds[@]}" -max_total_time="$seconds" \
      -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
      -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb="$malloc_limit" -max_len=65536 \
      -artifact_prefix="$findings/" -print_final_stats=1 2>"$build/$name.log" || true
  if ! grep -q "^INFO: exiting:" "$build/$name.log"; then
    echo "   the fuzzer did not run to its end: see $build/$name.log"
    status=1
  fi
  after="$(find "$findings" -type f | wc -l)"
  if [ "$after" -gt "$before" ]; then
    echo "   $((after - before)) new failing input(s): see $findings/ and $build/$name.log"
    status=1
  fi
  grep -E "stat::number_of_executed_units|cov:|INFO: exiting" "$build/$name.log" | tail -2 || true
done
exit $status
