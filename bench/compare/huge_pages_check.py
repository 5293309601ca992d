#!/usr/bin/python3
"""The kernel benchmarks with and without the C library's huge pages for its heap
(GLIBC_TUNABLES=glibc.malloc.hugetlb=1), the two forms alternating run after run so that both
meet the same load: a representative kernel or two of each program, and each program's peak
resident memory. Shown per kernel: the median time of each form over the runs, and the ratio
huge pages / plain (below 1: huge pages are faster). The acquisition's own figures with and
without huge pages come from imager_acquisition_compare.py.

Usage: huge_pages_check.py BUILD_DIR [ROUNDS]
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402
import camerabench  # noqa: E402

ROUNDS = 3

# program, benchmark filter, environment
KERNELS = [
    ("arithmetic", "Constant/Add/|Cube/Divide/float|Concatenate/float|Constant/Power/float", {}),
    ("unary_crop_rotate", "unary_op0_u16_to_f32|unary_op4_f32_to_f64|crop_u16_to_u16|rot90_u16|bin2x2_u16_to_f32",
     {"CORVANE_REDUCTION_SIZES": "large"}),
    ("normalisation", "Normalise/ushort|Normalise/double", {}),
    ("synthesis", "mean/ushort|median/ushort|min/float", {}),
    ("gaussian", "BM_SmoothPlane<quint16>/21|BM_SmoothCube", {}),
    ("flatfield", "FullRun", {}),
    ("cube_files", "HdfImport|FitsImport", {}),
]


def run(build, program, pattern, env, tunables):
    env = dict(os.environ, **env)
    env.pop("GLIBC_TUNABLES", None)
    if tunables:
        env["GLIBC_TUNABLES"] = tunables
    path = os.path.join(build, "bench", "corvane_bench_" + program)
    out, peak = benchrow.run_program([path, "--benchmark_format=json", f"--benchmark_filter={pattern}"], env=env)
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred"):
            times[re.sub(r"/(min_time:[0-9.]+|real_time|iterations:\d+)", "", b["name"])] = benchrow.seconds(b)
    return times, peak


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    print(f"huge pages (GLIBC_TUNABLES={camerabench.HUGE_PAGES}) against the plain heap, {rounds} runs each, "
          f"alternating (load {camerabench.load():.1f})")
    print(f"{'kernel':<46} {'plain ms':>9} {'huge ms':>9} {'huge/plain':>10}")
    for program, pattern, env in KERNELS:
        times = {label: {} for label, _ in camerabench.FORMS}
        peaks = {label: [] for label, _ in camerabench.FORMS}
        for _ in range(rounds):
            for label, tunables in camerabench.FORMS:
                got, peak = run(build, program, pattern, env, tunables)
                peaks[label].append(peak)
                for name, t in got.items():
                    times[label].setdefault(name, []).append(t)
        for name in times["plain"]:
            plain = median(times["plain"][name])
            huge = median(times["huge pages"].get(name, [float("nan")]))
            print(f"{(program + ' ' + name)[:46]:<46} {plain * 1e3:>9.2f} {huge * 1e3:>9.2f} {huge / plain:>10.2f}")
        print(f"{program + ' peak memory MB':<46} {median(peaks['plain']) / 1e6:>9.0f} "
              f"{median(peaks['huge pages']) / 1e6:>9.0f} {median(peaks['huge pages']) / median(peaks['plain']):>10.2f}")
    print(f"(load {camerabench.load():.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
