#!/usr/bin/env bash
# Builds Corvane and renders its main window into docs/mainwindow.png (or the file given),
# on a virtual X server when one is available, else on Qt's offscreen platform. The
# workspace and log of the run go to a temporary folder, so the user's own are untouched.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$here/build}"
output="${1:-$here/docs/mainwindow.png}"
mkdir -p "$(dirname "$output")"
if [ ! -f "$build/CMakeCache.txt" ]; then
  bash "$here/scripts/build.sh"
fi
cmake --build "$build" --target corvane_screenshot
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch"
chmod 700 "$scratch"
program=("$build/src/corvane_screenshot" "$output" "--logfile=$scratch/corvane.log")
if command -v xvfb-run >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1600x1000x24" "${program[@]}"
else
  QT_QPA_PLATFORM=offscreen "${program[@]}"
fi
echo "Main window rendered into $output"
