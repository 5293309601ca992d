#!/usr/bin/python3
"""Times the synthesis images against the same work in numpy (single thread), written as usual
and in a form that keeps its memory (Kept below: results and scratch reused, out= everywhere,
blocks of pixels that stay in the caches).

The benchmark program corvane_bench_synthesis and this script build the same cubes from
one integer formula: PLANES planes of WIDTH x HEIGHT pixels,

    16-bit plane p, pixel k: ((k * 2654435761 + p * 97) mod 2^32) >> 18
    float  plane p, pixel k: (((k * 40503 + p * 7919) mod 2^32) >> 16) / 2

For each cube the kernels are, in numpy terms:

    min      cube.min(axis=0)                      (16-bit result for the 16-bit cube)
    max      cube.max(axis=0)
    mean     acc = 0.0 (float64); acc += plane for each plane in order; (acc / n) as float32
    median   np.partition(cube, n // 2, axis=0)[n // 2]   (the upper median for an even n)
    extract  cube[37].copy(), and cube[37] as float32 for the 16-bit cube

The benchmark program writes a SHA-256 digest of every result image (raw little-endian
pixels); numpy's results are hashed the same way, so "agree" means bit-for-bit equal
results. The GB/s column is the source cube's bytes over our time; "memcpy" is a plain copy
of the cube's bytes by one thread, for the machine's bandwidth.

Usage: synthesis_compare.py PATH/TO/corvane_bench_synthesis
"""

import json
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

PLANES = int(os.environ.get("CORVANE_SYNTHESIS_PLANES", "100"))
WIDTH = 1024
HEIGHT = 1024
EXTRACT = 37
MASK = np.uint64(0xFFFFFFFF)


def ushort_cube():
    k = np.arange(WIDTH * HEIGHT, dtype=np.uint64)
    return np.stack([(((k * np.uint64(2654435761) + np.uint64(p * 97)) & MASK) >> np.uint64(18)).astype(np.uint16)
                     for p in range(PLANES)])


def float_cube():
    k = np.arange(WIDTH * HEIGHT, dtype=np.uint64)
    return np.stack([((((k * np.uint64(40503) + np.uint64(p * 7919)) & MASK) >> np.uint64(16)).astype(np.float32)
                      * np.float32(0.5)) for p in range(PLANES)])


def sequential_mean(cube):
    acc = np.zeros(cube.shape[1], dtype=np.float64)
    for plane in cube:
        acc += plane
    return (acc / np.float64(cube.shape[0])).astype(np.float32)


