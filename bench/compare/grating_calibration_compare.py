#!/usr/bin/python3
"""Times the heaviest step of the automatic grating calibration against numpy (single thread).

The benchmark program corvane_bench_grating_calibration calibrates a transmission grating from
a synthetic line-lamp cube of PLANES planes of 1024 x 1024 16-bit pixels. Its heaviest step is
the central wavelength of every plane: the centre-row profile of each column (sum of the
sorted values 15 to 45 of the 60 central rows), the removal of its lower envelope, the lamp's
theoretical spectrum against the motor angle on a 0.001 degree grid, and the search of the
angle offset (4000 shifts) that correlates them best. This script:

- rebuilds the same cube from the same formulas and runs that step in numpy on a few planes,
  comparing its offsets with those the program wrote (agree: every offset equal);
- runs the shift search alone, on the inputs BM_ShiftSearch builds from integer formulas
  (Lorentzian lines, columns every 3.7 grid steps, a profile seen 137 steps away), comparing
  the best shift.

"ours" per plane for the whole step is the all-core run over the cube divided by its planes
(the program spreads the planes over the cores) and, in a second row, the one-thread run.

Usage: grating_calibration_compare.py PATH/TO/corvane_bench_grating_calibration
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

PLANES = int(os.environ.get("CORVANE_GRATCAL_PLANES", "100"))
SIDE = 1024
PIXEL_NM = 6500.0
FOCAL_UM = 50000.0
FWHM = 0.5
PERIOD = 500.0
RAYS = [(404.7, 0.6), (420.0, 1.0), (435.8, 0.8), (447.1, 0.4), (468.0, 1.0), (479.9, 0.5), (492.2, 0.7)]
DEG = 57.29577951308232
RAD = 0.017453292519943295
SHIFTS = 2000
NUMPY_PLANES = (20, 50, 80)


def model(angle, factor, offset):
    """The transmission grating's wavelength (Left beam, no stage offset)."""
    return np.sin((180.0 - angle - offset) * RAD) * factor * 2.0 * PERIOD


def plane_angle(p):
    return 148.5 + 10.0 * p / PLANES


def plane(p):
    j = np.arange(SIDE, dtype=np.float64)
    u = (j - (SIDE - 1) * 0.5) * PIXEL_NM / 50000000.0
    lam = model(plane_angle(p) - np.arctan(u) * DEG, 0.998, -0.4)
    sigma = 0.5 * 0.998 / 2.23548
    row = np.full(SIDE, 200.0)
    for w, h in RAYS:
        row += 3000.0 * h * np.exp(-(w - lam) * (w - lam) / (2.0 * sigma * sigma))
    k = np.arange(SIDE * SIDE, dtype=np.uint64)
    noise = ((k * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)) >> np.uint64(28)
    return (np.tile(row, SIDE) + noise).astype(np.uint16).reshape(SIDE, SIDE)


def remove_baseline(a):
    n = a.size
    w = n // 10
    e = a + 1.0
    e[:max(w, 1)] = a[:max(w, 1)].min()
    if w > 1:
        e[n - w:] = a[n - w:].min()
    else:
        e[n - 1] = a[n - 1]
    m = np.arange(1, w + 1, dtype=np.float64)
    f = np.arange(1, w + 1, dtype=np.float64)
    lower = m[None, :] <= f[:, None]                     # chord f reaches positions m <= f
    for i in range(1, n - w - 1):
        ai = a[i]
        drawn = np.full(w, ai < e[i]) | (e[i + 1:i + w + 1] > a[i + 1:i + w + 1])
        d = a[i + 1:i + w + 1] - ai
        chords = ai + (m[None, :] * d[:, None]) / f[:, None]
        chords[~(lower & drawn[:, None])] = np.inf
        np.minimum(e[i + 1:i + w + 1], chords.min(axis=0), out=e[i + 1:i + w + 1])
    return a - e


def shift_search(centred, grid, spectrum, energy):
    s = np.arange(-SHIFTS, SHIFTS)
    taken = spectrum[grid[:, None] + s[None, :]]
    num = centred @ taken
    den = np.einsum("ij,ij->j", taken, taken)
    with np.errstate(invalid="ignore", divide="ignore"):
        score = num / np.sqrt(den * energy)
    return int(s[np.nanargmax(score)])


