#!/usr/bin/python3
"""The fast hyperspectral acquisition (100 planes of 2048 x 2048, 16-bit, from the simulated camera
at exposure 0) with and without the C library's huge pages for the heap
(GLIBC_TUNABLES=glibc.malloc.hugetlb=1, as scripts/run.sh may start the program), the two forms
alternating in the same minutes.

Each run of the benchmark program times the camera alone (its video to a receiver that keeps the
last frame, and one that keeps every frame as a cube does) and then four acquisitions in a row,
each cube freed before the next starts. Shown per form, median (min-max) over the runs:
 - frame_ms: time per frame of the acquisitions, camera_ms: the camera alone;
 - overhead: the acquisition's time per frame over the camera alone's (target at most 10 %);
 - peak / cube: the process's peak resident memory during each acquisition (of four) against the
   cube's size (target at most 1.2 in every acquisition);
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
    runs = camerabench.alternate(sys.argv[1], "CameraFrames|FastAcquisition", rounds)
    ok = True
    print(f"{'form':<11} {'frame_ms':>18} {'camera_ms':>18} {'overhead %':>18} {'kept_ms':>18} "
          f"{'peak / cube, each acquisition':>36} {'lost':>5}")
    for label, results in runs.items():
        frame, camera, kept, overhead, peaks, lost = [], [], [], [], [], 0
        for r in results:
            acq = r["BM_FastAcquisition"]
            frame.append(acq["frame_ms"])
            camera.append(r["BM_CameraFrames/keep_all:0"]["frame_ms"])
            kept.append(r["BM_CameraFrames/keep_all:1"]["frame_ms"])
            overhead.append(acq.get("overhead_pct", float("nan")))
            peaks += [acq[f"peak_run{i}"] for i in range(1, 5) if f"peak_run{i}" in acq]
            lost += int(acq["lost"])
        ok = ok and max(peaks) <= 1.2 and max(overhead) <= 10.0 and lost == 0
        print(f"{label:<11} {camerabench.spread(frame, '{:.2f}'):>18} {camerabench.spread(camera, '{:.2f}'):>18} "
              f"{camerabench.spread(overhead):>18} {camerabench.spread(kept, '{:.2f}'):>18} "
              f"{' '.join(f'{p:.2f}' for p in peaks):>36} {lost:>5}")
    print(f"targets: overhead <= 10 %, peak / cube <= 1.2 in every acquisition, no frame lost: "
          f"{'met' if ok else 'NOT met'} (load {camerabench.load():.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
