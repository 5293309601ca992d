#!/usr/bin/python3
"""Times the cube file export and import against h5py (HDF5) and astropy (FITS).

The benchmark program corvane_bench_cube_files and this script write and read the same
cube: PLANES planes of 1024 x 1024 unsigned 16-bit pixels, pixel (column c, row r) of
plane i being (i * 7 + r * 3 + c) mod 65536.

- HDF5: group "Cube" with the contiguous dataset "Images" [planes][rows][columns] of
  little-endian unsigned 16-bit integers, written and read one plane at a time.
- FITS: one primary image of three axes, unsigned 16-bit through BZERO 32768.

Our saves write a temporary file in the target's folder, make it reach the disk (fsync) and
rename it over the target. Each save is compared twice: with h5py / astropy doing the same
(temporary file, fsync, rename), and with their plain write to the target.

"agree" means the files our program wrote, read back with h5py or astropy, hold exactly the
pixels of the formula.

Usage: cube_files_compare.py PATH/TO/corvane_bench_cube_files
"""

import json
import os
import sys
import tempfile
import time

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

PLANES = int(os.environ.get("CORVANE_CUBE_FILES_PLANES", "100"))
WIDTH = 1024
HEIGHT = 1024
REPEATS = 5


def make_cube():
    r = np.arange(HEIGHT, dtype=np.int64)[:, None]
    c = np.arange(WIDTH, dtype=np.int64)[None, :]
    return np.stack([((i * 7 + r * 3 + c) & 0xFFFF).astype(np.uint16) for i in range(PLANES)])


def best_of(function):
    function()  # warm-up, as the benchmark program does before its import timing
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times) * 1000.0, sum(times) / len(times) * 1000.0


def h5py_export(path, cube):
    import h5py

    with h5py.File(path, "w") as f:
        images = f.create_group("Cube").create_dataset("Images", shape=cube.shape, dtype="<u2")
        for i in range(cube.shape[0]):
            images[i] = cube[i]
        f["Cube"].create_group("Info").create_group("Camera").attrs["ExposureTime"] = np.array([0.1])


def safely(write, path, cube):
    """write(path, cube) into a temporary file of the same folder, fsync, then rename over path."""
    folder = os.path.dirname(path)
    temporary = os.path.join(folder, "." + os.path.basename(path) + ".tmp")
    write(temporary, cube)
    descriptor = os.open(temporary, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)
    os.replace(temporary, path)
    descriptor = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def h5py_import(path):
    import h5py

    with h5py.File(path, "r") as f:
        images = f["Cube"]["Images"]
        return [images[i] for i in range(images.shape[0])]


class KeptImport:
    """The imports reading into one cube kept from run to run (no fresh pages per run): h5py
    straight into it (read_direct), astropy through a memory map of the file, converted from
    the file's byte order as it is copied in."""

    def __init__(self):
        self.cube = np.empty((PLANES, HEIGHT, WIDTH), np.uint16)

    def h5py(self, path):
        import h5py

        with h5py.File(path, "r") as f:
            f["Cube"]["Images"].read_direct(self.cube)
        return self.cube

    def astropy(self, path):
        from astropy.io import fits

        # Unsigned 16-bit pixels are stored as signed ones with BZERO 32768: read unscaled
        # through the memory map, the offset is the top bit flipped, into the kept cube.
        with fits.open(path, memmap=True, do_not_scale_image_data=True) as hdus:
            raw = hdus[0].data
            if hdus[0].header.get("BZERO") == 32768 and raw.dtype.itemsize == 2:
                np.bitwise_xor(raw.view(">u2"), np.uint16(0x8000), out=self.cube)  # FITS is big-endian
            else:
                np.copyto(self.cube, raw, casting="unsafe")
        return self.cube


FRESH_IMPORT = """
import sys, time
import h5py
import numpy as np
start = time.perf_counter()
with h5py.File(sys.argv[1], "r") as f:
    images = f["Cube"]["Images"]
    planes = [images[i] for i in range(images.shape[0])]
print(time.perf_counter() - start)
"""


def h5py_import_fresh(path):
    """The time h5py takes to read the cube in a process of its own that has read nothing
    before (its first result pays for fresh memory, as a program opening a file does): the
    mean over REPEATS processes, in ms."""
    import subprocess

    times = []
    for _ in range(REPEATS):
        out = subprocess.run([sys.executable, "-c", FRESH_IMPORT, path], check=True, capture_output=True,
                             text=True).stdout
        times.append(float(out.split()[-1]))
    return sum(times) / len(times) * 1000.0


def astropy_export(path, cube):
    from astropy.io import fits

    fits.PrimaryHDU(data=cube).writeto(path, overwrite=True)


def astropy_import(path):
    from astropy.io import fits

    with fits.open(path, memmap=False) as hdus:
        return np.array(hdus[0].data, dtype=np.uint16)