def central_offset(image, angle):
    """One plane's central offset, as the calibration's central-wavelength step computes it."""
    height, width = image.shape
    j = np.arange(width, dtype=np.float64)
    alpha = angle + (-np.arctan((j - (width - 1) * 0.5) * PIXEL_NM / (FOCAL_UM * 1000.0)) * DEG)
    r0 = (height - 60) // 2
    rows = np.sort(image[r0:r0 + 60].astype(np.int64), axis=0)
    profile = rows[15:46].sum(axis=0).astype(np.float64)
    baseline = remove_baseline(profile)
    centred = baseline - sum(baseline.tolist()) / width
    energy = float(np.dot(centred, centred))
    lo = alpha.min() - 2.1
    hi = alpha.max() + 2.1
    samples = int((hi - lo) * 1000 + 0.5)
    x = np.arange(samples) / 1000.0 + lo
    lam = model(x, 1.0, 0.0)
    sigma = FWHM / 2.23548
    k = -1.0 / (2.0 * sigma * sigma)
    spectrum = np.zeros(samples)
    for w, h in RAYS:
        u = (w - lam) ** 2 * k
        spectrum += np.where(u > -10.0, h * np.exp(np.maximum(u, -10.0)), 0.0)
    grid = ((alpha - lo) * 1000.0 + 0.5).astype(np.int64)
    return shift_search(centred, grid, spectrum, energy) / 1000.0


def shift_inputs():
    """BM_ShiftSearch's inputs, from the same integer formulas."""
    j = np.arange(SIDE)
    grid = 2100 + (j * 37) // 10
    samples = int(grid[-1]) + 2100
    k = np.arange(samples, dtype=np.float64)
    spectrum = np.zeros(samples)
    for line in range(9):
        d = (k - (2300 + 617 * line)) / 25.0
        spectrum = spectrum + (1 + (line * 7) % 5) / (1.0 + d * d)
    raw = spectrum[grid + 137]
    centred = raw - sum(raw.tolist()) / SIDE
    energy = 0.0
    for c in centred.tolist():
        energy += c * c
    return centred, grid, spectrum, energy


def run_ours(program):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "offsets.txt")
        env = dict(os.environ, CORVANE_GRATCAL_OFFSETS=path, CORVANE_GRATCAL_PLANES=str(PLANES))
        report, _ = benchrow.run_benchmark(program, ["--benchmark_filter=BM_CentralWavelength|BM_ShiftSearch"],
                                           env=env)
        offsets = {}
        with open(path, encoding="ascii") as f:
            for line in f:
                index, value = line.split()
                offsets[int(index)] = float(value)
    times = {b["run_name"]: (benchrow.seconds(b), b) for b in report}
    return times, offsets


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    times, offsets = run_ours(sys.argv[1])
    central_all, bench_all = times["BM_CentralWavelength/0/iterations:3/real_time"]
    central_one, _ = times["BM_CentralWavelength/1/iterations:3/real_time"]
    planes = int(bench_all["planes"])
    search, bench_search = times["BM_ShiftSearch/1/real_time"]

    spent = 0.0
    agree = True
    for p in NUMPY_PLANES:
        image = plane(p)
        t0 = time.perf_counter()
        offset = central_offset(image, plane_angle(p))
        spent += time.perf_counter() - t0
        agree = agree and p in offsets and offsets[p] == offset
    theirs_plane = spent / len(NUMPY_PLANES)

    centred, grid, spectrum, energy = shift_inputs()
    best = None
    for _ in range(3):
        t0 = time.perf_counter()
        shift = shift_search(centred, grid, spectrum, energy)
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    search_agree = shift == int(bench_search["best_shift"])

    plane_bytes = SIDE * 60 * 2
    rows = [
        ("central wavelength, per plane (all cores)", central_all / planes, theirs_plane, agree, plane_bytes, 0),
        ("central wavelength, per plane (1 thread)", central_one / planes, theirs_plane, agree, plane_bytes, 1),
        ("shift search, one plane (1 thread)", search, best, search_agree, SIDE * 2 * 2 * SHIFTS * 8, 1),
    ]
    print("Central-wavelength step of the grating calibration, %d planes of %dx%d, numpy single thread"
          % (PLANES, SIDE, SIDE))
    print("%-44s %10s %11s %8s %6s" % ("kernel", "ours (ms)", "numpy (ms)", "ratio", "agree"))
    for name, ours, theirs, same, nbytes, threads in rows:
        print("%-44s %10.3f %11.3f %7.1fx %6s" % (name, ours * 1e3, theirs * 1e3, theirs / ours,
                                                   "yes" if same else "NO"))
        benchrow.emit(name, ours, theirs, "numpy", bool(same), nbytes, threads)
    return 0 if all(r[3] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
