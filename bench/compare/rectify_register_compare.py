#!/usr/bin/python3
"""Times the spectral rectification and the registration of a cube against numpy, scipy and
OpenCV.

The benchmark program corvane_bench_rectify_register and this script build the same cube:
PLANES (100) planes of 1024 x 1024 unsigned 16-bit pixels, plane p pixel k
((k * 2654435761 + 97 p) mod 2^32) >> 18, taken through a reflexion grating at 500 + p nm
(see the program's source for the grating and detector).

Rectification, single thread:
  numpy   the program's own resampling written out: each plane's wavelength map (the same
          formula, same operation order), then for every pixel each grid wavelength between
          two planes' maps from the cubic through the four planes around them.
  scipy   scipy.ndimage.map_coordinates, order 1, over the cube, each grid plane sampled at
          the fractional plane index its wavelength has at every pixel (from plane 0's map,
          the planes being 1 nm apart): a linear resampling, faster than the cubic; its
          result is not compared, the numpy one is.
Registration (translations in 32nds of a pixel, outside the plane the mean of plane 0):
  scipy   scipy.ndimage.shift(plane, (ty, tx), order=1, mode="constant", cval=fill), single
          thread, 16-bit output.
  OpenCV  cv2.warpAffine, INTER_LINEAR, BORDER_CONSTANT with the fill, 16-bit output, at
          OpenCV's default thread count.

Times are the best of a few runs, ours as theirs. Agreement, on planes 0, 37 and the last that the program writes: the double results equal
numpy's and scipy's computed in double (to 1e-9); the 16-bit results equal those converted by
the program's rule (truncation toward zero, low 16 bits; rectification: negatives 0). OpenCV
rounds to nearest and mixes the fill into the edge pixels: its 16-bit result agrees when it
is within 1 of ours away from a 4-pixel border.

Usage: rectify_register_compare.py PATH/TO/corvane_bench_rectify_register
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
import scipy.ndimage as ndi  # noqa: E402

try:
    import cv2  # noqa: E402
except ImportError:  # the table then has no OpenCV rows
    cv2 = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

PLANES = int(os.environ.get("CORVANE_RECTREG_PLANES", "100"))
WIDTH = 1024
HEIGHT = 1024
MASK = np.uint64(0xFFFFFFFF)
DEGREES = 57.29577951308232
BORDER = 4


def cube():
    k = np.arange(WIDTH * HEIGHT, dtype=np.uint64)
    return np.stack([(((k * np.uint64(2654435761) + np.uint64(p * 97)) & MASK) >> np.uint64(18))
                     .astype(np.uint16).reshape(HEIGHT, WIDTH) for p in range(PLANES)])


def plane_wavelength(p):
    return 500.0 + p


def wavelength_map(p):
    """The program's reflexion map of plane p: Bragg {400, 2}, 6.5 um pixels, 50 mm focal
    length, slope 0.05, no curve, binning 1, detector 1024 x 1024 from (0, 0)."""
    lam = plane_wavelength(p)
    angle = 180.0 - (lam - 400.0) / 2.0
    theta = np.fmod(180.0 - angle - 0.0 - 0.0, 360.0)
    theta = theta - 360.0 if theta > 180.0 else (theta + 360.0 if theta <= -180.0 else theta)
    k = 6500.0 / (50000.0 * 1000.0)
    xs = ((0.0 + np.arange(WIDTH) * 1.0) + 1.0 * 0.5) - WIDTH * 0.5
    ys = ((0.0 + np.arange(HEIGHT) * 1.0) + 1.0 * 0.5) - HEIGHT * 0.5
    along = xs[None, :]
    cross = ys[:, None]
    u = k * (along - cross * 0.05)
    x = DEGREES * u * (1.0 - u * u / 3.0) + theta
    return 2.0 * x + 400.0


def grid():
    return np.array([plane_wavelength(0) + j for j in range(PLANES)], dtype=np.float64)


def rectify_numpy(source, dst):
    """The program's resampling written out (see the module's text)."""
    n = source.shape[0]
    wl = grid()
    out = np.zeros((len(wl), HEIGHT * WIDTH), dtype=np.float64)
    flat = source.reshape(n, -1)
    pixels = np.arange(HEIGHT * WIDTH)
    previous = wavelength_map(0).reshape(-1)
    for k in range(1, n):
        current = wavelength_map(k).reshape(-1)
        last = k == n - 1
        start = np.searchsorted(wl, previous, side="left")
        stop = np.searchsorted(wl, current, side="right" if last else "left")
        live = (current > previous) & (stop > start)
        va = flat[max(k - 2, 0)].astype(np.float64)
        vb = flat[k - 1].astype(np.float64)
        vc = flat[k].astype(np.float64)
        vd = flat[min(k + 1, n - 1)].astype(np.float64)
        c1 = vc - va * 0.3333333333333333 - vb * 0.5 - vd * 0.16666666666666666
        c2 = va * 0.5 - vb + vc * 0.5
        c3 = -va * 0.16666666666666666 + vb * 0.5 - vc * 0.5 + vd * 0.16666666666666666
        span = current - previous
        m = 0
        while True:
            j = start + m
            take = live & (j < stop)
            if not take.any():
                break
            p = pixels[take]
            jj = j[take]
            t = (wl[jj] - previous[p]) / span[p]
            out[jj, p] = vb[p] + t * (c1[p] + t * (c2[p] + t * c3[p]))
            m += 1
        previous = current
    out = out.reshape(len(wl), HEIGHT, WIDTH)
    return convert_rectified(out) if dst == np.uint16 else out


def convert_rectified(values):
    """Rectification's 16-bit rule: negatives 0, else truncated to 32 bits, low 16 bits."""
    t = np.trunc(values)
    ok = np.isfinite(t) & (t >= -2147483648.0) & (t <= 2147483647.0)
    low = np.where(ok, t, -2147483648.0).astype(np.int64).astype(np.int32).astype(np.uint16)
    return np.where(values < 0.0, np.uint16(0), low)


