#!/usr/bin/python3
"""Times the cube arithmetic and concatenation against the same work in numpy (single thread),
written as usual (each result a new array) and in a form that keeps its memory (Kept below:
results and scratch reused from run to run, out= everywhere, blocks that stay in the caches).

The benchmark program corvane_bench_arithmetic and this script build the same synthetic
inputs from integer formulas: a cube of PLANES planes of WIDTH x HEIGHT unsigned 16-bit
pixels (plane p at "Wavelength" 400 + p), a second cube of the same shape holding small
values 0 to 15, and a spectrum whose point p is (400 + p, 1.5 + 0.25 p). Each kernel combines
the cube with

    a constant:  Add 37.5, Divide 3, Power 1.5, Min 5000.5;
    a spectrum:  the y of the point nearest to the plane's wavelength;
    the second cube: its plane nearest in wavelength (here the plane of the same index);

into a 16-bit and a float result, by the program's rules: with a value, every result is
computed in double and converted once (truncation toward zero to 32 bits, -2147483648 for
values beyond, of which 16 bits keep the low bits; nearest float), Min converting both sides
first; with a cube, Add and Min work on the converted pixels in the result type (16 bits
wrap), Divide gives 0 for a zero divisor and divides integers truncating, Power is computed
in double from the pixels' values. Concatenate joins the two cubes, converted into the result.

The benchmark program writes a SHA-256 digest of every result cube (raw little-endian pixels,
plane after plane); numpy's results are hashed the same way, so "agree" means bit-for-bit
equal results. GB/s counts the bytes read and written, a copy's as read plus written.

Power: on processors with AVX-512, numpy computes np.power with its own vector routine, which
differs from the C library's pow (which the program uses) in the last bit for many values,
enough to change a truncated integer. numpy is timed as it is; the Power results are checked
against numpy run again in a child process with its AVX-512 dispatch turned off
(NPY_DISABLE_CPU_FEATURES), where np.power is the C library's pow.

Usage: arithmetic_compare.py PATH/TO/corvane_bench_arithmetic
"""

