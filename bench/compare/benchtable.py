#!/usr/bin/python3
"""Gathers the rows of every benchmark program and comparison script into one table (see
scripts/bench.sh for the conventions). Usage: benchtable.py SOURCE_DIR BUILD_DIR [ONLY]"""

import glob
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


COPY_RUNS = 2


def copy_limits(build, runs=COPY_RUNS):
    """The plain copy's bytes per second by thread count (0: one thread per core), the best of a
    few runs (the kernels' own figures are best or median of several runs too, and on a shared
    machine a lower copy figure only measures the other programs)."""
    benches, _ = benchrow.run_benchmark(os.path.join(build, "bench", "corvane_bench_memcpy"),
                                        [f"--benchmark_repetitions={runs}"])
    limits = {}
    for b in benches:
        if b.get("run_type", "iteration") != "iteration":
            continue
        threads = int(b["name"].split("/")[1])
        limits[threads] = max(limits.get(threads, 0.0), b["bytes_per_second"])
    return limits


class Yardstick:
    """The copy a group of rows is measured against: one thread, and the best thread count (more
    threads do not always copy faster), measured just before the group ran."""

    def __init__(self, limits):
        self.one = limits.get(1, 0.0)
        cores = os.cpu_count() or 1
        rates = {(cores if t == 0 else t): r for t, r in limits.items()}
        self.best_threads = max(rates, key=rates.get)
        self.best = rates[self.best_threads]
        self.all_cores = rates.get(cores, 0.0)

    def describe(self):
        return (f"copy yardstick: {self.one / 1e9:.1f} GB/s on 1 thread, {self.best / 1e9:.1f} GB/s at its best "
                f"({self.best_threads} threads; all {os.cpu_count()} cores {self.all_cores / 1e9:.1f})")


