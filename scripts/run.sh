#!/usr/bin/env bash
# Installs what Corvane needs, builds it and starts it. Arguments go to the program
# (for example --loglevel=DBG or --logfile=/tmp/corvane.log).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
cd "$here"
# No huge pages for the C library's whole heap (GLIBC_TUNABLES=glibc.malloc.hugetlb=1): the
# program asks for them itself on its planes and camera frames, and the whole heap's ran most
# kernels and the acquisitions slower and took more memory (bench/compare/huge_pages_check.py).
program="${CORVANE_BUILD_DIR:-$here/build}/src/corvane"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: starting Corvane on a virtual X server (xvfb-run)." >&2
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
