#!/usr/bin/python3
"""Times showing a plane on screen against numpy and OpenCV doing the same lookup plus resize.

corvane_bench_image_display converts 16-bit planes through the Gray table between the
absolute bounds 1000 and 60000 (the colour benchmark's lookup rule) and shows them in an
image display: at zoom 1 only the visible part is cut out, fitted to the window the part is
resized with nearest-neighbour sampling. Here the same planes (same integer formula) go
through

    numpy   the 65536-entry table indexed by the plane, then a slice (zoom 1) or
            nearest-neighbour index arrays (fit);
    OpenCV  cv2.subtract and cv2.convertScaleAbs to 8 bits, cv2.LUT through the 256-entry Gray table to
            BGRA, then the slice or cv2.resize(INTER_NEAREST).

Kernels: zoom1_2048 and fit_2048 (one 2048 x 2048 plane), slider_1024x100 (one step
through a 100-plane 1024 x 1024 cube, fitted). numpy and OpenCV run on one thread; ours as the
program runs them (large pictures shared out among the pool's threads), and slider_1024x100
once more with every pass on one thread (slider_1024x100_1thread). Each time is the best of
several runs.

Agreement: zoom 1 compares our picture with numpy's bit for bit, and with OpenCV's within
one grey level (convertScaleAbs rounds where the table truncates); fitted pictures are
compared by size and by the mean grey level (within 0.5), since the two libraries place
their nearest-neighbour samples differently.

Usage: image_display_compare.py PATH/TO/corvane_bench_image_display
"""

import json
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import cv2  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

cv2.setNumThreads(1)

LOWER, UPPER = 1000, 60000


def make_plane(width, height, p):
    k = np.arange(width * height, dtype=np.uint64)
    v = ((k * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)) >> np.uint64(16)
    return ((v + np.uint64(37 * p)) & np.uint64(0xFFFF)).astype(np.uint16).reshape(height, width)


def gray_table():
    v = np.arange(65536, dtype=np.int64)
    factor = float(np.float32(255 / float(UPPER - LOWER)))
    index = np.clip(np.trunc((v - LOWER).astype(np.float64) * factor), 0, 255).astype(np.int64)
    index[v <= LOWER] = 0
    index[v > UPPER] = 255
    i = index.astype(np.uint32)
    return (np.uint32(0xFF000000) | (i << 16) | (i << 8) | i).astype(np.uint32)


TABLE = gray_table()
CV_LUT = np.stack([np.arange(256, dtype=np.uint8)] * 4, axis=1).reshape(256, 1, 4).copy()
CV_LUT[:, 0, 3] = 255


