#!/usr/bin/env bash
# Installs what Corvane needs, builds it and starts it. Arguments go to the program
# (for example --loglevel=DBG or --logfile=/tmp/corvane.log).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF
cd "$here"
exec "${CORVANE_BUILD_DIR:-$here/build}/src/corvane" "$@"