import json
import os
import subprocess
import sys
import tempfile

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("MKL_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

PLANES = int(os.environ.get("CORVANE_ARITHMETIC_PLANES", "100"))
WIDTH = 1024
HEIGHT = 1024
MASK = np.uint64(0xFFFFFFFF)

CONSTANTS = {"Add": 37.5, "Divide": 3.0, "Power": 1.5, "Min": 5000.5}
OUTPUTS = [("ushort", np.uint16), ("float", np.float32)]


def pattern(k, multiplier, offset, shift):
    return (((k * np.uint64(multiplier) + np.uint64(offset)) & MASK) >> np.uint64(shift)).astype(np.uint16)


def make_inputs():
    k = np.arange(WIDTH * HEIGHT, dtype=np.uint64)
    cube = [pattern(k, 2654435761, p * 97, 18) for p in range(PLANES)]
    second = [pattern(k, 40503, p * 7, 28) for p in range(PLANES)]
    spectrum = [1.5 + 0.25 * p for p in range(PLANES)]
    return cube, second, spectrum


def convert(q, dtype):
    """A float64 array into the result type by the program's rule."""
    if dtype == np.float32:
        with np.errstate(over="ignore", invalid="ignore"):
            return q.astype(np.float32)
    inside = (q > -2147483649.0) & (q < 2147483648.0)
    t = np.where(inside, q, 0.0).astype(np.int32)
    t[~inside] = np.iinfo(np.int32).min
    return t.astype(np.uint16)  # the low 16 bits


def with_value(plane, op, v, dtype):
    p = plane.astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        if op == "Add":
            return convert(p + v, dtype)
        if op == "Divide":
            return convert(p / v, dtype)
        if op == "Power":
            return convert(np.power(p, v), dtype)
    # Min: both sides converted into the result type first.
    cv = convert(np.array([v]), dtype)[0]
    return np.minimum(convert(p, dtype), cv)


def with_plane(a, b, op, dtype):
    if op == "Power":
        with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
            return convert(np.power(a.astype(np.float64), b.astype(np.float64)), dtype)
    if dtype == np.uint16:
        if op == "Add":
            return (a.astype(np.uint32) + b).astype(np.uint16)
        if op == "Divide":
            return np.where(b == 0, 0, a // np.maximum(b, 1)).astype(np.uint16)
        return np.minimum(a, b)
    if op == "Add":
        return (a.astype(np.float64) + b).astype(np.float32)
    if op == "Divide":
        q = np.zeros(a.shape, dtype=np.float64)
        np.divide(a.astype(np.float64), b, out=q, where=b != 0)
        return q.astype(np.float32)
    return np.minimum(a, b).astype(np.float32)


def compute(kernel, dtype, cube, second, spectrum):
    mode, _, op = kernel.partition("/")
    if mode == "Concatenate":
        return [plane.astype(dtype) for plane in cube] + [plane.astype(dtype) for plane in second]
    if mode == "Constant":
        return [with_value(plane, op, CONSTANTS[op], dtype) for plane in cube]
    if mode == "Spectrum":
        return [with_value(plane, op, spectrum[p], dtype) for p, plane in enumerate(cube)]
    return [with_plane(a, b, op, dtype) for a, b in zip(cube, second)]


BLOCK = 1 << 16  # pixels per block: a block's float64 scratch (512 KiB) stays in the caches


class Kept:
    """The same work as numpy does it at its best on one thread: the result planes and the
    scratch allocated once and reused from run to run, every step written with out=, a plane
    worked in blocks small enough for the caches where a float64 intermediate is needed. The
    conversion into 16 bits is numpy's own cast (float64 to int32, truncating; then the low 16
    bits), which on this processor gives the program's results for every value these inputs
    produce."""

    def __init__(self, dtype):
        self.dtype = dtype
        self.planes = [np.empty(WIDTH * HEIGHT, dtype) for _ in range(2 * PLANES)]
        self.f = np.empty(BLOCK, np.float64)
        self.i = np.empty(BLOCK, np.int32)
        self.zero = np.empty(BLOCK, np.bool_)

    def store(self, f, out):
        """The float64 values f into the result block out, by the program's rule."""
        if self.dtype == np.float32:
            np.copyto(out, f, casting="unsafe")
        else:
            i = self.i[:f.size]
            np.copyto(i, f, casting="unsafe")
            np.copyto(out, i, casting="unsafe")

    def with_value(self, plane, op, v, out):
        if op == "Min":
            np.minimum(plane, convert(np.array([v]), self.dtype)[0], out=out)
            return
        ufunc = {"Add": np.add, "Divide": np.divide, "Power": np.power}[op]
        for b in range(0, plane.size, BLOCK):
            f = self.f[:min(BLOCK, plane.size - b)]
            ufunc(plane[b:b + f.size], v, out=f)
            self.store(f, out[b:b + f.size])

    def with_plane(self, a, b, op, out):
        if op == "Power":
            for k in range(0, a.size, BLOCK):
                f = self.f[:min(BLOCK, a.size - k)]
                np.power(a[k:k + f.size], b[k:k + f.size], out=f, dtype=np.float64)
                self.store(f, out[k:k + f.size])
        elif op == "Add":
            np.add(a, b, out=out, dtype=self.dtype)  # exact in float too: sums below 2^24
        elif op == "Min":
            np.minimum(a, b, out=out, dtype=self.dtype)
        elif self.dtype == np.uint16:
            np.floor_divide(a, b, out=out)  # numpy's integer division by zero gives 0
        else:
            # The float quotient of two 16-bit integers is the double one rounded (double has
            # more than twice float's digits); 0 where the divisor is 0.
            for k in range(0, a.size, BLOCK):
                n = min(BLOCK, a.size - k)
                np.divide(a[k:k + n], b[k:k + n], out=out[k:k + n], dtype=np.float32)
                np.equal(b[k:k + n], 0, out=self.zero[:n])
                np.copyto(out[k:k + n], 0, where=self.zero[:n])

    def compute(self, kernel, cube, second, spectrum):
        with np.errstate(all="ignore"):
            return self.compute_planes(kernel, cube, second, spectrum)

    def compute_planes(self, kernel, cube, second, spectrum):
        mode, _, op = kernel.partition("/")
        flat = [c.reshape(-1) for c in cube]
        if mode == "Concatenate":
            for p, plane in enumerate(flat + [c.reshape(-1) for c in second]):
                np.copyto(self.planes[p], plane, casting="unsafe")
            return self.planes
        out = self.planes[:PLANES]
        if mode == "Cube":
            for p, (a, b) in enumerate(zip(flat, second)):
                self.with_plane(a, b.reshape(-1), op, out[p])
        else:
            for p, plane in enumerate(flat):
                self.with_value(plane, op, CONSTANTS[op] if mode == "Constant" else spectrum[p], out[p])
        return out


digest = benchrow.planes_digest


def run_ours(program):
    with tempfile.TemporaryDirectory() as tmp:
        digests_path = os.path.join(tmp, "digests.txt")
        env = dict(os.environ)
        env["CORVANE_ARITHMETIC_DIGESTS"] = digests_path
        env["CORVANE_ARITHMETIC_PLANES"] = str(PLANES)
        out = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=3",
                              "--benchmark_report_aggregates_only=true"], env=env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        report = json.loads(out)
        digests = benchrow.read_digests(digests_path)
    return benchrow.median_seconds(report, lambda b: b["run_name"].replace("/real_time", "")), digests


def best_of(fn, runs):
    return benchrow.best_of_runs(fn, runs)


AVX512_FEATURES = "AVX512F AVX512CD AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL"


def libm_digest(kernel, name):
    """The digest of one result computed by numpy without its AVX-512 routines."""
    env = dict(os.environ)
    env["NPY_DISABLE_CPU_FEATURES"] = AVX512_FEATURES
    env["CORVANE_ARITHMETIC_ONLY"] = kernel + "/" + name
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "digest"], env=env, check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return out.strip()


