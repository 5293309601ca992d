#!/usr/bin/env bash
# Configures and builds Corvane in ./build (or $CORVANE_BUILD_DIR) with $CORVANE_JOBS parallel jobs
# (default: one per processor). Extra arguments go to CMake.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$here/build}"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" "$@"
else
  cmake -S "$here" -B "$build" "$@" >/dev/null
fi
cmake --build "$build" --parallel "${CORVANE_JOBS:-$(nproc)}"
