"""Shared by the camera benchmark scripts: runs a camera benchmark program several times, with and
without the C library's huge pages for its heap, alternating the two forms so that both meet the
same load, and gathers each benchmark's counters."""

import json
import os
import re
import subprocess

HUGE_PAGES = "glibc.malloc.hugetlb=1"
FORMS = (("plain", None), ("huge pages", HUGE_PAGES))


def run_counters(program, benchmark_filter, tunables=None, extra=()):
    """One run of the program on the benchmarks matching the filter; returns {name: benchmark}."""
    env = dict(os.environ)
    env.pop("GLIBC_TUNABLES", None)
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    out = subprocess.run([program, "--benchmark_format=json", f"--benchmark_filter={benchmark_filter}", *extra],
                         env=env, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return {re.sub(r"/(iterations:\d+|real_time|manual_time)", "", b["name"]): b
            for b in json.loads(out)["benchmarks"]}


def alternate(program, benchmark_filter, rounds, forms=FORMS, extra=()):
    """rounds x each form, alternating; returns {form label: [run, ...]}."""
    runs = {label: [] for label, _ in forms}
    for _ in range(rounds):
        for label, tunables in forms:
            runs[label].append(run_counters(program, benchmark_filter, tunables, extra))
    return runs


def load():
    return os.getloadavg()[0]


def spread(values, fmt="{:.1f}"):
    """'median (min-max)' of a list of numbers."""
    values = sorted(values)
    median = values[len(values) // 2] if len(values) % 2 else (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2
    return f"{fmt.format(median)} ({fmt.format(values[0])}-{fmt.format(values[-1])})"


def seconds(bench):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench["time_unit"]]
    return bench["real_time"] * unit