def upper_median(cube):
    n = cube.shape[0]
    return np.partition(cube, n // 2, axis=0)[n // 2]


KERNELS = [
    # (benchmark name, cube, numpy function)
    ("min/ushort", "ushort", lambda c: c.min(axis=0)),
    ("max/ushort", "ushort", lambda c: c.max(axis=0)),
    ("mean/ushort", "ushort", sequential_mean),
    ("median/ushort", "ushort", upper_median),
    ("extract/ushort", "ushort", lambda c: c[EXTRACT].copy()),
    ("extract_to_float/ushort", "ushort", lambda c: c[EXTRACT].astype(np.float32)),
    ("min/float", "float", lambda c: c.min(axis=0)),
    ("max/float", "float", lambda c: c.max(axis=0)),
    ("mean/float", "float", sequential_mean),
    ("median/float", "float", upper_median),
    ("extract/float", "float", lambda c: c[EXTRACT].copy()),
]


BLOCK = 1 << 15  # pixels per block of the kept forms: a block's planes stay in the caches


class Kept:
    """The kernels as numpy does them at its best on one thread: results and scratch allocated
    once and reused from run to run, out= everywhere, and the cube worked in blocks of pixels
    whose planes stay in the caches where a kernel needs a running value per pixel."""

    def __init__(self):
        self.out = {np.uint16: np.empty(WIDTH * HEIGHT, np.uint16), np.float32: np.empty(WIDTH * HEIGHT, np.float32)}
        self.acc = np.empty(BLOCK, np.float64)
        self.scratch = {}

    def minmax(self, cube, ufunc):
        out = self.out[cube.dtype.type]
        ufunc.reduce(cube, axis=0, out=out)
        return out

    def mean(self, cube):
        out = self.out[np.float32]
        for b in range(0, cube.shape[1], BLOCK):
            acc = self.acc[:min(BLOCK, cube.shape[1] - b)]
            acc.fill(0.0)
            for plane in cube:
                np.add(acc, plane[b:b + acc.size], out=acc)
            np.divide(acc, np.float64(cube.shape[0]), out=acc)
            np.copyto(out[b:b + acc.size], acc, casting="unsafe")
        return out

    def median(self, cube):
        n = cube.shape[0]
        out = self.out[cube.dtype.type]
        block = BLOCK // 8
        scratch = self.scratch.setdefault(cube.dtype, np.empty((block, n), cube.dtype))
        for b in range(0, cube.shape[1], block):
            m = min(block, cube.shape[1] - b)
            # Pixels along the rows, so that each pixel's values are contiguous for the partition.
            np.copyto(scratch[:m], cube[:, b:b + m].T)
            scratch[:m].partition(n // 2, axis=1)
            np.copyto(out[b:b + m], scratch[:m, n // 2])
        return out

    def extract(self, cube, dtype):
        out = self.out[dtype]
        np.copyto(out, cube[EXTRACT], casting="unsafe")
        return out

    def run(self, name, cube):
        kernel = name.split("/")[0]
        if kernel in ("min", "max"):
            return self.minmax(cube, np.minimum if kernel == "min" else np.maximum)
        if kernel == "mean":
            return self.mean(cube)
        if kernel == "median":
            return self.median(cube)
        return self.extract(cube, np.float32 if kernel == "extract_to_float" else cube.dtype.type)


def digest(image):
    return benchrow.planes_digest([image])


def run_ours(program):
    with tempfile.TemporaryDirectory() as tmp:
        digests_path = os.path.join(tmp, "digests.txt")
        env = dict(os.environ)
        env["CORVANE_SYNTHESIS_DIGESTS"] = digests_path
        env["CORVANE_SYNTHESIS_PLANES"] = str(PLANES)
        out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"], env=env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        report = json.loads(out)
        digests = benchrow.read_digests(digests_path)
    return benchrow.median_seconds(report, lambda b: b["run_name"].replace("/real_time", "")), digests


def best_time(function, cube, runs):
    result = function(cube)  # first run: its memory is reused by the timed runs
    best = None
    for _ in range(runs):
        del result
        t0 = time.perf_counter()
        result = function(cube)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best, result


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    ours, digests = run_ours(sys.argv[1])
    cubes = {"ushort": ushort_cube(), "float": float_cube()}

    rows = []
    kept = Kept()
    for name, cube_name, function in KERNELS:
        cube = cubes[cube_name]
        runs = 1 if name.startswith("median") else 3
        theirs, result = best_time(function, cube, runs)
        agree = digest(result) == digests.get("Synthesis/" + name)
        rows.append((name, ours["Synthesis/" + name], theirs, "numpy", agree, cube.nbytes))
        # Bytes: what is read (the cube, or the one plane an extraction reads) and the image written.
        image_bytes = result.nbytes if hasattr(result, "nbytes") else 0
        read = cube[0].nbytes if name.startswith("extract") else cube.nbytes
        benchrow.emit("synthesis " + name, ours["Synthesis/" + name], theirs, "numpy 1 thread", agree,
                      read + image_bytes, 0)
        theirs, result = best_time(lambda c: kept.run(name, c), cube, runs + 1)
        agree = digest(result) == digests.get("Synthesis/" + name)
        rows.append((name + " kept", ours["Synthesis/" + name], theirs, "numpy kept", agree, cube.nbytes))
        benchrow.emit("synthesis " + name, ours["Synthesis/" + name], theirs, "numpy 1 thread kept", agree,
                      read + image_bytes, 0)
    for cube_name, cube in cubes.items():
        target = np.empty_like(cube)
        # The copy into memory written once before: no page faults in the timed runs.
        theirs, _ = best_time(lambda c: np.copyto(target, c), cube, 3)
        rows.append(("memcpy/" + cube_name, ours["Memcpy/" + cube_name], theirs, "numpy copyto",
                     bool(np.array_equal(target, cube)), cube.nbytes))
        benchrow.emit("synthesis memcpy/" + cube_name, ours["Memcpy/" + cube_name], theirs, "numpy copyto",
                      rows[-1][4], 2 * cube.nbytes, 1)

    copy_rate = {r[0].split("/")[1]: r[5] / r[1] for r in rows if r[0].startswith("memcpy/")}
    print("Synthesis images of a %d-plane %dx%d cube (16-bit %.0f MB, float %.0f MB), numpy single thread"
          % (PLANES, WIDTH, HEIGHT, cubes["ushort"].nbytes / 1e6, cubes["float"].nbytes / 1e6))
    print("%-29s %10s %11s %-13s %8s %9s %7s %6s"
          % ("kernel", "ours (ms)", "theirs (ms)", "library", "ratio", "ours GB/s", "x copy", "agree"))
    for name, t_ours, t_theirs, library, agree, nbytes in rows:
        rate = nbytes / t_ours
        print("%-29s %10.2f %11.2f %-13s %7.1fx %9.2f %7.2f %6s"
              % (name, t_ours * 1e3, t_theirs * 1e3, library, t_theirs / t_ours, rate / 1e9,
                 rate / copy_rate[name.split("/")[1].split()[0]], "yes" if agree else "NO"))
    return 0 if all(r[4] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
