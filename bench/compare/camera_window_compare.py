#!/usr/bin/python3
"""Live video of the simulated camera at 2048 x 2048 (16-bit) in a camera window (offscreen), at
exposure 0 (the camera as fast as it goes) and 20 ms, with and without the C library's huge pages
for the heap, alternating. Shown per case: frames shown and made per second, the growth of the
resident memory over the measured seconds (target: at most 4 frames, 33.6 MB) and the longest
pause of the window's event loop (target under 50 ms; on a loaded machine a pause also counts
the time the thread was not scheduled, given beside it as the processor time it used).

Usage: camera_window_compare.py PATH/TO/corvane_bench_camera_window [ROUNDS]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import camerabench  # noqa: E402

ROUNDS = 1
FRAME_MB = 2048 * 2048 * 2 / 1e6


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else ROUNDS
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    print(f"camera window live video 2048 x 2048 u16, {rounds} runs per form (load {camerabench.load():.1f})")
    runs = camerabench.alternate(sys.argv[1], "CameraWindowVideo", rounds)
    ok = True
    print(f"{'form':<11} {'exposure':>8} {'shown fps':>10} {'camera fps':>11} {'RSS growth MB':>14} "
          f"{'longest pause ms':>17} {'(cpu ms)':>9} {'p99 ms':>7}")
    for label, results in runs.items():
        for r in results:
            for name, b in sorted(r.items()):
                exposure = name.split("/")[1]
                growth = b["rss_growth_MB"]
                ok = ok and growth <= 4 * FRAME_MB and b["max_pause_ms"] < 50.0
                print(f"{label:<11} {exposure + ' ms':>8} {b['shown_fps']:>10.1f} {b['camera_fps']:>11.1f} "
                      f"{growth:>14.1f} {b['max_pause_ms']:>17.1f} {b['max_pause_cpu_ms']:>9.1f} "
                      f"{b['p99_pause_ms']:>7.1f}")
    print(f"targets: RSS growth <= {4 * FRAME_MB:.1f} MB, longest pause < 50 ms: {'met' if ok else 'NOT met'} "
          f"(load {camerabench.load():.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
