#!/usr/bin/python3
"""Checks the cubes that the widget tests acquire on the shipped simulated imaging system, with h5py.

The widget tests SystemCommandsTest.SteppedCubeFromTheImagerMenuOpensItsWindow and
SimulatedSystemsTest.ImagerCubesShowThePatchSpectra of corvane_gui_tests connect the shipped
simulated imaging system (Devices/SimulatedImager.xml) from the main window and acquire, through
the imager's menu, a stepped cube from 460 to 540 nm by 20 nm (scene.h5), a stepped cube from 450
to 750 nm by 20 nm (steps.h5) and a fast (swept) cube from 460 to 740 nm by 20 nm (sweep.h5), each
with a plane more on either side for the wavelengths the grating spreads across the detector,
saved with Save As. With CORVANE_ACQUIRED_CUBE_KEEP=<folder> the files stay in that folder.

This script runs those tests with the variable set and reads the files with h5py, an HDF5 reader
that shares no code with the program: 16-bit planes, the wavelengths of the plan in order, the
range and step of scene.h5, one exposure for every plane, timestamps in acquisition order, and the
simulated scene: the mean of each of its six patches (four pixels in from the patch's edges, less
the dark level of 100 counts and the fixed pattern (x + 3 y) mod 16) must be floor(L t S) within
five standard errors of that mean (a pixel's noise is sqrt(signal + 4) counts), with L = 10 counts
per millisecond, t the plane's exposure and S the broadband lamp times the patch's reflectance at
the wavelength each column saw, floor taken column by column. The grating passes
1000 sin(180 - a) nm at an angle a, and column x of the 640 wide camera (6.5 um pixels, 100 mm
optics) sees a - atan((x - 319.5) 6.5 / 100000) for the motor at a; a stepped plane was taken
with the motor at its recorded angle (on the motor's 0.01 degree steps), a swept plane of
wavelength w at the middle of the motor's travel between w - s/2 and w + s/2, each sent to
180 - asin(w / 1000) degrees on the motor's steps. The scene is restated here from its documentation
(src/components/devices/KcSimulatedScene.h), not taken from the program.

It is a check, not a benchmark: it prints one line per check and "agree yes" or "agree no", and
exits non-zero on any disagreement.

Usage: /usr/bin/python3 bench/compare/acquired_cube_check.py BUILD_DIR
"""

import math
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from widget_test import run_widget_test  # noqa: E402

TEST_FILTERS = ["SystemCommandsTest.SteppedCubeFromTheImagerMenuOpensItsWindow",
                "SimulatedSystemsTest.ImagerCubesShowThePatchSpectra"]
TIMEOUT_S = 600
# The planes of each cube (its plan and one step more on either side, for the +-17 nm the
# grating spreads across the detector) and whether it was swept.
CUBES = {
    "scene.h5": ([440.0 + 20.0 * k for k in range(7)], False),
    "steps.h5": ([430.0 + 20.0 * k for k in range(18)], False),
    "sweep.h5": ([440.0 + 20.0 * k for k in range(17)], True),
}
LIGHT_PER_MS = 10.0
DARK = 100.0

# The patches: base reflectance and absorption bands (centre, depth, width), in order 1..6.
PATCHES = [
    (0.90, []),
    (0.80, [(480, 0.70, 18)]),
    (0.75, [(550, 0.80, 22)]),
    (0.85, [(610, 0.60, 15), (700, 0.45, 30)]),
    (0.70, [(500, 0.50, 35), (660, 0.70, 14)]),
    (0.60, [(440, 0.35, 20), (750, 0.65, 25)]),
]


def lamp(nm):
    return 0.35 + 0.65 * math.exp(-((nm - 620.0) / 220.0) ** 2)


def reflectance(patch, nm):
    base, bands = PATCHES[patch - 1]
    r = base
    for centre, depth, width in bands:
        r *= 1.0 - depth * math.exp(-0.5 * ((nm - centre) / width) ** 2)
    return r


def span(a, b, n):
    """The cells of n whose centres fall in the fraction [a, b): first and one past the last."""
    return math.ceil(a * n - 0.5), math.ceil(b * n - 0.5)


