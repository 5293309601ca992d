#!/usr/bin/python3
"""Times the flat-field computation against a plain vectorised numpy version (single thread).

The benchmark program corvane_bench_flatfield and this script build the same cube from one
integer formula: FRAMES frames of 2048 x 2048 unsigned 16-bit pixels, the first half at a low
level, the second at a high one, with a per-pixel response, noise from an integer hash and a
few dead and hot pixels. Both compute, per pixel over the frames (level x = 0 or 1):

    the line through the values against x (slope and intercept) and its correlation,
    gain = median slope / slope, offset = median intercept - intercept * gain,
    the bad pixels (gain, offset or correlation beyond thresholds 3, 3 and 0.5) and their
    scores.

numpy times exactly that (the sums over frames are exact in double, so the maps are bit for
bit the program's); the program's run also finds a replacement for every bad pixel, which
numpy does not do (a sequential search with no vectorised form), so the comparison favours
numpy. "agree" compares the SHA-256 of the five maps and the bad-pixel count.

Usage: flatfield_compare.py PATH/TO/corvane_bench_flatfield
"""

import hashlib
import os
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

FRAMES = int(os.environ.get("CORVANE_FLATFIELD_FRAMES", "50"))
WIDTH = 2048
HEIGHT = 2048
GAIN_T, OFFSET_T, NOISE_T = 3.0, 3.0, 0.5


