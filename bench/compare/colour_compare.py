#!/usr/bin/python3
"""Times the intensity-to-colour conversion against a numpy lookup table (single thread).

The benchmark program corvane_bench_colour and this script build the same 2048 x 2048
unsigned 16-bit image from one integer formula, pixel k = ((k * 2654435761) mod 2^32) >> 16,
and convert it to 32-bit 0xAARRGGBB pixels:

    absolute_gray   Gray table, bounds 1000 .. 60000
    absolute_jet    Jet table, bounds 1000 .. 60000
    relative_gray   Gray table, bounds keeping 99 % of the values (evenly spread samples,
                    two rank selections)

The 65536-entry lookup table follows the converter's rule: factor = (n - 1) / (U - L)
rounded to single precision; v <= L gives entry 0, v > U entry n - 1, otherwise entry
trunc((v - L) * factor). The benchmark program writes the bounds and a SHA-256 digest of
each picture; numpy's pictures are hashed the same way, so "agree" means equal bounds and
bit-for-bit equal pictures.

Usage: colour_compare.py PATH/TO/corvane_bench_colour
"""

import hashlib
import json
import math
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

WIDTH = 2048
HEIGHT = 2048
SAMPLE_LIMIT = 1000000
TAKE_BLOCK = 1 << 14  # pixels per block of the kept lookup: index and picture blocks stay in the caches


def make_image():
    k = np.arange(WIDTH * HEIGHT, dtype=np.uint64)
    return (((k * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)) >> np.uint64(16)).astype(np.uint16)


def rgb(r, g, b):
    return (np.uint32(0xFF000000) | (np.asarray(r, np.uint32) << 16) | (np.asarray(g, np.uint32) << 8)
            | np.asarray(b, np.uint32)).astype(np.uint32)


def gray_table():
    i = np.arange(256, dtype=np.uint32)
    return rgb(i, i, i)


def jet_table():
    i = np.arange(1024, dtype=np.int64)
    r = np.select([i < 384, i < 640, i < 896], [0, i - 384, 255], 1151 - i)
    g = np.select([i < 128, i < 384, i < 640, i < 896], [0, i - 128, 255, 895 - i], 0)
    b = np.select([i < 128, i < 384, i < 640], [i + 127, 255, 639 - i], 0)
    return rgb(r, g, b)


