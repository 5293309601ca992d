#!/usr/bin/env bash
# Installs what Corvane needs, builds it and starts it. Arguments go to the program
# (for example --loglevel=DBG or --logfile=/tmp/corvane.log).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
cd "$here"
# Large cubes: let the C library back its heap with huge pages.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}"
program="${CORVANE_BUILD_DIR:-$here/build}/src/corvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting Corvane on a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