def patch_cells(patch, width, height):
    c, r = (patch - 1) % 3, (patch - 1) // 3
    x0, x1 = span(0.04 + 0.21 * c, 0.04 + 0.21 * c + 0.17, width)
    y0, y1 = span(0.08 + 0.42 * r, 0.08 + 0.42 * r + 0.34, height)
    return x0 + 4, x1 - 4, y0 + 4, y1 - 4


def grating(angle):
    return 1000.0 * math.sin(math.radians(180.0 - angle))


def motor_step(angle):
    return math.floor(angle * 100.0 + 0.5) / 100.0


def motor_angle(wavelength):
    return motor_step(180.0 - math.degrees(math.asin(wavelength / 1000.0)))


def plane_angle(swept, step, wavelength, angle):
    """The motor angle a plane was taken at: a stepped plane's recorded angle on the motor's
    step; a swept plane's middle of the travel across its band, wavelength -+ step / 2."""
    if not swept:
        return motor_step(angle)
    return 0.5 * (motor_angle(wavelength - step / 2.0) + motor_angle(wavelength + step / 2.0))


def column_wavelength(angle, x, width):
    """SimulatedImager's field: 6.5 um pixels behind 100 mm optics."""
    return grating(angle - math.degrees(math.atan((x - (width - 1) / 2.0) * 6.5 / 100000.0)))


def run_tests(build_dir, folder):
    for test_filter in TEST_FILTERS:
        run_widget_test(build_dir, test_filter, "CORVANE_ACQUIRED_CUBE_KEEP", folder, TIMEOUT_S)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    import h5py
    import numpy

    failures = []

    def check(what, ok, detail=""):
        print(f"{what}: {'ok' if ok else 'WRONG'} {detail}".rstrip())
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        run_tests(sys.argv[1], folder)
        for name, (plan, swept) in CUBES.items():
            with h5py.File(os.path.join(folder, name), "r") as f:
                cube = f["Cube"]
                images = cube["Images"][()]
                wavelengths = [float(w) for w in cube["Wavelength"][()]]
                exposures = [float(t) for t in cube["TimeExposure"][()]]
                angles = [float(a) for a in cube["Angle"][()]]
                stamps = [s.decode() if isinstance(s, bytes) else str(s) for s in cube["Timestamp"][()]]
                check(f"{name} planes", images.shape[0] == len(plan), str(images.shape))
                check(f"{name} pixel type", images.dtype.name == "uint16", images.dtype.name)
                check(f"{name} wavelengths", all(abs(w - p) < 1e-6 for w, p in zip(wavelengths, plan))
                      and len(wavelengths) == len(plan), str(wavelengths))
                check(f"{name} one exposure", len(set(exposures)) == 1 and exposures[0] > 0.0, str(exposures[:1]))
                check(f"{name} timestamps in order", stamps == sorted(stamps))
                if name == "scene.h5":
                    info = cube["Info/Cube"].attrs
                    check("scene.h5 range", float(info["LowerWavelength"]) == 460.0
                          and float(info["UpperWavelength"]) == 540.0 and float(info["WavelengthStep"]) == 20.0)
                height, width = images.shape[1], images.shape[2]
                ys, xs = numpy.mgrid[0:height, 0:width]
                pattern = (xs + 3 * ys) % 16
                step = plan[1] - plan[0]
                worst_counts = 0.0
                worst_errors = 0.0
                for k in range(min(len(images), len(plan))):
                    angle = plane_angle(swept, step, wavelengths[k], angles[k])
                    signals = images[k].astype(numpy.float64) - DARK - pattern
                    for patch in range(1, 7):
                        x0, x1, y0, y1 = patch_cells(patch, width, height)
                        columns = [math.floor(LIGHT_PER_MS * exposures[k] * 1000.0
                                              * lamp(column_wavelength(angle, x, width))
                                              * reflectance(patch, column_wavelength(angle, x, width)))
                                   for x in range(x0, x1)]
                        want = sum(columns) / len(columns)
                        mean = float(signals[y0:y1, x0:x1].mean())
                        n = (x1 - x0) * (y1 - y0)
                        distance = abs(mean - want)
                        worst_counts = max(worst_counts, distance)
                        worst_errors = max(worst_errors, distance / math.sqrt((want + 4.0) / n))
                check(f"{name} patch spectra", worst_errors < 5.0 and worst_counts < 2.0,
                      f"worst {worst_counts:.3f} counts = {worst_errors:.2f} standard errors")

    print("agree", "no" if failures else "yes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
