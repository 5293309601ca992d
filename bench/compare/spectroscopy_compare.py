#!/usr/bin/python3
"""Times the spectrometer's row wavelengths and the XY spectrometer's point list against numpy.

The benchmark program corvane_bench_spectroscopy maps the 2048 columns of a camera row to
wavelengths with the spectrometer's axis polynomial (centre 632.8 nm on a 1200 l/mm grating,
inclusion 30 degrees, focal length 300 mm, second order 1e-8 nm/um^2, pitch 6.5 um), and places
a multipoint point at 10,000 base positions of a 100 x 100 grid (x offset 1 + 0.01 x + 0.0001 x^2,
y offset -3). Run with CORVANE_SPECTROSCOPY_DUMP set, it writes both results there; this script
computes them with numpy from the same formulas and compares (relative 1e-12).

Times: ours is Google Benchmark's median real time of BM_RowWavelengths/2048 and
BM_PointList/10000 (one thread); numpy's the best of several vectorised runs.

Usage: spectroscopy_compare.py PATH/TO/corvane_bench_spectroscopy
"""

import math
import os
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

ROW = 2048
POINTS = 10000
RUNS = 20


def best_time(function):
    best = float("inf")
    result = None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def row_coefficients():
    s = 1200.0 * 632.8 / (2.0e6 * math.cos(math.radians(30.0)))
    d = math.cos(math.asin(s) + math.radians(30.0)) * 1000.0 / (300.0 * 1200.0)
    second, pitch = 1.0e-8, 6.5
    h = (ROW - 1) * pitch * 0.5
    c0 = 632.8 - d * h + second * h * h
    c1 = (d - 2.0 * second * h) * pitch
    c2 = second * pitch * pitch
    return c0, c1, c2, np.arange(ROW, dtype=np.float64)


def row_wavelengths():
    c0, c1, c2, i = row_coefficients()
    return lambda: c0 + i * (c1 + i * c2)


def row_wavelengths_kept():
    """The same polynomial into arrays kept from run to run (out= for every step)."""
    c0, c1, c2, i = row_coefficients()
    out = np.empty(ROW)

    def run():
        np.multiply(i, c2, out=out)
        np.add(out, c1, out=out)
        np.multiply(i, out, out=out)
        return np.add(out, c0, out=out)
    return run


def point_list_kept():
    k = np.arange(POINTS)
    x = (k % 100) * 2.0 - 100.0
    y = (k // 100) * 2.0 - 100.0
    out = np.empty((POINTS, 2))
    t = np.empty(POINTS)

    def run():
        np.multiply(x, 0.0001, out=t)
        np.add(t, 0.01, out=t)
        np.multiply(x, t, out=t)
        np.add(t, 1.0, out=t)
        np.add(x, t, out=out[:, 0])
        np.subtract(y, 3.0, out=out[:, 1])
        return out
    return run


def point_list():
    k = np.arange(POINTS)
    x = (k % 100) * 2.0 - 100.0
    y = (k // 100) * 2.0 - 100.0
    return lambda: np.stack((x + (1.0 + x * (0.01 + x * 0.0001)), y - 3.0), axis=1)


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        dump = os.path.join(folder, "spectroscopy.bin")
        env = dict(os.environ, CORVANE_SPECTROSCOPY_DUMP=dump)
        out, _ = benchrow.run_program([program, "--benchmark_format=json", "--benchmark_repetitions=5",
                                       "--benchmark_filter=BM_RowWavelengths/2048|BM_PointList/10000"], env=env)
        import json
        ours = benchrow.median_seconds(json.loads(out))
        results = np.fromfile(dump, dtype=np.float64)
    row_ours = results[:ROW]
    points_ours = results[ROW:].reshape(POINTS, 2)

    t_row, row_np = best_time(row_wavelengths())
    t_points, points_np = best_time(point_list())
    benchrow.emit("spectrometer row wavelengths 2048", ours["BM_RowWavelengths/2048"], t_row, "numpy",
                  bool(np.allclose(row_ours, row_np, rtol=1e-12, atol=0.0)), ROW * 8, threads=1)
    benchrow.emit("XY spectrometer point list 10000", ours["BM_PointList/10000"], t_points, "numpy",
                  bool(np.allclose(points_ours, points_np, rtol=1e-12, atol=1e-12)), POINTS * 32, threads=1)
    t_row, row_np = best_time(row_wavelengths_kept())
    t_points, points_np = best_time(point_list_kept())
    benchrow.emit("spectrometer row wavelengths 2048", ours["BM_RowWavelengths/2048"], t_row, "numpy kept",
                  bool(np.allclose(row_ours, row_np, rtol=1e-12, atol=0.0)), ROW * 8, threads=1)
    benchrow.emit("XY spectrometer point list 10000", ours["BM_PointList/10000"], t_points, "numpy kept",
                  bool(np.allclose(points_ours, points_np, rtol=1e-12, atol=1e-12)), POINTS * 32, threads=1)


if __name__ == "__main__":
    main()