def lookup_table(colours, lower, upper):
    h = len(colours) - 1
    v = np.arange(65536, dtype=np.int64)
    if lower == upper:
        return np.full(65536, colours[h // 2], dtype=np.uint32)
    factor = float(np.float32(h / (float(upper) - float(lower))))
    index = np.trunc((v - lower).astype(np.float64) * factor)
    index = np.clip(index, 0, h).astype(np.int64)
    index[v <= lower] = 0
    index[v > upper] = h
    return colours[index]


def relative_bounds(values, fraction):
    count = values.size
    m = min(SAMPLE_LIMIT, count)
    m = min(m, math.trunc(100.0 / (1.0 - fraction) + 0.5))
    step = (count - 1) / (m - 1)
    at = np.trunc(np.arange(m, dtype=np.float64) * step).astype(np.int64)
    samples = values[np.minimum(at, count - 1)]
    g = math.trunc((m - 1) * ((1.0 - fraction) * 0.5))
    part = np.partition(samples, [g, m - g - 1])
    return int(part[g]), int(part[m - g - 1])


def convert(image, case):
    if case == "absolute_gray":
        lower, upper, colours = 1000, 60000, gray_table()
    elif case == "absolute_jet":
        lower, upper, colours = 1000, 60000, jet_table()
    else:
        lower, upper = relative_bounds(image, 0.99)
        colours = gray_table()
    table = lookup_table(colours, lower, upper)
    return lower, upper, table[image]


def digest(picture):
    return hashlib.sha256(picture.astype("<u4").tobytes()).hexdigest()


def run_ours(program):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "digests.txt")
        env = dict(os.environ)
        env["CORVANE_COLOUR_DIGESTS"] = path
        out, _ = benchrow.run_program([program, "--benchmark_format=json"], env=env)
        # Each case alone against what it holds: the 16-bit image and the 32-bit picture.
        for index, case in enumerate(("absolute gray", "absolute jet", "relative gray")):
            benchrow.measure_peak(program, f"BM_Colour/{index}/0", WIDTH * HEIGHT * 6, f"{case}, all cores")
        report = json.loads(out)
        results = {}
        with open(path, encoding="ascii") as f:
            for line in f:
                name, lower, upper, value = line.split()
                results[name] = (int(lower), int(upper), value)
    times = {}
    for b in report["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        times[b["label"]] = b["real_time"] * unit
    return times, results


def best_time(function, repeats=10):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    ours, results = run_ours(sys.argv[1])
    image = make_image()
    print(f"{'case':<24}{'ours (ms)':>12}{'numpy (ms)':>12}{'ratio':>9}  agree")
    all_agree = True
    pixels = WIDTH * HEIGHT
    # The picture numpy keeps from run to run (np.take into it: no fresh pages per run), filled
    # in blocks through a kept index block. np.take over the whole image would first widen all
    # its pixels into a fresh 32 MB index array and, with out= and the default mode, write
    # through a buffer: three times slower than table[image], not a peer that keeps its memory.
    kept = np.empty(pixels, np.uint32)
    index = np.empty(TAKE_BLOCK, np.intp)

    def take_kept(table):
        for b in range(0, pixels, TAKE_BLOCK):
            e = min(b + TAKE_BLOCK, pixels)
            i = index[:e - b]
            i[...] = image[b:e]
            # Every 16-bit value indexes the 65536-entry table: "clip" never clips, it only
            # spares the buffered write.
            np.take(table, i, out=kept[b:e], mode="clip")
        return kept

    def convert_kept(case):
        lower, upper = (1000, 60000) if case.startswith("absolute") else relative_bounds(image, 0.99)
        colours = jet_table() if case == "absolute_jet" else gray_table()
        return take_kept(lookup_table(colours, lower, upper))

    for case in ("absolute_gray", "absolute_jet", "relative_gray"):
        lower, upper, picture = convert(image, case)
        if case.startswith("absolute"):
            # The bounds are fixed: the table is built once, as the converter keeps its own;
            # only the lookup is timed.
            table = lookup_table(gray_table() if case.endswith("gray") else jet_table(), lower, upper)
            theirs = best_time(lambda: table[image])
            theirs_kept = best_time(lambda: take_kept(table))
        else:
            theirs = best_time(lambda: convert(image, case))
            theirs_kept = best_time(lambda: convert_kept(case))
        agree_kept = digest(convert_kept(case)) == digest(picture)
        our_lower, our_upper, our_digest = results[case]
        agree = (our_lower, our_upper) == (lower, upper) and our_digest == digest(picture)
        all_agree &= agree
        for label, threads in ((case, 1), (case + "/threads", 0)):
            if label not in ours:
                continue
            ratio = theirs / ours[label]
            print(f"{label:<24}{ours[label] * 1e3:>12.2f}{theirs * 1e3:>12.2f}{ratio:>9.2f}  {'yes' if agree else 'NO'}")
            kernel = f"colour {case.replace('_', ' ')}, " + ("1 thread" if threads == 1 else "all cores")
            # Read: the 16-bit image; written: the 32-bit picture.
            benchrow.emit(kernel, ours[label], theirs, "numpy 1 thread", agree, pixels * 6, threads)
            benchrow.emit(kernel, ours[label], theirs_kept, "numpy 1 thread kept", agree and agree_kept,
                          pixels * 6, threads)
    print("ratio = numpy time / our time (above 1: ours is faster)")
    return 0 if all_agree else 1


if __name__ == "__main__":
    sys.exit(main())
