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

numpy runs carefully: the result cube and the working arrays are allocated once and reused,
and every plane is computed in blocks that stay in cache (no temporary the size of a plane).

Usage: normalisation_compare.py PATH/TO/corvane_bench_normalisation
"""

import json
import os
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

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


BLOCK = 16384  # pixels per block: the working arrays (about 0.5 MB) stay in cache


class CarefulNormaliser:
    """The normalisation in numpy, preallocated and blocked."""

    def __init__(self, dark, ref_dark, dtype):
        # The darks are widened once per cube, as the program does.
        self.d = dark.astype(np.float64)
        self.e = ref_dark.astype(np.float64)
        self.dtype = dtype
        self.num = np.empty(BLOCK, np.float64)
        self.den = np.empty(BLOCK, np.float64)
        self.zero = np.empty(BLOCK, np.bool_)
        self.wide = np.empty(BLOCK, np.int32)
        self.out = np.empty((PLANES, WIDTH * HEIGHT), dtype)

    def run(self, source, reference):
        for p, (s, r) in enumerate(zip(source, reference)):
            out = self.out[p]
            for b in range(0, s.size, BLOCK):
                e = min(s.size, b + BLOCK)
                n = e - b
                num, den, zero = self.num[:n], self.den[:n], self.zero[:n]
                np.subtract(s[b:e], self.d[b:e], out=num)
                np.subtract(r[b:e], self.e[b:e], out=den)
                np.equal(den, 0.0, out=zero)
                np.divide(num, den, out=num, where=~zero)
                num[zero] = 0.0
                if self.dtype == np.uint16:
                    # truncation toward zero (values stay within 32 bits here), then the low 16 bits
                    np.copyto(self.wide[:n], num, casting="unsafe")
                    np.copyto(out[b:e], self.wide[:n], casting="unsafe")
                else:
                    np.copyto(out[b:e], num, casting="unsafe")
        return self.out


digest = benchrow.planes_digest


def run_ours(program):
    with tempfile.TemporaryDirectory() as tmp:
        digests_path = os.path.join(tmp, "digests.txt")
        env = dict(os.environ)
        env["CORVANE_NORMALISATION_DIGESTS"] = digests_path
        env["CORVANE_NORMALISATION_PLANES"] = str(PLANES)
        # The best of five repetitions, for the normalisation and for the all-core copy it is
        # measured against alike (the same buffer sizes, in the same minutes): on a shared
        # machine the slower runs measure the other programs. The first run of a process also
        # pays for the first faults of fresh memory, which later runs reuse (numpy's timed runs
        # reuse it too).
        out, _ = benchrow.run_program([program, "--benchmark_format=json", "--benchmark_repetitions=5"], env=env)
        # The peak of the normalisations alone (the copies' own buffers left out), against the
        # data held at most: the two input cubes, the two darks and a double result.
        pixels = PLANES * WIDTH * HEIGHT
        benchrow.measure_peak(program, "Normalise", pixels * (2 + 2 + 8) + 2 * WIDTH * HEIGHT * 2,
                              "normalisations", dict(os.environ, CORVANE_NORMALISATION_PLANES=str(PLANES)))
        report = json.loads(out)
        digests = benchrow.read_digests(digests_path)
    best = {}
    for b in report["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            best[b["run_name"]] = min(best.get(b["run_name"], float("inf")), benchrow.seconds(b))
    return best, digests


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
    pixels = PLANES * WIDTH * HEIGHT
    cube_bytes = pixels * 2

    rows = []
    for name, dtype in OUTPUTS:
        careful = CarefulNormaliser(dark, ref_dark, dtype)
        # One run first (the result cube is then in memory), then the best of two.
        agree = digest(careful.run(source, reference)) == digests.get(name)
        best = None
        for _ in range(2):
            t0 = time.perf_counter()
            careful.run(source, reference)
            t = time.perf_counter() - t0
            best = t if best is None else min(best, t)
        ours_t = find_time(ours, "Normalise/" + name)
        # Read: the cube and the reference cube (16 bits each), the two darks once; written: the result.
        moved = 2 * cube_bytes + 2 * WIDTH * HEIGHT * 2 + pixels * np.dtype(dtype).itemsize
        rows.append((name, ours_t, best, agree, moved))
        del careful

    # The all-core copy of as many bytes as the normalisation reads, read plus written.
    copy_rate = 4 * cube_bytes / find_time(ours, "MemcpyAllCores")
    print("Normalisation of a %d-plane %dx%d 16-bit cube (%.0f MB), careful numpy on one thread, load %.2f"
          % (PLANES, WIDTH, HEIGHT, cube_bytes / 1e6, os.getloadavg()[0]))
    print("all-core copy of %.0f MB: %.1f GB/s (best of 5)" % (2 * cube_bytes / 1e6, copy_rate / 1e9))
    print("%-8s %12s %12s %8s %10s %8s %7s"
          % ("output", "ours (ms)", "numpy (ms)", "ratio", "ours GB/s", "of copy", "agree"))
    for name, t_ours, t_np, agree, moved in rows:
        print("%-8s %12.1f %12.1f %7.1fx %10.2f %7.0f%% %7s"
              % (name, t_ours * 1e3, t_np * 1e3, t_np / t_ours, moved / t_ours / 1e9,
                 100 * moved / t_ours / copy_rate, "yes" if agree else "NO"))
        # Measured in the table against the group's copy at its best thread count.
        benchrow.emit("normalise u16 -> " + name, t_ours, t_np, "numpy 1 thread kept", agree, moved, 0)
    return 0 if all(r[3] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