def convert_u16(values):
    t = np.trunc(values)
    ok = np.isfinite(t) & (t >= -2147483648.0) & (t <= 2147483647.0)
    return np.where(ok, t, -2147483648.0).astype(np.int64).astype(np.int32).astype(np.uint16)


def rectify_scipy(source, out=None, coordinates=None):
    """Linear resampling along the planes with map_coordinates; given out (and coordinates, as
    made by rectify_coordinates), into those arrays kept from run to run."""
    if coordinates is None:
        coordinates = rectify_coordinates()
    offset, rows, cols, index = coordinates
    if out is None:
        out = np.empty((PLANES, HEIGHT, WIDTH), dtype=np.uint16)
    for j, w in enumerate(grid()):
        np.subtract(w - plane_wavelength(0), offset, out=index)
        ndi.map_coordinates(source, [index[None], rows[None], cols[None]], output=out[j:j + 1], order=1,
                            mode="constant", cval=0.0, prefilter=False)
    return out


def rectify_coordinates():
    offset = (wavelength_map(0) - plane_wavelength(0))
    rows, cols = np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)
    return offset, rows, cols, np.empty((HEIGHT, WIDTH), np.float64)


def translations(n):
    return [((p % 7) * 13.0 / 32.0 - 1.25, 0.75 - (p % 5) * 11.0 / 32.0) for p in range(n)]


def register_scipy(source, fill, output, out=None):
    if out is None:
        out = np.empty(source.shape, dtype=output)
    for p, (tx, ty) in enumerate(translations(source.shape[0])):
        ndi.shift(source[p], (ty, tx), output=out[p], order=1, mode="constant", cval=fill, prefilter=False)
    return out


def register_cv2(source, fill, out=None):
    if out is None:
        out = np.empty_like(source)
    for p, (tx, ty) in enumerate(translations(source.shape[0])):
        m = np.array([[1.0, 0.0, tx], [0.0, 1.0, ty]])
        cv2.warpAffine(source[p], m, (WIDTH, HEIGHT), dst=out[p], flags=cv2.INTER_LINEAR,
                       borderMode=cv2.BORDER_CONSTANT, borderValue=fill)
    return out


def best_time(function, runs):
    best, result = None, None
    for _ in range(runs):
        t0 = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def dumped(folder, name, dtype):
    return np.fromfile(os.path.join(folder, name), dtype=dtype).reshape(3, HEIGHT, WIDTH)


def sample(result):
    return np.stack([result[0], result[37], result[-1]])


