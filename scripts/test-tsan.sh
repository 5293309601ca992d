#!/usr/bin/env bash
# Builds the tests under ThreadSanitizer in ./build-tsan (or $CORVANE_TSAN_BUILD_DIR) and runs
# them (every test program), or only those matching a GoogleTest filter:
# scripts/test-tsan.sh 'CubeFile*'.
# Qt's libraries are not built with the sanitizer: tests/tsan-suppressions.txt hides races inside
# them, and src/components/util/KThreadSanitizerQt.cpp shows it the hand-overs they make and the
# copies QtCore makes of our buffers.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_TSAN_BUILD_DIR:-$here/build-tsan}"
export CORVANE_BUILD_DIR="$build"
bash "$here/scripts/build.sh" -DCORVANE_TSAN=ON -DCORVANE_BUILD_TESTS=ON -DCORVANE_BUILD_BENCH=OFF
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export TSAN_OPTIONS="suppressions=$here/tests/tsan-suppressions.txt second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
filter="${1:-*}"
status=0
# First, that plain races of ours are still reported: no suppression or mark may hide one.
# Each race of the probe runs in its own function, which its report names.
probe_log="$build/tsan-probe.log"
if "$build/tests/corvane_tsan_probe" >"$probe_log" 2>&1 \
    || ! grep -q "WARNING: ThreadSanitizer: data race" "$probe_log"; then
  echo "The races of tests/tsan/KTsanRaceProbe.cpp were not reported: see $probe_log"
  status=1
fi
for race in kTsanProbeValueRace kTsanProbeFrameRace; do
  if ! grep -q "$race" "$probe_log"; then
    echo "The race of $race (tests/tsan/KTsanRaceProbe.cpp) was not reported: see $probe_log"
    status=1
  fi
done
for tests in "$build/tests/corvane_core_tests" "$build/tests/corvane_gui_tests" \
  "$build/tests/components/system/corvane_system_tests" "$build/tests/components/devices/corvane_devices_tests" \
  "$build/tests/drivers/corvane_drivers_tests" "$build/tests/drivers/families/corvane_driver_families_tests"; do
  # From the program's own folder, as CTest runs it (a Devices folder in the current one would
  # be read as the installed instruments).
  (cd "$(dirname "$tests")" && "$tests" --gtest_filter="$filter") || status=1
done
exit $status
