#!/usr/bin/python3
"""The fast hyperspectral acquisition (100 and 400 planes of 2048 x 2048, 16-bit, from the simulated
camera at exposure 0) with and without the C library's huge pages for the heap
(GLIBC_TUNABLES=glibc.malloc.hugetlb=1, as scripts/run.sh may start the program), the two forms
alternating in the same minutes.

Each run of the benchmark program is a process of its own for one cube size, so that its first
acquisition is the first of a process (the 400-plane cube, 3.1 GiB, is beyond the kept blocks'
limit of 1 GiB: most of its planes' memory is made afresh before the stream). It times four
acquisitions in a row, each cube freed before the next starts, each just after a short video of
the camera alone (so that an acquisition is compared with the camera in the same minute). Shown per
size, form and run:
 - frame ms: each acquisition's time per frame;
 - overhead %: each acquisition's time per frame over the camera alone's just before it (target
   at most 10 %; for 400 planes the first acquisition of the process on its own as well);
 - peak / cube: the process's peak resident memory during each acquisition against the cube's
   size (target at most 1.2 in every acquisition);
 - prepare ms: from the start to the first frame, the planes' memory made in it;
 - lost: frames the camera made that never reached the acquisition (target 0).
One table row per size: the first acquisitions' time per frame (median over the runs of both
forms) against the camera alone's just before them.

Usage: imager_acquisition_compare.py PATH/TO/corvane_bench_imager_acquisition [ROUNDS]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402
import camerabench  # noqa: E402

ROUNDS = 2
SIZES = (100, 400)
PLANE_BYTES = 2048 * 2048 * 2


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    ok = True
    for planes in SIZES:
        name = f"BM_FastAcquisition/planes:{planes}"
        print(f"fast acquisition, {planes} planes of 2048 x 2048 u16 ({planes * PLANE_BYTES / 2**30:.2f} GiB), "
              f"four acquisitions per process, {rounds} processes per form alternating "
              f"(load {camerabench.load():.1f})")
        runs = camerabench.alternate(sys.argv[1], f"FastAcquisition/planes:{planes}/", rounds)
        print(f"{'form':<11} {'frame ms, each acquisition':>28} {'overhead %, each':>28} {'peak / cube, each':>24} "
              f"{'prepare ms, each':>24} {'lost':>5}")
        means = {}
        first_frame, first_alone, first_overhead, first_peak = [], [], [], []
        all_lost = 0
        for label, results in runs.items():
            for r in results:
                acq = r[name]
                if acq.get("error_occurred"):
                    print(f"{label:<11} {acq.get('error_message', 'failed')}")
                    ok = False
                    continue
                frame = [acq[f"frame_ms_run{i}"] for i in range(1, 5) if f"frame_ms_run{i}" in acq]
                overhead = [acq[f"overhead_run{i}"] for i in range(1, 5) if f"overhead_run{i}" in acq]
                peaks = [acq[f"peak_run{i}"] for i in range(1, 5) if f"peak_run{i}" in acq]
                prepare = [acq[f"prepare_ms_run{i}"] for i in range(1, 5) if f"prepare_ms_run{i}" in acq]
                lost = int(acq["lost"])
                all_lost += lost
                means.setdefault(label, []).extend(overhead)
                if frame and overhead:
                    first_frame.append(frame[0])
                    first_overhead.append(overhead[0])
                    first_alone.append(frame[0] / (1.0 + overhead[0] / 100.0))
                if peaks:
                    first_peak.append(peaks[0])
                ok = ok and bool(peaks) and max(peaks) <= 1.2 and lost == 0
                print(f"{label:<11} {' '.join(f'{v:6.2f}' for v in frame):>28} "
                      f"{' '.join(f'{v:6.1f}' for v in overhead):>28} {' '.join(f'{v:5.2f}' for v in peaks):>24} "
                      f"{' '.join(f'{v:5.0f}' for v in prepare):>24} {lost:>5}")
        for label, values in means.items():
            if not values:
                continue
            mean = sum(values) / len(values)
            ok = ok and mean <= 10.0
            print(f"{label}: overhead over the camera alone {mean:.1f} % on average over {len(values)} acquisitions "
                  f"(each {camerabench.spread(values)})")
        if first_overhead:
            print(f"first acquisition of each process: {camerabench.spread(first_frame, '{:.2f}')} ms per frame, "
                  f"overhead {camerabench.spread(first_overhead)} %, peak / cube "
                  f"{camerabench.spread(first_peak, '{:.2f}')}")
            if planes == max(SIZES):
                ok = ok and median(first_overhead) <= 10.0 and max(first_peak) <= 1.2
            benchrow.emit(f"fast acquisition {planes} planes, first run", median(first_frame) / 1e3,
                          median(first_alone) / 1e3, "camera alone (same minute)", all_lost == 0,
                          None)
    print(f"targets (overhead on average, and the first 400-plane acquisition's): overhead <= 10 %, "
          f"peak / cube <= 1.2 in every acquisition, no frame lost: {'met' if ok else 'NOT met'} "
          f"(load {camerabench.load():.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