def run_ours(binary, folder):
    out = os.path.join(folder, "bench.json")
    env = dict(os.environ, CORVANE_CUBE_FILES_DIR=folder, CORVANE_CUBE_FILES_PLANES=str(PLANES))
    _, peak = benchrow.run_program([binary, "--benchmark_format=console", "--benchmark_out=" + out,
                                    "--benchmark_out_format=json"], env=env, quiet_stdout=True)
    # Held at most: the cube written and the cube read back.
    benchrow.emit_peak(binary, peak, 2 * PLANES * WIDTH * HEIGHT * 2)
    with open(out) as f:
        results = json.load(f)["benchmarks"]
    times = {}
    for b in results:
        name = b["name"].split("/")[0]
        if b.get("error_occurred"):
            continue
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
        times[name] = b["real_time"] * scale
    return times


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    cube = make_cube()
    with tempfile.TemporaryDirectory() as folder:
        ours = run_ours(sys.argv[1], folder)

        agree_h5 = agree_fits = None
        try:
            agree_h5 = bool(np.array_equal(np.stack(h5py_import(os.path.join(folder, "ours.h5"))), cube))
        except Exception as error:  # missing module or file
            print("h5py check failed:", error)
        if "BM_FitsExport" in ours:
            try:
                agree_fits = bool(np.array_equal(astropy_import(os.path.join(folder, "ours.fits")), cube))
            except Exception as error:
                print("astropy check failed:", error)

        kept = KeptImport()
        theirs_h5 = os.path.join(folder, "theirs.h5")
        theirs_fits = os.path.join(folder, "theirs.fits")
        rows = [
            ("HDF5 export", "BM_HdfExport", "h5py safe", lambda: safely(h5py_export, theirs_h5, cube), agree_h5),
            ("HDF5 export", "BM_HdfExport", "h5py", lambda: h5py_export(theirs_h5, cube), agree_h5),
            ("HDF5 import", "BM_HdfImport", "h5py", lambda: h5py_import(theirs_h5), agree_h5),
            ("HDF5 import", "BM_HdfImport", "h5py kept", lambda: kept.h5py(theirs_h5), agree_h5),
            ("FITS export", "BM_FitsExport", "astropy safe", lambda: safely(astropy_export, theirs_fits, cube),
             agree_fits),
            ("FITS export", "BM_FitsExport", "astropy", lambda: astropy_export(theirs_fits, cube), agree_fits),
            ("FITS import", "BM_FitsImport", "astropy", lambda: astropy_import(theirs_fits), agree_fits),
            ("FITS import", "BM_FitsImport", "astropy kept", lambda: kept.astropy(theirs_fits), agree_fits),
        ]
        print(f"{PLANES} planes of {WIDTH} x {HEIGHT} unsigned 16-bit ({cube.nbytes / 2**20:.0f} MiB), "
              f"mean of {REPEATS} runs")
        print(f"{'operation':<13} {'ours ms':>9} {'theirs ms':>10} {'library':>12} {'ratio':>7}  agree")
        for label, key, library, function, agree in rows:
            if key not in ours:
                print(f"{label:<13} {'n/a':>9}")
                continue
            try:
                _, mean = best_of(function)
            except ImportError as error:  # h5py or astropy not installed: no row to compare
                print(f"{label:<13} {ours[key]:>9.1f} {'-':>10} {library:>12}  ({error})")
                benchrow.emit(f"{label} {PLANES}x{WIDTH}^2 u16", ours[key] / 1e3, None, None, None, cube.nbytes, 1)
                continue
            ratio = mean / ours[key]  # theirs / ours: above 1, ours is faster
            print(f"{label:<13} {ours[key]:>9.1f} {mean:>10.1f} {library:>12} {ratio:>7.2f}  {agree}")
            their = library.replace(" safe", " tmp+fsync") if library.endswith("safe") else (
                library if library.endswith("kept") else library + " plain")
            benchrow.emit(f"{label} {PLANES}x{WIDTH}^2 u16", ours[key] / 1e3, mean / 1e3, their, agree, cube.nbytes, 1)
            # The fresh process is the plain h5py read's other form: once, after its row (after
            # the kept row too it would give a second, differing "h5py fresh process" row).
            if key == "BM_HdfImport" and library == "h5py":
                try:
                    fresh = h5py_import_fresh(theirs_h5)
                except Exception as error:  # missing module
                    print("h5py in a fresh process failed:", error)
                    continue
                print(f"{label:<13} {ours[key]:>9.1f} {fresh:>10.1f} {'h5py fresh':>12} {fresh / ours[key]:>7.2f}  "
                      f"{agree}")
                benchrow.emit(f"{label} {PLANES}x{WIDTH}^2 u16", ours[key] / 1e3, fresh / 1e3,
                              "h5py fresh process", agree, cube.nbytes, 1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