def build_type(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "(none)"
    except OSError:
        pass
    return "(unknown)"


def rows_of_script(script, program):
    print(f"== {os.path.basename(script)} (load {load()})", flush=True)
    rows, memory = [], []
    process = subprocess.Popen(["/usr/bin/python3", script, program], stdout=subprocess.PIPE, text=True)
    for line in process.stdout:
        if line.startswith(benchrow.PREFIX):
            row = json.loads(line[len(benchrow.PREFIX):])
            (memory if "memory" in row else rows).append(row)
        else:
            print("   " + line, end="", flush=True)
    if process.wait() != 0:
        print(f"   ({os.path.basename(script)} ended with status {process.returncode})")
    return rows, memory


def rows_of_program(program):
    print(f"== {os.path.basename(program)} (load {load()})", flush=True)
    out, peak = benchrow.run_program([program, "--benchmark_format=json"])
    try:
        benches = json.loads(out)["benchmarks"]
    except (ValueError, KeyError):
        # A timing program of its own (not Google Benchmark): its report as it printed it.
        for line in out.splitlines():
            print("   " + line)
        return [], [{"memory": os.path.basename(program), "peak": peak, "held": None}]
    rows = []
    for b in benches:
        if b.get("error_occurred"):
            print(f"   {b['name']}: {b.get('error_message', 'failed')}")
            continue
        if "bytes_per_second" not in b:
            print(f"   {b['name'].replace('/real_time', '')}: {benchrow.seconds(b) * 1e3:.1f} ms")
            continue
        t = benchrow.seconds(b)
        rows.append({"kernel": b["name"].replace("/real_time", ""), "ours_s": t, "theirs_s": None,
                     "library": None, "agree": None, "bytes": b["bytes_per_second"] * t, "threads": 0})
    return rows, [{"memory": os.path.basename(program), "peak": peak, "held": None}]


def main():
    source, build = sys.argv[1], sys.argv[2]
    # The programs that drive windows need a display: without one, Qt's offscreen platform.
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    only = sys.argv[3] if len(sys.argv) > 3 else ""
    began = time.monotonic()
    print(f"load before: {load()}")
    programs = sorted(glob.glob(os.path.join(build, "bench", "corvane_bench_*")))
    programs = [p for p in programs if os.path.isfile(p) and os.access(p, os.X_OK) and not p.endswith("_memcpy")]
    scripts = {os.path.basename(s)[:-len("_compare.py")]: s
               for s in glob.glob(os.path.join(source, "bench", "compare", "*_compare.py"))}
    rows, memory, groups = [], [], []
    for program in programs:
        name = os.path.basename(program)[len("corvane_bench_"):]
        if only and name != only:
            continue
        # The copy yardstick of this group, measured in the same minutes as its rows.
        yardstick = Yardstick(copy_limits(build, 1))
        started = load().split()[0]
        got = rows_of_script(scripts[name], program) if name in scripts else rows_of_program(program)
        groups.append((name, yardstick, started, got[0]))
        rows += got[0]
        memory += got[1]
    overall = Yardstick(copy_limits(build))

    print()
    print(f"load after: {load()}; {overall.describe()} (best of {COPY_RUNS} runs, at the end)")
    header = (f"{'kernel':<44} {'ours ms':>9} {'theirs ms':>10} {'library':<26} {'ratio':>7} {'agree':>5} "
              f"{'GB/s':>7} {'of copy':>8} {'at copy':>8} {'load':>5}")
    print(header)
    print("-" * len(header))
    for name, yardstick, started, group in groups:
        if not group:
            continue
        print(f"[{name}, load {started}] {yardstick.describe()}")
        for r in group:
            kernel = r["kernel"]
            ours = r["ours_s"]
            theirs = r.get("theirs_s")
            ratio = f"{theirs / ours:.2f}" if theirs and ours else "-"
            agree = {True: "yes", False: "NO", None: "-"}[r.get("agree")]
            rate = r["bytes"] / ours if r.get("bytes") and ours else None
            # A row may bring the copy it measured in its own run (same buffer sizes, same minutes).
            limit = r.get("limit") or (yardstick.one if r.get("threads") == 1 else yardstick.best)
            # The ratio ours would reach moving its bytes at the copy's speed: the memory's limit
            # to the ratio against this peer.
            at_copy = theirs * limit / r["bytes"] if theirs and r.get("bytes") and limit else None
            print(f"{kernel[:44]:<44} {ours * 1e3:>9.2f} {(f'{theirs * 1e3:.2f}' if theirs else '-'):>10} "
                  f"{(r.get('library') or '-')[:26]:<26} {ratio:>7} {agree:>5} "
                  f"{(f'{rate / 1e9:.1f}' if rate else '-'):>7} "
                  f"{(f'{100 * rate / limit:.0f}%' if rate and limit else '-'):>8} "
                  f"{(f'{at_copy:.2f}' if at_copy else '-'):>8} {started:>5}")
    print("ratio = theirs / ours (above 1: ours is faster); GB/s counts every byte read and written;")
    print("'of copy' compares with the plain copy of the group's yardstick on the same number of threads")
    print("(1, or the best thread count), or, where the script measured one, with the copy of the same")
    print("buffer sizes in its own run; 'at copy' = the ratio ours would reach moving its bytes at that copy's")
    print("speed (the memory's limit to the ratio); 'kept' peers write into memory they keep from run to run;")
    print("load = the 1-minute load average when the group started; build type "
          f"{build_type(build)}, {os.cpu_count()} cores; the table took {(time.monotonic() - began) / 60:.0f} min.")
    if memory:
        # The program's own footprint (code, libraries, benchmark library) measured by running
        # it with no benchmark, and taken off its peak: what is left is what the kernels use.
        print()
        # A row with a label is one benchmark run alone in its own process; one without is the
        # whole program.
        print(f"{'program':<28} {'benchmark':<26} {'peak MB':>8} {'empty MB':>9} {'data MB':>8} "
              f"{'(peak-empty)/data':>18}")
        empties = {}
        for m in memory:
            held = m.get("held")
            peak = m["peak"]
            if m["memory"] not in empties:
                _, empties[m["memory"]] = benchrow.run_program(
                    [os.path.join(build, "bench", m["memory"]), "--benchmark_filter=^$"], quiet_stdout=True)
            empty = empties[m["memory"]]
            share = f"{(peak - empty) / held:.2f}" if held else "-"
            data = f"{held / 1e6:.0f}" if held else "-"
            label = m.get("label") or "(all)"
            print(f"{m['memory']:<28} {label[:26]:<26} {peak / 1e6:>8.0f} {empty / 1e6:>9.0f} {data:>8} {share:>18}")
    return 0 if all(r.get("agree") is not False for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
