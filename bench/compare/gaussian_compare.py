#!/usr/bin/python3
"""Times the Gaussian smoothing of one plane against scipy.ndimage and OpenCV.

The benchmark program corvane_bench_gaussian smooths a 2048 x 2048 plane, 16-bit unsigned,
32-bit and 64-bit float (into the same type), with kernel sizes 5, 21 and 51: sigma = size / 6,
2 * (size // 2) + 1 taps, a separable pass along the rows, then along the columns. Run with
CORVANE_GAUSSIAN_DUMP_DIR set, it writes its input planes and its results there; this script
smooths the same inputs with

  scipy:  ndimage.gaussian_filter1d along axis 1 then axis 0 (mode "mirror", the same radius,
          computed in float64; 16-bit results truncated like ours),
  OpenCV: cv2.GaussianBlur with the same kernel size and sigma (BORDER_REFLECT_101),

and compares the results in the interior, where no tap reaches a border and the border rules
therefore do not matter: 64-bit float results agree within 1e-9 relative, 32-bit float
results within 1e-5 relative (OpenCV sums in single precision where we sum in double and
round once), 16-bit results within 1 (OpenCV rounds where we truncate).

Times: ours is Google Benchmark's real time (all cores, the median of three repetitions);
scipy runs on one core; OpenCV with its default thread count, once into a fresh result and
once into a preallocated one (its own work without the page faults of fresh memory). Each of
theirs is the best of several runs. speed-up = theirs / ours.

The cube case smooths every plane of a 50-plane 1024 x 1024 16-bit cube with a kernel of 21
(ours: the cube processor, planes in a pipeline over all cores; OpenCV: GaussianBlur plane
after plane on its default thread count, one per core).

Usage: gaussian_compare.py PATH/TO/corvane_bench_gaussian
"""

import json
import os
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

try:
    import cv2
except ImportError:  # the table then shows scipy only
    cv2 = None

SIDE = 2048
SIZES = (5, 21, 51)
TYPES = (("u16", np.uint16, "quint16"), ("f32", np.float32, "float"), ("f64", np.float64, "double"))
RUNS = 3


def best_time(function, runs=RUNS):
    best = float("inf")
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0, result


def scipy_smooth(image, size):
    sigma = 0.5 * size / 3.0
    radius = size // 2
    rows = ndimage.gaussian_filter1d(image, sigma, axis=1, mode="mirror", radius=radius, output=np.float64)
    return ndimage.gaussian_filter1d(rows, sigma, axis=0, mode="mirror", radius=radius, output=np.float64)


class KeptScipy:
    """scipy keeping its memory: both passes into double arrays made once (output=), the
    result converted into a kept array of the image's type."""

    def __init__(self, image):
        self.rows = np.empty(image.shape, np.float64)
        self.cols = np.empty(image.shape, np.float64)
        self.out = np.empty_like(image)

    def run(self, image, size):
        sigma = 0.5 * size / 3.0
        radius = size // 2
        ndimage.gaussian_filter1d(image, sigma, axis=1, mode="mirror", radius=radius, output=self.rows)
        ndimage.gaussian_filter1d(self.rows, sigma, axis=0, mode="mirror", radius=radius, output=self.cols)
        if self.out.dtype == np.uint16:
            np.trunc(self.cols, out=self.cols)
        np.copyto(self.out, self.cols, casting="unsafe")
        return self.out


