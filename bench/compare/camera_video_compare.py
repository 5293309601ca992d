#!/usr/bin/python3
"""The simulated camera's video at 2048 x 2048 (16-bit), exposure 0, through its proxy: the frame
rate unturned and turned a quarter (rotation 90), run after run, alternating so that both meet
the same load. Target: the turned video keeps at least 95 % of the unturned frame rate.

Also shown: the camera alone (its frame path cut off; turned, the simulated camera reads its
detector out by columns), the time a frame spends on the frame path, the frame path's own time
(the turn included, in the thread that calls it) and a plain copy of one frame.

Usage: camera_video_compare.py PATH/TO/corvane_bench_camera_video [ROUNDS]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camerabench  # noqa: E402

ROUNDS = 3


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    print(f"camera video 2048 x 2048 u16, exposure 0, {rounds} runs (load {camerabench.load():.1f})")
    fps = {0: [], 90: []}
    shares, generation, path_ms = [], {0: [], 90: []}, {0: [], 90: []}
    for _ in range(rounds):
        r = camerabench.run_counters(program, "CameraGeneration|ProxyVideo")
        for rotation in (0, 90):
            generation[rotation].append(r[f"BM_CameraGeneration/rotation:{rotation}"]["fps"])
            b = r[f"BM_ProxyVideo/rotation:{rotation}"]
            fps[rotation].append(b["fps"])
            path_ms[rotation].append(b["path_ms"])
        shares.append(r["BM_ProxyVideo/rotation:90"]["of_unturned_pct"])
    single = camerabench.run_counters(program, "ProxyFramePath|FrameMemcpy")
    for rotation, label in ((0, "unturned"), (90, "turned")):
        print(f"{label}: camera alone {camerabench.spread(generation[rotation])} fps, through the proxy "
              f"{camerabench.spread(fps[rotation])} fps, frame path {camerabench.spread(path_ms[rotation], '{:.2f}')} ms")
    print(f"turned / unturned frame rate, each run: {' '.join(f'{s:.1f}%' for s in shares)} "
          f"(target >= 95 %: {'met' if min(shares) >= 95.0 else 'NOT met'})")
    for name in ("BM_ProxyFramePath/rotation:0", "BM_ProxyFramePath/rotation:90", "BM_FrameMemcpy"):
        b = single[name]
        print(f"{name}: {camerabench.seconds(b) * 1e3:.3f} ms per frame")
    print(f"(load {camerabench.load():.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
