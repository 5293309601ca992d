#!/usr/bin/python3
"""Checks the files of the first-road widget test with h5py and astropy.

The widget test FirstRoadTest.* of corvane_gui_tests opens an HDF5 cube (data.h5), its
reference cube (reference.h5) and a one-plane FITS dark (dark.fits), normalises the cube
against the reference with that dark, smooths the result with the Gaussian filter and saves it
with Save As to first_road.h5 and first_road_copy.fits (planes' metadata in the companion
first_road_copy.csv). With CORVANE_FIRST_ROAD_KEEP=<folder> it leaves all of them there.

This script runs that one test with the variable set, reads the inputs with h5py and astropy,
computes the normalisation with numpy, (data - dark) / (reference plane - dark) with the
reference plane nearest in "GratingID", then in "Wavelength", and compares it with both saved
files: shape, pixel type (32-bit float), pixel values within float tolerance, wavelengths.
The inputs make every normalised plane constant, which the Gaussian filter leaves unchanged,
so the saved files must hold the normalisation itself; the script checks that premise too.

It is a check, not a benchmark: it prints one line per check and "agree yes" or "agree no",
and exits non-zero on any disagreement.

Usage: /usr/bin/python3 bench/compare/first_road_check.py BUILD_DIR
"""

import csv
import os
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from widget_test import run_widget_test  # noqa: E402

TEST_FILTER = "FirstRoadTest.*"
TIMEOUT_S = 300
PLANES, ROWS, COLUMNS = 6, 20, 24


def run_test(build_dir, folder):
    run_widget_test(build_dir, TEST_FILTER, "CORVANE_FIRST_ROAD_KEEP", folder, TIMEOUT_S)


def read_hdf5(path):
    import h5py

    with h5py.File(path, "r") as f:
        cube = f["Cube"]
        return cube["Images"][()], cube["GratingID"][()], cube["Wavelength"][()]


def read_fits(path):
    from astropy.io import fits

    with fits.open(path, memmap=False) as hdus:
        return np.array(hdus[0].data)


def read_companion(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter="\t"))
    header, body = rows[0], rows[1:]
    return {key: np.array([float(row[i]) for row in body]) for i, key in enumerate(header)}


def nearest_plane(gratings, wavelengths, grating, wavelength):
    """Index of the reference plane nearest in grating, then in wavelength; the first on a tie."""
    best, best_key = 0, None
    for j, (g, w) in enumerate(zip(gratings, wavelengths)):
        key = (abs(float(g) - float(grating)), abs(float(w) - float(wavelength)))
        if best_key is None or key < best_key:
            best, best_key = j, key
    return best


def normalise(data, data_gratings, data_wavelengths, reference, ref_gratings, ref_wavelengths, dark):
    dark = dark.astype(np.float64)
    out = np.empty(data.shape, dtype=np.float32)
    for i in range(data.shape[0]):
        j = nearest_plane(ref_gratings, ref_wavelengths, data_gratings[i], data_wavelengths[i])
        numerator = data[i].astype(np.float64) - dark
        denominator = reference[j].astype(np.float64) - dark
        ratio = np.divide(numerator, denominator, out=np.zeros_like(numerator), where=denominator != 0)
        out[i] = ratio.astype(np.float32)
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    checks = []

    def check(what, ok, detail=""):
        checks.append(bool(ok))
        print("%-48s %s%s" % (what, "yes" if ok else "no", ("  (" + detail + ")") if detail else ""))

    with tempfile.TemporaryDirectory() as folder:
        try:
            run_test(os.path.abspath(sys.argv[1]), folder)
            data, data_gratings, data_wavelengths = read_hdf5(os.path.join(folder, "data.h5"))
            reference, ref_gratings, ref_wavelengths = read_hdf5(os.path.join(folder, "reference.h5"))
            dark = read_fits(os.path.join(folder, "dark.fits")).reshape(ROWS, COLUMNS)
            saved_h5, _, saved_wavelengths = read_hdf5(os.path.join(folder, "first_road.h5"))
            saved_fits = read_fits(os.path.join(folder, "first_road_copy.fits"))
            companion = read_companion(os.path.join(folder, "first_road_copy.csv"))
        except Exception as error:  # a failed test, a missing module or file
            print("check failed:", error)
            print("agree no")
            return 1

        check("inputs: 16-bit cubes, 16-bit dark", data.dtype == np.uint16 and reference.dtype == np.uint16
              and dark.dtype == np.uint16, "%s %s %s" % (data.dtype, reference.dtype, dark.dtype))
        expected = normalise(data, data_gratings, data_wavelengths, reference, ref_gratings, ref_wavelengths,
                             dark)
        flat = all(np.ptp(plane) == 0 for plane in expected)
        check("normalised planes constant (smoothing keeps them)", flat,
              "plane values " + " ".join("%g" % plane.flat[0] for plane in expected))

        for name, saved in (("HDF5", saved_h5), ("FITS", saved_fits)):
            check(name + ": shape", saved.shape == (PLANES, ROWS, COLUMNS), str(saved.shape))
            check(name + ": 32-bit float pixels", saved.dtype.kind == "f" and saved.dtype.itemsize == 4,
                  str(saved.dtype))
            same_shape = saved.shape == expected.shape
            error = float(np.max(np.abs(saved.astype(np.float64) - expected))) if same_shape else float("inf")
            check(name + ": values match numpy's normalisation", same_shape and np.allclose(
                saved, expected, rtol=1e-6, atol=1e-6), "largest difference %.3g" % error)
        check("HDF5: wavelengths", np.array_equal(saved_wavelengths, data_wavelengths),
              " ".join("%g" % w for w in saved_wavelengths))
        fits_wavelengths = companion.get("Wavelength", np.array([]))
        check("FITS companion: wavelengths", np.array_equal(fits_wavelengths, data_wavelengths),
              " ".join("%g" % w for w in fits_wavelengths))

    agree = all(checks)
    print("agree", "yes" if agree else "no")
    return 0 if agree else 1


if __name__ == "__main__":
    sys.exit(main())
