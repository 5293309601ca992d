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
"""

import json
import os
import subprocess

PREFIX = "BENCH_ROW "


def emit(kernel, ours_s, theirs_s=None, library=None, agree=None, bytes_moved=None, threads=0):
    row = {"kernel": kernel, "ours_s": ours_s, "theirs_s": theirs_s, "library": library,
           "agree": agree, "bytes": bytes_moved, "threads": threads}
    print(PREFIX + json.dumps(row), flush=True)


def run_program(command, env=None, quiet_stdout=False):
    """Runs a program to its end. Returns (standard output, its peak resident bytes); quiet_stdout
    drops both its outputs."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL if quiet_stdout else subprocess.PIPE,
                               stderr=subprocess.DEVNULL if quiet_stdout else None, text=True)
    out = "" if quiet_stdout else process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise subprocess.CalledProcessError(process.returncode, command)
    return out, usage.ru_maxrss * 1024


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


def seconds(bench, field="real_time"):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench["time_unit"]]
    return bench[field] * unit
