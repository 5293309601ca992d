#!/usr/bin/python3
"""Times the histogram, selection statistics and camera-noise kernels against numpy and OpenCV.

corvane_bench_view_statistics works on one pseudo-random 2048 x 2048 16-bit plane (and the
same plane divided by 16 as float32), the formula below:

    hist16_2048     1000 bins over the plane's range; integer bins of width
                    ceil((max - min + 1) / 1000), bin = (v - min) // width
                    numpy: np.bincount((plane - min) // width); OpenCV: cv2.calcHist with the
                    same uniform integer edges
    histfloat_2048  1000 bins, width (max - min) / 999 as float32, the last bin holding max
                    numpy: np.histogram over [min, min + 1000 * width); OpenCV: cv2.calcHist
    selstats_1000   mean, sample standard deviation, min, max of the 1000 x 1000 box at
                    (500, 500); numpy: mean, std(ddof=1), min, max
    camnoise_2048   one frame into running per-pixel means and squared-deviation sums
                    (frame number 2, means starting at 100); numpy: the same formula

Ours runs on every core, as the program runs these kernels, and again on one thread (the
rows marked "1 thread"); numpy runs single-threaded, OpenCV on one thread against our
one-thread rows and at its default threads against our all-core rows. Both sides report the
median of repeated runs (the machine may be shared). Agreement: integer histograms and camera-noise arrays exactly; float
histograms by total count and at most 0.01 % of pixels moved across an edge (float
rounding of the edges differs between libraries); statistics to 1e-9 relative.

Usage: view_statistics_compare.py PATH/TO/corvane_bench_view_statistics
"""

import json
import os
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

try:
    import cv2  # noqa: E402
    cv2.setNumThreads(1)
except ImportError:  # the table then shows numpy only
    cv2 = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

SIDE, BINS = 2048, 1000


def make_plane():
    k = np.arange(SIDE * SIDE, dtype=np.uint64)
    v = ((k * np.uint64(2654435761)) & np.uint64(0xFFFFFFFF)) >> np.uint64(16)
    return (v & np.uint64(0xFFFF)).astype(np.uint16).reshape(SIDE, SIDE)