def numpy_nearest(picture, width, height):
    rows = np.minimum((np.arange(height) * picture.shape[0]) // height, picture.shape[0] - 1)
    cols = np.minimum((np.arange(width) * picture.shape[1]) // width, picture.shape[1] - 1)
    return picture[rows][:, cols]


def numpy_zoom1(plane, crop):
    x, y, w, h = crop
    return TABLE[plane][y:y + h, x:x + w].copy()


def numpy_fit(plane, size):
    return numpy_nearest(TABLE[plane], size[0], size[1])


def cv_convert(plane):
    # Saturating subtraction first: convertScaleAbs takes absolute values, which would fold
    # the values below the lower bound back up.
    index = cv2.convertScaleAbs(cv2.subtract(plane, LOWER), alpha=255.0 / (UPPER - LOWER))
    return cv2.LUT(cv2.cvtColor(index, cv2.COLOR_GRAY2BGRA), CV_LUT)


def cv_zoom1(plane, crop):
    x, y, w, h = crop
    return cv_convert(plane)[y:y + h, x:x + w].copy()


def cv_fit(plane, size):
    return cv2.resize(cv_convert(plane), size, interpolation=cv2.INTER_NEAREST)


class Kept:
    """Both libraries at their best, keeping their memory: every result and scratch made once
    and written again by each run (out= / dst=), and only the pixels shown converted: the
    crop taken before the lookup, the fitted picture sampled (numpy) or resized (OpenCV) from
    the 16-bit plane before it is converted."""

    def __init__(self, plane_shape, crop, fit_size):
        x, y, w, h = crop
        self.crop = (slice(y, y + h), slice(x, x + w))
        self.zoom = np.empty((h, w), np.uint32)
        fw, fh = fit_size
        rows = np.minimum((np.arange(fh) * plane_shape[0]) // fh, plane_shape[0] - 1)
        cols = np.minimum((np.arange(fw) * plane_shape[1]) // fw, plane_shape[1] - 1)
        self.index = (rows[:, None] * plane_shape[1] + cols[None, :]).astype(np.intp)
        self.sampled = np.empty((fh, fw), np.uint16)
        self.fit = np.empty((fh, fw), np.uint32)
        self.fit_size = fit_size
        self.cv = {}

    def np_zoom1(self, plane):
        return np.take(TABLE, plane[self.crop], out=self.zoom)

    def np_fit(self, plane, index=None):
        np.take(plane, self.index if index is None else index, out=self.sampled)
        return np.take(TABLE, self.sampled, out=self.fit)

    def cv_into(self, plane, key):
        """cv_convert of plane into pictures kept under key."""
        h, w = plane.shape
        if key not in self.cv:
            self.cv[key] = (np.empty((h, w), np.uint16), np.empty((h, w), np.uint8), np.empty((h, w, 4), np.uint8),
                            np.empty((h, w, 4), np.uint8))
        a16, a8, bgra, out = self.cv[key]
        cv2.subtract(plane, LOWER, dst=a16)
        cv2.convertScaleAbs(a16, dst=a8, alpha=255.0 / (UPPER - LOWER))
        cv2.cvtColor(a8, cv2.COLOR_GRAY2BGRA, dst=bgra)
        return cv2.LUT(bgra, CV_LUT, dst=out)

    def cv_zoom1(self, plane):
        return self.cv_into(np.ascontiguousarray(plane[self.crop]), "zoom")

    def cv_fit(self, plane):
        if "small" not in self.cv:
            self.cv["small"] = np.empty((self.fit_size[1], self.fit_size[0]), np.uint16)
        cv2.resize(plane, self.fit_size, dst=self.cv["small"], interpolation=cv2.INTER_NEAREST)
        return self.cv_into(self.cv["small"], "fit")


def best_time(function, repeats=15):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def read_dump(path):
    with open(path, "rb") as f:
        header = f.readline().split()
        x, y, w, h, pw, ph = (int(v) for v in header)
        words = np.frombuffer(f.read(), dtype="<u4").reshape(ph, pw)
    return (x, y, w, h), (pw, ph), words


def grey(picture):
    if picture.dtype == np.uint32:
        return (picture & np.uint32(0xFF)).astype(np.int64)
    return picture[..., 0].astype(np.int64)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, CORVANE_DISPLAY_DUMP=tmp, QT_QPA_PLATFORM="offscreen")
        out = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=7"], env=env, check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        crop, _, zoom1 = read_dump(os.path.join(tmp, "zoom1_2048.bin"))
        _, fit_size, fit = read_dump(os.path.join(tmp, "fit_2048.bin"))
    ours = {}
    # The best of the repetitions, as for numpy and OpenCV: the machine may be shared.
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        ours[b["label"]] = min(ours.get(b["label"], float("inf")), b["real_time"] * unit)

    plane = make_plane(2048, 2048, 0)
    cube = [make_plane(1024, 1024, p) for p in range(100)]
    # The slider's planes are fitted into the same 1000 x 1000 display as the 2048 plane, so
    # its pictures have the fitted picture's size, not half of it.
    slider_size = fit_size
    step = {"i": 0}

    def slider(fit_function):
        step["i"] = (step["i"] + 1) % 100
        return fit_function(cube[step["i"]], slider_size)

    z_np, z_cv = numpy_zoom1(plane, crop), cv_zoom1(plane, crop)
    f_np, f_cv = numpy_fit(plane, fit_size), cv_fit(plane, fit_size)
    zoom1_agree = (np.array_equal(zoom1, z_np), np.abs(grey(zoom1) - grey(z_cv)).max() <= 1)
    fit_agree = tuple(f.shape[:2] == fit.shape and abs(grey(f).mean() - grey(fit).mean()) <= 0.5 for f in (f_np, f_cv))
    kernels = [
        ("zoom1_2048", lambda: numpy_zoom1(plane, crop), lambda: cv_zoom1(plane, crop), zoom1_agree),
        ("fit_2048", lambda: numpy_fit(plane, fit_size), lambda: cv_fit(plane, fit_size), fit_agree),
        ("slider_1024x100", lambda: slider(numpy_fit), lambda: slider(cv_fit), fit_agree),
        ("slider_1024x100_1thread", lambda: slider(numpy_fit), lambda: slider(cv_fit), fit_agree),
    ]
    kept = Kept(plane.shape, crop, fit_size)
    slider_kept = Kept(cube[0].shape, crop, slider_size)
    zk_np, zk_cv = kept.np_zoom1(plane), kept.cv_zoom1(plane)
    fk_np, fk_cv = kept.np_fit(plane), kept.cv_fit(plane)
    zoom1_kept = (np.array_equal(zoom1, zk_np), np.abs(grey(zoom1) - grey(zk_cv)).max() <= 1)
    fit_kept = tuple(f.shape[:2] == fit.shape and abs(grey(f).mean() - grey(fit).mean()) <= 0.5 for f in (fk_np, fk_cv))

    def slider_kept_run(fit_function):
        step["i"] = (step["i"] + 1) % 100
        return fit_function(cube[step["i"]])

    kept_kernels = {
        "zoom1_2048": (lambda: kept.np_zoom1(plane), lambda: kept.cv_zoom1(plane), zoom1_kept),
        "fit_2048": (lambda: kept.np_fit(plane), lambda: kept.cv_fit(plane), fit_kept),
        "slider_1024x100": (lambda: slider_kept_run(slider_kept.np_fit), lambda: slider_kept_run(slider_kept.cv_fit),
                            fit_kept),
        "slider_1024x100_1thread": (lambda: slider_kept_run(slider_kept.np_fit),
                                    lambda: slider_kept_run(slider_kept.cv_fit), fit_kept),
    }
    print(f"{'kernel':<24}{'ours ms':>9}{'theirs ms':>11}  {'library':<22}{'ratio':>7}  agree")
    all_agree = True
    for name, np_run, cv_run, agree in kernels:
        one = name.endswith("_1thread")
        k_np, k_cv, k_agree = kept_kernels[name]
        for library, run, ok, threads in (("numpy", np_run, agree[0], 1), ("OpenCV", cv_run, agree[1], 1),
                                          ("numpy kept", k_np, k_agree[0], 1),
                                          ("OpenCV kept", k_cv, k_agree[1], 1 if one else -1)):
            # OpenCV kept meets our all-core rows at its default thread count.
            cv2.setNumThreads(threads)
            peer = f"{library} {cv2.getNumThreads() if library.startswith('OpenCV') else 1} thr"
            theirs = best_time(run)
            cv2.setNumThreads(1)
            all_agree &= bool(ok)
            print(f"{name:<24}{ours[name] * 1e3:>9.2f}{theirs * 1e3:>11.2f}  {peer:<22}"
                  f"{theirs / ours[name]:>7.2f}  {'yes' if ok else 'NO'}")
            # Best of several runs on both sides; no byte count (the work is the lookup and the
            # sampling, not a stream through memory).
            benchrow.emit("display " + name, ours[name], theirs, peer, bool(ok), None, 1 if one else 0)
    print(f"{'change_2048_relative':<18}{ours['change_2048_relative'] * 1e3:>9.2f}  (ours only: default relative mode)")
    benchrow.emit("display change_2048_relative", ours["change_2048_relative"], None, None, None, None, 0)
    print("ratio = their time / our time (above 1: ours is faster)")
    return 0 if all_agree else 1


if __name__ == "__main__":
    sys.exit(main())
