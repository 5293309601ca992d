#!/usr/bin/env bash
# Runs every benchmark program and every comparison script, and prints one table.
#
# Conventions (a new kernel joins the table without any edit here):
# - bench/<name>.cpp builds the Google Benchmark program corvane_bench_<name>.
# - bench/compare/<name>_compare.py, when it exists, is run as
#       /usr/bin/python3 bench/compare/<name>_compare.py BUILD/bench/corvane_bench_<name>
#   It runs the program itself, times the same work in another library and prints, next to
#   whatever it shows, one line per kernel "BENCH_ROW {json}" (bench/compare/benchrow.py: emit()
#   writes it; the fields are described there). Bytes count everything read and written.
# - A program without a comparison script is run here with JSON output; each of its
#   benchmarks that sets bytes processed becomes a row with nothing to compare with.
# - corvane_bench_memcpy measures a plain copy on one thread and on all cores in the same run:
#   each row's bytes per second is shown as a share of the copy with the same thread count.
# Environment: CORVANE_BUILD_DIR (default ./build), BENCH_ONLY=<name> runs one program only.
# Build first: bash scripts/build.sh -DCORVANE_BUILD_BENCH=ON
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$here/build}"
if [ ! -x "$build/bench/corvane_bench_memcpy" ]; then
  echo "No benchmark programs in $build/bench: bash scripts/build.sh -DCORVANE_BUILD_BENCH=ON" >&2
  exit 1
fi
exec /usr/bin/python3 "$here/bench/compare/benchtable.py" "$here" "$build" "${BENCH_ONLY:-}"