def median_time(function, repeats=15):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, CORVANE_VIEWSTATS_DUMP=tmp)
        out = subprocess.run([sys.argv[1], "--benchmark_format=json", "--benchmark_repetitions=9",
                              "--benchmark_report_aggregates_only=true"], env=env, check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        load = {name: np.fromfile(os.path.join(tmp, name + ".bin"), dtype="<f8")
                for name in ("hist16", "histfloat", "selstats", "camnoise_mean", "camnoise_sums")}
    ours = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        ours[b["label"]] = b["real_time"] * unit

    plane = make_plane()
    lo, hi = int(plane.min()), int(plane.max())
    width = -(-(hi - lo + 1) // BINS)
    nbins = -(-(hi - lo + 1) // width)
    planef = plane.astype(np.float32) / np.float32(16)
    flo, fhi = planef.min(), planef.max()
    fwidth = np.float32((float(fhi) - float(flo)) / (BINS - 1))
    box = plane[500:1500, 500:1500]

    def np_hist16():
        return np.bincount(((plane - np.uint16(lo)) // np.uint16(width)).ravel(), minlength=nbins)

    def cv_hist16():
        return cv2.calcHist([plane], [0], None, [nbins], [lo, lo + nbins * width]).ravel()

    def np_histf():
        return np.histogram(planef, bins=BINS, range=(float(flo), float(flo) + BINS * float(fwidth)))[0]

    def cv_histf():
        return cv2.calcHist([planef], [0], None, [BINS], [float(flo), float(flo) + BINS * float(fwidth)]).ravel()

    def np_stats():
        return np.array([box.mean(), box.std(ddof=1), box.min(), box.max()], dtype=np.float64)

    frame = plane.ravel().astype(np.float64)
    work_mean = np.full(SIDE * SIDE, 100.0)
    work_sums = np.zeros(SIDE * SIDE)
    scratch = np.empty(SIDE * SIDE)

    def np_noise(mean=work_mean, sums=work_sums):
        # In place on arrays made beforehand, as ours works on its accumulators; the frame
        # conversion to double is made once outside as well.
        delta = np.subtract(frame, mean, out=scratch)
        mean += delta / 2.0
        sums += delta * (frame - mean)
        return mean, sums

    # The same work keeping its memory: scratch made once, out= everywhere, the plane counted
    # a block at a time (bincount and histogram convert their whole input otherwise).
    block = 1 << 16
    flat16, flatf = plane.ravel(), planef.ravel()
    index16 = np.empty(block, np.uint16)
    counts16 = np.zeros(nbins, np.int64)
    countsf = np.zeros(BINS, np.int64)
    tmp = np.empty(SIDE * SIDE)

    def kept_hist16():
        counts16.fill(0)
        for b in range(0, flat16.size, block):
            i = index16[:min(block, flat16.size - b)]
            np.subtract(flat16[b:b + i.size], np.uint16(lo), out=i)
            np.floor_divide(i, np.uint16(width), out=i)
            np.add(counts16, np.bincount(i, minlength=nbins), out=counts16)
        return counts16

    def kept_histf():
        countsf.fill(0)
        for b in range(0, flatf.size, block):
            np.add(countsf, np.histogram(flatf[b:b + block], bins=BINS,
                                         range=(float(flo), float(flo) + BINS * float(fwidth)))[0], out=countsf)
        return countsf

    def kept_noise(mean=work_mean, sums=work_sums):
        delta = np.subtract(frame, mean, out=scratch)
        mean += np.divide(delta, 2.0, out=tmp)
        sums += np.multiply(delta, np.subtract(frame, mean, out=tmp), out=tmp)
        return mean, sums

    def hist_agree(theirs, mine, exact):
        theirs = np.asarray(theirs, dtype=np.float64)
        if theirs.shape != mine.shape or theirs.sum() != mine.sum():
            return False
        moved = np.abs(theirs - mine).sum() / 2
        return moved == 0 if exact else moved <= 1e-4 * plane.size

    stats = load["selstats"]
    n = box.size
    mine_stats = np.array([stats[0], np.sqrt(stats[1] / (n - 1)), stats[2], stats[3]])
    noise_mean, noise_sums = np_noise(np.full(SIDE * SIDE, 100.0), np.zeros(SIDE * SIDE))
    rows = [
        ("hist16_2048", "numpy", np_hist16, hist_agree(np_hist16(), load["hist16"], True)),
        ("hist16_2048", "OpenCV", cv_hist16, cv2 and hist_agree(cv_hist16(), load["hist16"], True)),
        ("histfloat_2048", "numpy", np_histf, hist_agree(np_histf(), load["histfloat"], False)),
        ("histfloat_2048", "OpenCV", cv_histf, cv2 and hist_agree(cv_histf(), load["histfloat"], False)),
        ("selstats_1000", "numpy", np_stats, np.allclose(np_stats(), mine_stats, rtol=1e-9, atol=0)),
        ("camnoise_2048", "numpy", np_noise,
         np.array_equal(noise_mean, load["camnoise_mean"]) and np.array_equal(noise_sums, load["camnoise_sums"])),
        ("hist16_2048", "numpy kept", kept_hist16, hist_agree(kept_hist16(), load["hist16"], True)),
        ("histfloat_2048", "numpy kept", kept_histf, hist_agree(kept_histf(), load["histfloat"], False)),
        ("camnoise_2048", "numpy kept", kept_noise,
         all(np.array_equal(a, b) for a, b in zip(kept_noise(np.full(SIDE * SIDE, 100.0), np.zeros(SIDE * SIDE)),
                                                   (load["camnoise_mean"], load["camnoise_sums"])))),
    ]
    # Bytes read and written by one run (medians on both sides).
    moved = {"hist16_2048": plane.nbytes, "histfloat_2048": planef.nbytes, "selstats_1000": box.nbytes,
             "camnoise_2048": plane.nbytes + 4 * work_mean.nbytes}
    print(f"{'kernel':<24}{'ours ms':>9}{'theirs ms':>11}  {'library':<18}{'ratio':>7}  agree")
    all_agree = True
    for name, library, run, ok in rows:
        if library == "OpenCV" and cv2 is None:
            print(f"{name:<24}{ours[name] * 1e3:>9.2f}{'-':>11}  {library:<18}{'-':>7}  (python3-opencv missing)")
            continue
        all_agree &= bool(ok)
        # Our all-core rows meet OpenCV at its default threads, our one-thread rows OpenCV on one
        # thread; numpy runs these on one thread either way.
        theirs_one = median_time(run)
        theirs_all, peer_all = theirs_one, library + " 1 thread"
        if library == "OpenCV":
            cv2.setNumThreads(-1)
            peer_all = f"OpenCV {cv2.getNumThreads()} threads"
            theirs_all = median_time(run)
            cv2.setNumThreads(1)
        for label, threads, theirs, peer in ((name, 0, theirs_all, peer_all),
                                             (name + "/1thread", 1, theirs_one, library + " 1 thread")):
            print(f"{label:<24}{ours[label] * 1e3:>9.2f}{theirs * 1e3:>11.2f}  {peer:<18}"
                  f"{theirs / ours[label]:>7.2f}  {'yes' if ok else 'NO'}")
            kernel = "viewstats " + name + ("" if threads == 0 else " 1 thread")
            benchrow.emit(kernel, ours[label], theirs, peer, bool(ok), moved[name], threads)
    print("ratio = their time / our time (above 1: ours is faster); ours on every core, or on one thread "
          "(/1thread)")
    return 0 if all_agree else 1


if __name__ == "__main__":
    sys.exit(main())