def digest_only():
    kernel, _, name = os.environ["CORVANE_ARITHMETIC_ONLY"].rpartition("/")
    cube, second, spectrum = make_inputs()
    print(digest(compute(kernel, dict(OUTPUTS)[name], cube, second, spectrum)))
    return 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "digest" and "CORVANE_ARITHMETIC_ONLY" in os.environ:
        return digest_only()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    ours, digests = run_ours(sys.argv[1])
    cube, second, spectrum = make_inputs()
    cube_bytes = PLANES * WIDTH * HEIGHT * 2

    kernels = ["Constant/" + op for op in CONSTANTS] + ["Spectrum/" + op for op in CONSTANTS] \
        + ["Cube/" + op for op in CONSTANTS] + ["Concatenate"]
    rows = []
    kept = {dtype: Kept(dtype) for _, dtype in OUTPUTS}
    for kernel in kernels:
        for name, dtype in OUTPUTS:
            full = kernel + "/" + name
            runs = 1 if "Power" in kernel else 2
            t_np, result = best_of(lambda: compute(kernel, dtype, cube, second, spectrum), runs)
            mine = libm_digest(kernel, name) if "Power" in kernel else digest(result)
            agree = mine == digests.get(full)
            del result
            # Kept: a first run writes the result pages, the timed ones reuse them.
            kept[dtype].compute(kernel, cube, second, spectrum)
            t_kept, result = best_of(lambda: kept[dtype].compute(kernel, cube, second, spectrum), runs + 1)
            planes = (2 if kernel == "Concatenate" else 1) * PLANES
            # numpy's own power differs from the C library's in the last bit (see above): its
            # verdict is the allocating form's, checked against the C library's pow.
            agree_kept = agree if "Power" in kernel else digest(result[:planes]) == digests.get(full)
            read = cube_bytes if kernel.split("/")[0] in ("Constant", "Spectrum") else 2 * cube_bytes
            written = (2 if kernel == "Concatenate" else 1) * cube_bytes // 2 * np.dtype(dtype).itemsize
            rows.append((full, ours[full], t_np, (read + written) / ours[full] / 1e9, agree))
            rows.append((full + " (kept)", ours[full], t_kept, (read + written) / ours[full] / 1e9, agree_kept))
            benchrow.emit("arithmetic " + full, ours[full], t_np, "numpy 1 thread", agree, read + written, 0)
            benchrow.emit("arithmetic " + full, ours[full], t_kept, "numpy 1 thread kept", agree_kept,
                          read + written, 0)

    stack = np.stack(cube)
    target = np.empty_like(stack)
    t_np, _ = best_of(lambda: np.copyto(target, stack), 3)
    rows.append(("memcpy", ours["Memcpy"], t_np, 2 * cube_bytes / ours["Memcpy"] / 1e9,
                 bool(np.array_equal(stack, target))))
    # The program's plain copy of the cube (one thread), against numpy's copy into memory it holds.
    benchrow.emit("arithmetic memcpy", ours["Memcpy"], t_np, "numpy copyto", rows[-1][4], 2 * cube_bytes, 1)

    print("Cube arithmetic on a %d-plane %dx%d 16-bit cube (%.0f MB), numpy single thread, load %s"
          % (PLANES, WIDTH, HEIGHT, cube_bytes / 1e6, os.getloadavg()[0]))
    print("%-31s %10s %10s %-8s %8s %9s %6s" % ("kernel", "ours ms", "theirs ms", "library", "ratio",
                                                  "ours GB/s", "agree"))
    for name, t_ours, t_np, gbs, agree in rows:
        print("%-31s %10.1f %10.1f %-8s %7.1fx %9.2f %6s"
              % (name, t_ours * 1e3, t_np * 1e3, "numpy", t_np / t_ours, gbs, "yes" if agree else "NO"))
    if "PlaneMatching/1000x1000" in ours:
        print("plane matching of two 1000-plane cubes: %.2f ms" % (ours["PlaneMatching/1000x1000"] * 1e3))
    return 0 if all(r[4] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