def run_ours(program, folder):
    env = dict(os.environ, CORVANE_RECTREG_DUMP=folder, CORVANE_RECTREG_PLANES=str(PLANES))
    out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=3"], env=env, check=True,
                         capture_output=True, text=True).stdout
    # The best of the repetitions, as for the other libraries: on a shared machine the other
    # runs measure the neighbours.
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/real_time")[0]
        best[name] = min(best.get(name, float("inf")), benchrow.seconds(b))
    return best


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        ours = run_ours(program, folder)
        dumps = {name: dumped(folder, name + ".bin", dtype) for name, dtype in
                 (("rectify_u16", np.uint16), ("rectify_f64", np.float64), ("register_u16", np.uint16),
                  ("register_f64", np.float64))}
    source = cube()
    nbytes = source.nbytes
    rows = []

    t_np, rect_f64 = best_time(lambda: rectify_numpy(source, np.float64), 1)
    agree_f64 = bool(np.allclose(dumps["rectify_f64"], sample(rect_f64), rtol=0, atol=1e-9))
    agree_u16 = bool(np.array_equal(dumps["rectify_u16"], convert_rectified(sample(rect_f64))))
    exact = bool(np.array_equal(dumps["rectify_f64"], sample(rect_f64)))
    del rect_f64
    rows.append(("rectify u16 (cubic)", ours["Rectify/ushort"], t_np, "numpy", agree_u16, 2 * nbytes))
    rows.append(("rectify u16->f64 (cubic)", ours["Rectify/ushort_to_double"], t_np, "numpy", agree_f64,
                 5 * nbytes))
    t_sp, _ = best_time(lambda: rectify_scipy(source), 1)
    rows.append(("rectify u16 (scipy linear)", ours["Rectify/ushort"], t_sp, "scipy", None, 2 * nbytes))
    # The same keeping its memory: the result and the coordinates made once, reused by the
    # timed runs.
    kept, coordinates = np.empty(source.shape, np.uint16), rectify_coordinates()
    t_sp, _ = best_time(lambda: rectify_scipy(source, kept, coordinates), 2)
    rows.append(("rectify u16 (scipy linear)", ours["Rectify/ushort"], t_sp, "scipy kept", None, 2 * nbytes))

    fill = float(source[0].astype(np.float64).sum() / source[0].size)
    t_shift, shifted = best_time(lambda: register_scipy(source, fill, np.uint16), 2)
    del shifted
    # The sample planes, each with its own translation.
    ref = np.stack([ndi.shift(source[p].astype(np.float64), (ty, tx), order=1, mode="constant", cval=fill,
                              prefilter=False)
                    for p, (tx, ty) in ((p, translations(PLANES)[p]) for p in (0, 37, PLANES - 1))])
    reg_f64 = bool(np.allclose(dumps["register_f64"], ref, rtol=0, atol=1e-9))
    reg_u16 = bool(np.array_equal(dumps["register_u16"], convert_u16(ref)))
    rows.append(("register u16", ours["Register/ushort"], t_shift, "scipy", reg_u16, 2 * nbytes))
    rows.append(("register u16->f64", ours["Register/ushort_to_double"], t_shift, "scipy", reg_f64, 5 * nbytes))
    t_shift, _ = best_time(lambda: register_scipy(source, fill, np.uint16, kept), 3)
    rows.append(("register u16", ours["Register/ushort"], t_shift, "scipy kept", reg_u16, 2 * nbytes))
    if cv2 is not None:
        threads = cv2.getNumThreads()
        t_cv, warped = best_time(lambda: register_cv2(source, fill), 3)
        inner = (slice(None), slice(BORDER, -BORDER), slice(BORDER, -BORDER))
        diff = np.abs(sample(warped).astype(np.int32) - dumps["register_u16"].astype(np.int32))[inner]
        rows.append(("register u16 (%d threads)" % threads, ours["Register/ushort"], t_cv, "OpenCV",
                     bool(diff.max() <= 1), 2 * nbytes))
        t_cv, _ = best_time(lambda: register_cv2(source, fill, kept), 4)
        rows.append(("register u16 (%d threads)" % threads, ours["Register/ushort"], t_cv, "OpenCV kept",
                     bool(diff.max() <= 1), 2 * nbytes))
    else:
        print("OpenCV's python module (cv2) is missing: no OpenCV rows")

    print("Rectification and registration of a %d-plane %dx%d 16-bit cube (%.0f MB); numpy and scipy "
          "single thread%s" % (PLANES, WIDTH, HEIGHT, nbytes / 1e6,
                               ", OpenCV at its default threads" if cv2 is not None else ""))
    print("rectify agreement: 16-bit %s, double %s" % (agree_u16, "bit for bit" if exact else agree_f64))
    print("%-28s %10s %11s %-11s %8s %6s" % ("kernel", "ours (ms)", "theirs (ms)", "library", "ratio", "agree"))
    for name, t_ours, t_theirs, library, agree, moved in rows:
        shown = "n/a" if agree is None else ("yes" if agree else "NO")
        print("%-28s %10.1f %11.1f %-11s %7.1fx %6s" % (name, t_ours * 1e3, t_theirs * 1e3, library,
                                                       t_theirs / t_ours, shown))
        benchrow.emit(name, t_ours, t_theirs, library, agree, moved, 0)
    # Peak memory of each kernel in a process of its own, against its input plus its output.
    for label, pattern in (("rectify u16", "Rectify/ushort/"), ("register u16", "Register/ushort/")):
        benchrow.measure_peak(program, pattern, 2 * nbytes, label,
                              env=dict(os.environ, CORVANE_RECTREG_PLANES=str(PLANES)))
    return 0 if all(r[4] is not False for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
