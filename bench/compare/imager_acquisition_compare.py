#!/usr/bin/python3
"""The fast hyperspectral acquisition (100 planes of 2048 x 2048, 16-bit, from the simulated camera
at exposure 0) with and without the C library's huge pages for the heap
(GLIBC_TUNABLES=glibc.malloc.hugetlb=1, as scripts/run.sh may start the program), the two forms
alternating in the same minutes.

Each run of the benchmark program times the camera alone (its video to a receiver that keeps the
last frame, and one that keeps every frame as a cube does) and then four acquisitions in a row,
each cube freed before the next starts, each just after a short video of the camera alone (so that
an acquisition is compared with the camera in the same minute). Shown per form and run:
 - frame ms: each acquisition's time per frame;
 - overhead %: each acquisition's time per frame over the camera alone's just before it (target
   at most 10 %);
 - peak / cube: the process's peak resident memory during each acquisition against the cube's
   size (target at most 1.2 in every acquisition);
 - lost: frames the camera made that never reached the acquisition (target 0).

Usage: imager_acquisition_compare.py PATH/TO/corvane_bench_imager_acquisition [ROUNDS]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camerabench  # noqa: E402

ROUNDS = 2


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    print(f"fast acquisition, 100 planes of 2048 x 2048 u16, four acquisitions per run, {rounds} runs per form "
          f"alternating (load {camerabench.load():.1f})")
    runs = camerabench.alternate(sys.argv[1], "FastAcquisition", rounds)
    ok = True
    means = {}
    print(f"{'form':<11} {'frame ms, each acquisition':>28} {'overhead %, each':>28} {'peak / cube, each':>24} "
          f"{'lost':>5}")
    for label, results in runs.items():
        for r in results:
            acq = r["BM_FastAcquisition"]
            frame = [acq[f"frame_ms_run{i}"] for i in range(1, 5) if f"frame_ms_run{i}" in acq]
            overhead = [acq[f"overhead_run{i}"] for i in range(1, 5) if f"overhead_run{i}" in acq]
            peaks = [acq[f"peak_run{i}"] for i in range(1, 5) if f"peak_run{i}" in acq]
            lost = int(acq["lost"])
            means.setdefault(label, []).extend(overhead)
            ok = ok and max(peaks) <= 1.2 and lost == 0
            print(f"{label:<11} {' '.join(f'{v:6.2f}' for v in frame):>28} {' '.join(f'{v:6.1f}' for v in overhead):>28} "
                  f"{' '.join(f'{v:5.2f}' for v in peaks):>24} {lost:>5}")
    for label, values in means.items():
        mean = sum(values) / len(values)
        ok = ok and mean <= 10.0
        print(f"{label}: overhead over the camera alone {mean:.1f} % on average over {len(values)} acquisitions "
              f"(each {camerabench.spread(values)})")
    print(f"targets (overhead on average): overhead <= 10 %, peak / cube <= 1.2 in every acquisition, no frame lost: "
          f"{'met' if ok else 'NOT met'} (load {camerabench.load():.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