def make_frames():
    k = np.arange(WIDTH * HEIGHT, dtype=np.uint32)
    response = np.uint32(900) + ((k * np.uint32(40503)) >> np.uint32(22))
    frames = np.empty((FRAMES, k.size), np.uint16)
    for f in range(FRAMES):
        h = (k * np.uint32(2654435761)) ^ np.uint32((f * 40503) & 0xFFFFFFFF)
        v = (response * np.uint32(6) if f >= FRAMES // 2 else response) + (h >> np.uint32(26))
        v[k % 50021 == 0] = 20
        v[k % 70001 == 0] = 60000
        frames[f] = v.astype(np.uint16)
    return frames


def median(values):
    """Element of rank n // 2 (NaN ranked last, as numpy does)."""
    return float(np.partition(values, values.size // 2)[values.size // 2])


def levels(n):
    x = (np.arange(n) >= n // 2).astype(np.float64)
    sum_x = float(x.sum())
    return x, sum_x, float((x * x).sum()) - sum_x * sum_x / n


def flat_field(frames):
    n = frames.shape[0]
    x = levels(n)[0]
    sv = np.zeros(frames.shape[1])
    sv2 = np.zeros(frames.shape[1])
    sxv = np.zeros(frames.shape[1])
    for i in range(n):
        v = frames[i].astype(np.float64)
        sv += v
        sv2 += v * v
        if x[i] != 0.0:
            sxv += v * x[i]
    return maps(n, sv, sv2, sxv)


BLOCK = 1 << 14  # pixels per block of the kept form: its sums and scratch stay in the caches


class KeptFlatField:
    """The same sums into arrays made once and kept from one run to the next (numpy keeping
    its memory, as the program's allocator keeps freed planes): no fresh pages per run for
    the per-frame work, and the frames summed a block of pixels at a time, so that the block's
    sums stay in the caches while every frame passes. Every operation is the one above, in the
    same order for each pixel, so the sums are the same."""

    def __init__(self, pixels):
        self.sv, self.sv2, self.sxv = (np.empty(pixels) for _ in range(3))
        self.v = np.empty(BLOCK)

    def run(self, frames):
        n, pixels = frames.shape
        x = levels(n)[0]
        for b in range(0, pixels, BLOCK):
            e = min(pixels, b + BLOCK)
            sv, sv2, sxv, v = self.sv[b:e], self.sv2[b:e], self.sxv[b:e], self.v[:e - b]
            for a in (sv, sv2, sxv):
                a.fill(0.0)
            for i in range(n):
                np.copyto(v, frames[i, b:e])
                np.add(sv, v, out=sv)
                np.add(sv2, np.multiply(v, v, out=v), out=sv2)
                if x[i] != 0.0:
                    np.copyto(v, frames[i, b:e])
                    np.add(sxv, np.multiply(v, x[i], out=v), out=sxv)
        return maps(n, self.sv, self.sv2, self.sxv)


def maps(n, sv, sv2, sxv):
    _, sum_x, bx = levels(n)
    covariance = sxv - sum_x * sv / n
    slope = (covariance / bx).astype(np.float32)
    intercept = ((sv - slope.astype(np.float64) * sum_x) / n).astype(np.float32)
    d = (sv2 - sv * sv / n) * bx
    with np.errstate(divide="ignore", invalid="ignore"):
        corr = np.where(d == 0.0, 0.0, covariance / np.sqrt(d))
        median_slope = median(slope)
        median_intercept = median(intercept)
        m = median(corr)
        gain = (median_slope / slope.astype(np.float64)).astype(np.float32)
        offset = (median_intercept - intercept.astype(np.float64) * gain.astype(np.float64)).astype(np.float32)
        stat_b = median(np.abs(gain.astype(np.float64) - 1.0).astype(np.float32))
        stat_a = median(np.abs(offset))
        noise_limit = (1.0 - m) * (m - NOISE_T)
        gain_tol = GAIN_T * stat_b
        offset_tol = OFFSET_T * stat_a
        g = gain.astype(np.float64)
        o = offset.astype(np.float64)
        bad = (g < 1.0 - gain_tol) | (g > 1.0 + gain_tol) | (np.abs(o) > offset_tol) | (corr < noise_limit)
        zero = np.float32(0)
        gain_score = np.where(bad, (np.abs(1.0 - g) / gain_tol).astype(np.float32), zero)
        noise_score = np.where(bad, (corr / noise_limit).astype(np.float32), zero)
        offset_score = np.where(bad, (np.abs(o) / offset_tol).astype(np.float32), zero)
    return gain, offset, gain_score, noise_score, offset_score, int(bad.sum())


def sha(a):
    return hashlib.sha256(np.ascontiguousarray(a).astype("<f4").tobytes()).hexdigest()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "digests.txt")
        env = dict(os.environ, CORVANE_FLATFIELD_DIGESTS=path, CORVANE_FLATFIELD_FRAMES=str(FRAMES))
        benches, peak = benchrow.run_benchmark(sys.argv[1], ["--benchmark_filter=FullRun"], env)
        with open(path, encoding="ascii") as f:
            ours_digests = dict(line.split() for line in f)
    ours = [benchrow.seconds(b) for b in benches if "FullRun" in b["name"]][0]
    moved = [b["bytes_per_second"] for b in benches if "FullRun" in b["name"]][0] * ours
    frames = make_frames()
    benchrow.emit_peak(sys.argv[1], peak, frames.nbytes + WIDTH * HEIGHT * (5 * 4 + 8 + 4))

    names = ("gain", "offset", "gain_score", "linearity_score", "offset_score")
    kept = KeptFlatField(frames.shape[1])
    all_agree = True
    for label, function in (("fresh", flat_field), ("kept", kept.run)):
        result = function(frames)
        theirs = float("inf")
        for _ in range(2):
            start = time.perf_counter()
            function(frames)
            theirs = min(theirs, time.perf_counter() - start)
        agree = all(sha(a) == ours_digests.get(name) for name, a in zip(names, result[:5]))
        agree = agree and str(result[5]) == ours_digests.get("bad")
        all_agree = all_agree and agree
        print(f"Flat field of {FRAMES} frames of {WIDTH} x {HEIGHT}: ours {ours * 1e3:.0f} ms, "
              f"numpy ({label} memory) {theirs * 1e3:.0f} ms, ratio {theirs / ours:.2f}, "
              f"agree {'yes' if agree else 'NO'}")
        benchrow.emit(f"flat field {FRAMES}x2048^2 u16", ours, theirs,
                      "numpy 1 thread" + (" kept" if label == "kept" else ""), agree, moved)
    return 0 if all_agree else 1


if __name__ == "__main__":
    sys.exit(main())
