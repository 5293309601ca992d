"""Shared by the comparison scripts: running a Google Benchmark program and printing the rows
that scripts/bench.sh gathers into its one table.

A row is one line on standard output:

    BENCH_ROW {"kernel": ..., "ours_s": ..., "theirs_s": ..., "library": ..., "agree": ...,
               "bytes": ..., "threads": ...}

kernel    what was timed (free text, unique within the script)
ours_s    our time in seconds
theirs_s  the other library's time in seconds, or null when there is nothing to compare with
library   who "theirs" is (numpy, OpenCV, h5py, ...), or null
agree     true / false when the results were compared, null when they were not
bytes     every byte read and written by one run of the kernel (inputs read + outputs written)
threads   threads our kernel used: 1, or 0 for "one per core" (picks the copy limit it is
          measured against)
limit     optional: the bytes per second of a plain all-core copy of the same buffer sizes,
          measured by the script in the same run; the row is then measured against it instead
          of the table's copy
"""

import hashlib
import json
import os
import resource
import subprocess
import sys

PREFIX = "BENCH_ROW "


def emit(kernel, ours_s, theirs_s=None, library=None, agree=None, bytes_moved=None, threads=0, limit=None):
    row = {"kernel": kernel, "ours_s": ours_s, "theirs_s": theirs_s, "library": library,
           "agree": agree, "bytes": bytes_moved, "threads": threads}
    if limit:
        row["limit"] = limit
    print(PREFIX + json.dumps(row), flush=True)


def peak_launcher(program):
    """corvane_peak_rss built next to a benchmark program, or None."""
    launcher = os.path.join(os.path.dirname(os.path.abspath(program)), "corvane_peak_rss")
    return launcher if os.access(launcher, os.X_OK) else None


def run_program(command, env=None, quiet_stdout=False):
    """Runs a program to its end. Returns (standard output, its peak resident bytes); quiet_stdout
    drops both its outputs. The peak is measured by corvane_peak_rss when it is built next to
    the program (a child of this Python process would count this process's own memory too)."""
    launcher = peak_launcher(command[0])
    full = [launcher, *command] if launcher else list(command)
    process = subprocess.Popen(full, env=env, stdout=subprocess.DEVNULL if quiet_stdout else subprocess.PIPE,
                               stderr=subprocess.PIPE if launcher else (subprocess.DEVNULL if quiet_stdout else None),
                               text=True)
    out, err = process.communicate()
    out = out or ""
    peak = None
    if launcher:
        lines = err.splitlines()
        if lines and lines[-1].startswith("peak_rss "):
            peak = int(lines[-1].split()[1])
            lines = lines[:-1]
        if lines and not quiet_stdout:
            print("\n".join(lines), file=sys.stderr, flush=True)
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command)
    if peak is None:
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
    return out, peak


def run_benchmark(program, arguments=(), env=None):
    """Runs a benchmark program with JSON output. Returns (benchmarks, peak resident bytes)."""
    out, peak = run_program([program, "--benchmark_format=json", *arguments], env=env)
    return json.loads(out)["benchmarks"], peak


def emit_peak(program, peak_bytes, held_bytes):
    """A row on the program's peak memory against the data its largest benchmark holds."""
    print(PREFIX + json.dumps({"memory": os.path.basename(program), "peak": peak_bytes, "held": held_bytes}),
          flush=True)


def measure_peak(program, benchmark_filter, held_bytes, label, env=None):
    """Runs the benchmarks of a program that match a filter alone, in a process of their own, and
    prints a row on that process's peak memory against the data those benchmarks hold."""
    _, peak = run_program([program, f"--benchmark_filter={benchmark_filter}", "--benchmark_min_time=0.2"],
                          env=env, quiet_stdout=True)
    print(PREFIX + json.dumps({"memory": os.path.basename(program), "label": label, "peak": peak,
                               "held": held_bytes}), flush=True)


def best_of_runs(function, runs, budget_s=3.0):
    """(the shortest time of up to `runs` calls of function, in seconds, the last result). Calls
    stop early once they have taken budget_s in all: a run of seconds varies by less than the
    machine's load makes it vary, and a few such kernels would otherwise take most of the table's
    time."""
    import time

    best, result, spent = None, None, 0.0
    for _ in range(max(1, runs)):
        result = None
        start = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - start
        spent += elapsed
        best = elapsed if best is None else min(best, elapsed)
        if spent >= budget_s:
            break
    return best, result


def seconds(bench, field="real_time"):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench["time_unit"]]
    return bench[field] * unit


def planes_digest(planes):
    """SHA-256 of pixel arrays, little-endian, one after the other: the digests the benchmark
    programs write for their results."""
    h = hashlib.sha256()
    for plane in planes:
        h.update(plane.astype(plane.dtype.newbyteorder("<"), copy=False).tobytes(order="C"))
    return h.hexdigest()


def read_digests(path):
    """The "name digest" lines a benchmark program wrote, as a dict."""
    digests = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            name, value = line.split()
            digests[name] = value
    return digests


def median_seconds(report, name=lambda b: b["run_name"]):
    """The median times of a report run with repetitions, in seconds, keyed by name(benchmark)."""
    return {name(b): seconds(b) for b in report["benchmarks"] if b.get("aggregate_name") == "median"}
