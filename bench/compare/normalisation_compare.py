#!/usr/bin/python3
"""Times the cube normalisation against the same arithmetic in numpy (single thread).

The benchmark program corvane_bench_normalisation and this script build the same
synthetic inputs from one integer formula: a cube of PLANES planes of WIDTH x HEIGHT
unsigned 16-bit pixels, a reference cube of the same shape, and two 16-bit dark
images. For each output type (16-bit unsigned, 32-bit integer, 32-bit float,
64-bit float) the result is

    0                                  where reference == reference dark
    (source - dark) / (ref - ref dark) otherwise, in double, then converted

with truncation toward zero for the integer outputs (the low 16 bits of the
32-bit value for the 16-bit output) and rounding to nearest for float.

The benchmark program writes a SHA-256 digest of every result cube (raw little-endian
pixels, plane after plane); numpy's results are hashed the same way, so "agree" means
bit-for-bit equal results.

Usage: normalisation_compare.py PATH/TO/corvane_bench_normalisation
"""

import hashlib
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

PLANES = int(os.environ.get("CORVANE_NORMALISATION_PLANES", "100"))
WIDTH = 1024
HEIGHT = 1024
MASK = np.uint64(0xFFFFFFFF)

OUTPUTS = [
    ("ushort", np.uint16),
    ("int", np.int32),
    ("float", np.float32),
    ("double", np.float64),
]


def pixel_index():
    return np.arange(WIDTH * HEIGHT, dtype=np.uint64)


def source_plane(k, p):
    return (((k * np.uint64(2654435761) + np.uint64(p * 97)) & MASK) >> np.uint64(18)).astype(np.uint16)


def reference_plane(k, p):
    return (np.uint64(2000) + (((k * np.uint64(40503) + np.uint64(p * 7)) & MASK) >> np.uint64(22))).astype(np.uint16)


def dark_image(k):
    return (np.uint64(100) + (((k * np.uint64(7919)) & MASK) >> np.uint64(24))).astype(np.uint16)


def reference_dark_image(k):
    return (np.uint64(2000) + (((k * np.uint64(1103515245)) & MASK) >> np.uint64(22))).astype(np.uint16)


def make_inputs():
    k = pixel_index()
    source = [source_plane(k, p) for p in range(PLANES)]
    reference = [reference_plane(k, p) for p in range(PLANES)]
    return source, reference, dark_image(k), reference_dark_image(k)


def convert(q, dtype):
    if dtype == np.float64:
        return q
    if dtype == np.float32:
        return q.astype(np.float32)
    truncated = q.astype(np.int32)  # truncation toward zero; values stay within 32 bits here
    if dtype == np.int32:
        return truncated
    return truncated.astype(np.uint16)  # the low 16 bits


def normalise(source, reference, dark, ref_dark, dtype):
    # The darks are widened once per cube, as the program does.
    d = dark.astype(np.float64)
    e = ref_dark.astype(np.float64)
    result = []
    for s, r in zip(source, reference):
        den = r.astype(np.float64) - e
        num = s.astype(np.float64) - d
        q = np.zeros(num.shape, dtype=np.float64)
        np.divide(num, den, out=q, where=den != 0.0)
        result.append(convert(q, dtype))
    return result


def digest(planes):
    h = hashlib.sha256()
    for plane in planes:
        h.update(np.ascontiguousarray(plane).astype(plane.dtype.newbyteorder("<"), copy=False).tobytes())
    return h.hexdigest()


def run_ours(program):
    with tempfile.TemporaryDirectory() as tmp:
        digests_path = os.path.join(tmp, "digests.txt")
        env = dict(os.environ)
        env["CORVANE_NORMALISATION_DIGESTS"] = digests_path
        env["CORVANE_NORMALISATION_PLANES"] = str(PLANES)
        # The median of five repetitions: the first run of a process also pays for the first
        # faults of fresh memory, which later runs reuse (numpy's timed runs reuse it too).
        out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"], env=env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        report = json.loads(out)
        digests = {}
        with open(digests_path, encoding="ascii") as f:
            for line in f:
                name, value = line.split()
                digests[name] = value
    times = {}
    for b in report["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[b["run_name"]] = b["real_time"] * unit
    return times, digests


def find_time(times, fragment):
    for name, t in times.items():
        if fragment in name:
            return t
    raise KeyError(fragment)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    ours, digests = run_ours(program)

    source, reference, dark, ref_dark = make_inputs()
    cube_bytes = PLANES * WIDTH * HEIGHT * 2

    rows = []
    for name, dtype in OUTPUTS:
        # As in the benchmark program: one run first, whose memory the timed runs reuse.
        result = normalise(source, reference, dark, ref_dark, dtype)
        agree = digest(result) == digests.get(name)
        best = None
        for _ in range(2):
            del result
            t0 = time.perf_counter()
            result = normalise(source, reference, dark, ref_dark, dtype)
            t = time.perf_counter() - t0
            best = t if best is None else min(best, t)
        ours_t = find_time(ours, "Normalise/" + name)
        rows.append((name, ours_t, best, agree))
        del result

    stack = np.stack(source)
    target = np.empty_like(stack)
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        np.copyto(target, stack)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    memcpy_ours = find_time(ours, "Memcpy")
    rows.append(("memcpy", memcpy_ours, best, bool(np.array_equal(stack, target))))

    print("Normalisation of a %d-plane %dx%d 16-bit cube (%.0f MB), numpy single thread"
          % (PLANES, WIDTH, HEIGHT, cube_bytes / 1e6))
    print("%-8s %12s %12s %8s %10s %7s" % ("output", "ours (ms)", "numpy (ms)", "ratio", "ours GB/s", "agree"))
    for name, t_ours, t_np, agree in rows:
        print("%-8s %12.1f %12.1f %7.1fx %10.2f %7s"
              % (name, t_ours * 1e3, t_np * 1e3, t_np / t_ours, cube_bytes / t_ours / 1e9, "yes" if agree else "NO"))
    return 0 if all(r[3] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