def opencv_smooth(image, size, out=None):
    """OpenCV's result in fresh memory, or, given out, into that preallocated array: the two
    differ by the first-touch page faults of the fresh result, which OpenCV's own work does
    not include."""
    sigma = 0.5 * size / 3.0
    k = 2 * (size // 2) + 1
    return cv2.GaussianBlur(image, (k, k), dst=out, sigmaX=sigma, sigmaY=sigma, borderType=cv2.BORDER_REFLECT_101)


def as_type(result, dtype):
    if dtype == np.uint16:
        return np.trunc(result).astype(np.uint16)
    return result if result.dtype == dtype else result.astype(dtype)


def agree(ours, theirs, dtype, size):
    h = size // 2
    a = ours[h:-h, h:-h].astype(np.float64)
    b = theirs[h:-h, h:-h].astype(np.float64)
    if dtype == np.uint16:
        return bool(np.max(np.abs(a - b)) <= 1.0)
    scale = max(1.0, float(np.max(np.abs(b))))
    tolerance = 1e-5 if dtype == np.float32 else 1e-9
    return bool(np.max(np.abs(a - b)) <= tolerance * scale)


CUBE_PLANES = 50
CUBE_SIDE = 1024


def cube_row(folder, ours):
    """The cube case: ours against OpenCV, and ours per pixel against our plane kernel."""
    shape = (CUBE_PLANES, CUBE_SIDE, CUBE_SIDE)
    cube = np.fromfile(os.path.join(folder, "cube_input_u16.raw"), dtype=np.uint16).reshape(shape)
    result = np.fromfile(os.path.join(folder, "cube_out_u16_21.raw"), dtype=np.uint16).reshape(shape)
    our_ms = ours["BM_SmoothCube/21/iterations:3/real_time"]
    plane_ms = ours["BM_SmoothPlane<quint16>/21/real_time"]
    cube_ns = our_ms * 1e6 / cube.size
    plane_ns = plane_ms * 1e6 / (SIDE * SIDE)
    print(f"cube u16 k=21: {cube_ns:.2f} ns per pixel, the plane kernel {plane_ns:.2f} "
          f"({cube_ns / plane_ns:.2f}x)")
    if cv2 is None:
        benchrow.emit("Gaussian cube 50x1024^2 u16 k=21", our_ms / 1e3, None, None, None, 2 * cube.nbytes)
        return True
    cv2.setNumThreads(os.cpu_count() or 1)

    def opencv_cube():
        return [opencv_smooth(plane, 21) for plane in cube]

    kept = np.empty_like(cube)

    def opencv_cube_kept():
        for p, plane in enumerate(cube):
            opencv_smooth(plane, 21, kept[p])
        return kept

    all_ok = True
    for memory, function in (("fresh", opencv_cube), ("kept", opencv_cube_kept)):
        their_ms, theirs = best_time(function)
        ok = all(agree(result[p], theirs[p], np.uint16, 21) for p in range(CUBE_PLANES))
        all_ok = all_ok and ok
        library = f"OpenCV {cv2.getNumThreads()} thr" + (" kept" if memory == "kept" else ", fresh")
        print(f"{'cube u16 k=21':<18}{library:<22}{our_ms:>10.1f}{their_ms:>11.1f}{their_ms / our_ms:>9.1f}x  "
              f"{'yes' if ok else 'NO'}")
        benchrow.emit("Gaussian cube 50x1024^2 u16 k=21", our_ms / 1e3, their_ms / 1e3, library, ok, 2 * cube.nbytes)
    return all_ok


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, CORVANE_GAUSSIAN_DUMP_DIR=folder)
        out, _ = benchrow.run_program(
            [program, "--benchmark_format=json",
             "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"], env=env)
        report = json.loads(out)
        # Each benchmark alone against what it holds: its source and its result.
        for tag, size in (("quint16", 2), ("double", 8)):
            benchrow.measure_peak(program, f"BM_SmoothPlane<{tag}>/21", 2 * SIDE * SIDE * size,
                                  f"plane 2048^2 {'u16' if size == 2 else 'f64'} k=21")
        benchrow.measure_peak(program, "BM_SmoothCube", 2 * CUBE_PLANES * CUBE_SIDE * CUBE_SIDE * 2,
                              "cube 50x1024^2 u16 k=21")
        ours = {}
        for bench in report["benchmarks"]:
            if bench.get("aggregate_name") != "median":
                continue
            name = bench["run_name"]  # BM_SmoothPlane<double>/21/real_time
            factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[bench["time_unit"]]
            ours[name] = bench["real_time"] * factor

        header = f"{'case':<18}{'library':<22}{'ours ms':>10}{'theirs ms':>11}{'speed-up':>10}  agree"
        print(header)
        print("-" * len(header))
        all_agree = True
        for tag, dtype, cpp in TYPES:
            image = np.fromfile(os.path.join(folder, f"input_{tag}.raw"), dtype=dtype).reshape(SIDE, SIDE)
            for size in SIZES:
                result = np.fromfile(os.path.join(folder, f"out_{tag}_{size}.raw"), dtype=dtype).reshape(SIDE, SIDE)
                our_ms = ours[f"BM_SmoothPlane<{cpp}>/{size}/real_time"]
                case = f"{tag} k={size}"
                scipy_kept = KeptScipy(image)
                runs = [("scipy 1 thread", lambda: as_type(scipy_smooth(image, size), dtype)),
                        ("scipy 1 thread kept", lambda: scipy_kept.run(image, size))]
                if cv2 is not None:
                    kept = np.empty_like(image)
                    threads = cv2.getNumThreads()
                    runs.append((f"OpenCV {threads} thr, fresh", lambda: opencv_smooth(image, size)))
                    runs.append((f"OpenCV {threads} thr kept", lambda: opencv_smooth(image, size, kept)))
                for library, function in runs:
                    their_ms, theirs = best_time(function)
                    ok = agree(result, theirs, dtype, size)
                    all_agree = all_agree and ok
                    print(f"{case:<18}{library:<22}{our_ms:>10.1f}{their_ms:>11.1f}{their_ms / our_ms:>9.1f}x  "
                          f"{'yes' if ok else 'NO'}")
                    benchrow.emit(f"Gaussian plane 2048^2 {tag} k={size}", our_ms / 1e3, their_ms / 1e3,
                                  library, ok, 2 * image.nbytes)
        all_agree = cube_row(folder, ours) and all_agree
        if cv2 is None:
            print("(OpenCV not installed: apt-get install python3-opencv)")
    return 0 if all_agree else 1


if __name__ == "__main__":
    sys.exit(main())
