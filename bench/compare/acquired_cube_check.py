#!/usr/bin/python3
"""Checks the cube that the main road's widget test acquires and saves, with h5py.

The widget test SystemCommandsTest.SteppedCubeFromTheImagerMenuOpensItsWindow of
corvane_gui_tests connects the shipped simulated imaging system (Devices/SimulatedImager.xml)
from the main window, acquires a stepped cube from 460 to 540 nm by 20 nm through the imager's
"Hyperspectral acquisition" entry and saves the cube window with Save As to scene.h5. With
CORVANE_ACQUIRED_CUBE_KEEP=<folder> the file stays in that folder.

This script runs that one test with the variable set and reads the file with h5py, an HDF5
reader that shares no code with the program: five 16-bit planes, the wavelengths of the plan in
order, the range and step in the cube's information, one exposure for every plane, timestamps in
acquisition order, and the pixel of the scene's first band on every plane as the simulated bench
predicts it: 100 counts of offset plus 10 counts per millisecond of exposure at the band's peak
(450 nm), falling by 1 % per nm, within one count (the filter's motor resolution).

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

TEST_FILTER = "SystemCommandsTest.SteppedCubeFromTheImagerMenuOpensItsWindow"
TIMEOUT_S = 300
WAVELENGTHS = [460.0, 480.0, 500.0, 520.0, 540.0]
LIGHT_PER_MS = 10.0
OFFSET = 100.0


def run_test(build_dir, folder):
    run_widget_test(build_dir, TEST_FILTER, "CORVANE_ACQUIRED_CUBE_KEEP", folder, TIMEOUT_S)


def expected_pixel(wavelength, exposure_s):
    level = LIGHT_PER_MS * exposure_s * 1000.0 * max(0.0, 1.0 - abs(wavelength - 450.0) / 100.0)
    return min(OFFSET + math.floor(level), 65535.0)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    import h5py

    failures = []

    def check(what, ok, detail=""):
        print(f"{what}: {'ok' if ok else 'WRONG'} {detail}".rstrip())
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        run_test(sys.argv[1], folder)
        with h5py.File(os.path.join(folder, "scene.h5"), "r") as f:
            cube = f["Cube"]
            images = cube["Images"][()]
            wavelengths = [float(w) for w in cube["Wavelength"][()]]
            exposures = [float(t) for t in cube["TimeExposure"][()]]
            stamps = [s.decode() if isinstance(s, bytes) else str(s) for s in cube["Timestamp"][()]]
            info = cube["Info/Cube"].attrs
            check("planes", images.shape[0] == len(WAVELENGTHS), str(images.shape))
            check("pixel type", images.dtype.name == "uint16", images.dtype.name)
            check("wavelengths", wavelengths == WAVELENGTHS, str(wavelengths))
            check("range", float(info["LowerWavelength"]) == 460.0 and float(info["UpperWavelength"]) == 540.0
                  and float(info["WavelengthStep"]) == 20.0)
            check("one exposure", len(set(exposures)) == 1 and exposures[0] > 0.0, str(exposures))
            check("timestamps in order", stamps == sorted(stamps), str(stamps))
            for k, wavelength in enumerate(wavelengths[:len(images)]):
                want = expected_pixel(wavelength, exposures[k])
                got = float(images[k, 0, 0])
                check(f"scene at {wavelength:g} nm", abs(got - want) <= 1.0, f"{got:g} (model {want:g})")

    print("agree", "no" if failures else "yes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
