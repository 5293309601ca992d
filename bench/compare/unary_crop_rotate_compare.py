#!/usr/bin/python3
"""Times unary operations, crop and binning, quarter turns and flips of cubes against numpy
(single thread), written as usual and in a form that keeps its memory (kept_form below), and,
for the turns and flips, OpenCV's cv2.rotate and cv2.flip into results it keeps.

The benchmark program corvane_bench_unary_crop_rotate and this script build the same cubes:
"small" (64 planes of 512 x 512) and "large" (32 planes of 2048 x 2048), each as unsigned
16-bit pixels v = ((k * 2654435761 + 97 p) mod 2^32) >> 20 (k the pixel index in plane p)
and as 32-bit float v / 16 - 100.

Times: ours from the benchmark program (Google Benchmark, real time per cube); numpy's and
OpenCV's the best of a few runs of the usual expression (numpy's own casts). Agreement is
checked on the small cube against a numpy reference that applies the program's conversion
rules (truncation toward zero to 32 bits, INT_MIN for NaN, infinities and values beyond,
unsigned 16-bit keeping the low 16 bits; float rounded to nearest): bit for bit through the
SHA-256 of the whole result, and for the results of log10 and 10^x, which depend on the
mathematical library, within one ulp on every 61st pixel when the digests differ, of
numpy's result or, where numpy's own vectorised log10 strays further, of the correctly
rounded value.

Usage: unary_crop_rotate_compare.py PATH/TO/corvane_bench_unary_crop_rotate [small,large] [REGEX]
(REGEX, when given, keeps only the kernels whose names it matches.)
"""

import decimal
import hashlib
import json
import re
import os
import subprocess
import sys
import tempfile
import warnings

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchrow  # noqa: E402

try:
    import cv2  # noqa: E402  (at its default thread count)
except ImportError:  # the table then has no OpenCV rows
    cv2 = None

warnings.simplefilter("ignore")
np.seterr(all="ignore")

SHAPES = {"small": (64, 512, 512), "large": (32, 2048, 2048)}
TYPES = {"u16": np.uint16, "i32": np.int32, "f32": np.float32, "f64": np.float64}
SAMPLE_STEP = 61


def make_cubes(shape):
    planes, height, width = shape
    k = np.arange(width * height, dtype=np.uint64)
    u16 = np.empty(shape, dtype=np.uint16)
    for p in range(planes):
        v = ((k * np.uint64(2654435761) + np.uint64(97 * p)) & np.uint64(0xFFFFFFFF)) >> np.uint64(20)
        u16[p] = v.reshape(height, width).astype(np.uint16)
    f32 = (u16.astype(np.float32) / np.float32(16.0) - np.float32(100.0)).astype(np.float32)
    return {"u16": u16, "f32": f32}


# The program's conversion of real values to each pixel type.
def convert(x, dst):
    x = np.asarray(x, dtype=np.float64)
    if dst is np.float64:
        return x
    if dst is np.float32:
        return x.astype(np.float32)
    t = np.trunc(x)
    ok = np.isfinite(t) & (t >= -2147483648.0) & (t <= 2147483647.0)
    i32 = np.where(ok, t, -2147483648.0).astype(np.int64).astype(np.int32)
    return i32 if dst is np.int32 else i32.astype(np.uint16)


def reference_unary(a, op, dst):
    s = a.astype(np.float64)
    if op == 0:
        return convert(s, dst)
    if op == 1:
        c = convert(s, dst)
        return np.negative(c)  # wraps for the integer types, flips the sign for the reals
    if op == 4:
        return convert(np.sqrt(s), dst)
    if op == 5:
        return convert(np.log10(s), dst)
    if op == 6:
        return convert(np.power(10.0, s), dst)
    if op == 7:
        return convert(np.abs(s), dst)
    raise ValueError(op)


def timed_unary(a, op, dst):
    if op == 0:
        return a.astype(dst)
    if op == 1:
        return np.negative(a, dtype=dst, casting="unsafe")
    if op == 4:
        return np.sqrt(a, dtype=np.float64).astype(dst, copy=False)
    if op == 5:
        return np.log10(a, dtype=np.float64).astype(dst, copy=False)
    if op == 6:
        return np.power(10.0, a, dtype=np.float64).astype(dst, copy=False)
    if op == 7:
        return np.abs(a).astype(dst, copy=False)
    raise ValueError(op)


def crop_box(shape):
    _, h, w = shape
    return w // 8, h // 8, w * 3 // 4, h * 3 // 4


def reference_reduce(a, binning, dst):
    if binning == 1:
        x, y, w, h = crop_box(a.shape)
        return convert(a[:, y:y + h, x:x + w], dst)
    p, h, w = a.shape
    blocks = a.reshape(p, h // binning, binning, w // binning, binning).astype(np.float64)
    total = np.zeros((p, h // binning, w // binning))
    for r in range(binning):  # row by row, left to right, as the program sums
        for c in range(binning):
            total = total + blocks[:, :, r, :, c]
    return convert(total / float(binning * binning), dst)


def timed_reduce(a, binning, dst):
    if binning == 1:
        x, y, w, h = crop_box(a.shape)
        return a[:, y:y + h, x:x + w].astype(dst)
    p, h, w = a.shape
    return a.reshape(p, h // binning, binning, w // binning, binning).mean(axis=(2, 4)).astype(dst)


TURNS = {
    "rot90": lambda a: np.rot90(a, k=-1, axes=(1, 2)).copy(),
    "rot180": lambda a: a[:, ::-1, ::-1].copy(),
    "rot270": lambda a: np.rot90(a, k=1, axes=(1, 2)).copy(),
    "fliplr": lambda a: a[:, :, ::-1].copy(),
    "flipud": lambda a: a[:, ::-1, :].copy(),
}


def cv2_turn(name):
    if cv2 is None:
        return None
    codes = {"rot90": cv2.ROTATE_90_CLOCKWISE, "rot180": cv2.ROTATE_180, "rot270": cv2.ROTATE_90_COUNTERCLOCKWISE}

    kept = {}

    def run(a):
        p, h, w = a.shape
        quarter = name in ("rot90", "rot270")
        shape = (p, w, h) if quarter else (p, h, w)
        # The result is kept from run to run, as the program's own benchmark keeps its own.
        out = kept.get((shape, a.dtype))
        if out is None:
            out = kept.setdefault((shape, a.dtype), np.empty(shape, dtype=a.dtype))
        for i in range(p):
            if name in codes:
                cv2.rotate(a[i], codes[name], dst=out[i])
            else:
                cv2.flip(a[i], 1 if name == "fliplr" else 0, dst=out[i])
        return out

    return run


KEPT_BLOCK = 1 << 15  # pixels per block of a float64 intermediate: it stays in the caches


def kept_form(name, a):
    """The timed work of a kernel as numpy does it at its best on one thread: the result (and any
    scratch) allocated once here and written again by every run, out= everywhere, a float64
    intermediate made block by block. The same numpy operations and casts as the usual form.
    Returns a function of no argument that runs it and returns the result."""
    parts = name.split("_")
    if parts[0] == "unary":
        op, dst = int(parts[1][2:]), TYPES[parts[4]]
        out = np.empty(a.shape, dst)
        flat_in, flat_out = a.reshape(-1), out.reshape(-1)
        scratch = np.empty(KEPT_BLOCK, np.float64 if op in (4, 5, 6) else a.dtype)

        def run():
            if op == 0:
                np.copyto(out, a, casting="unsafe")
            elif op == 1:
                np.negative(a, out=out, dtype=dst, casting="unsafe")
            elif op == 7 and a.dtype == np.uint16:
                np.copyto(out, a, casting="unsafe")  # abs of unsigned pixels: the pixels
            else:
                # In double, as the usual form asks (numpy would pick float for 16-bit pixels).
                fn = {4: lambda x, out: np.sqrt(x, out=out, dtype=np.float64),
                      5: lambda x, out: np.log10(x, out=out, dtype=np.float64),
                      6: lambda x, out: np.power(10.0, x, out=out, dtype=np.float64), 7: np.abs}[op]
                for b in range(0, flat_in.size, KEPT_BLOCK):
                    t = scratch[:min(KEPT_BLOCK, flat_in.size - b)]
                    fn(flat_in[b:b + t.size], out=t)
                    np.copyto(flat_out[b:b + t.size], t, casting="unsafe")
            return out
        return run
    if parts[0] in ("crop", "bin2x2", "bin4x4"):
        dst = TYPES[parts[3]]
        binning = {"crop": 1, "bin2x2": 2, "bin4x4": 4}[parts[0]]
        p, h, w = a.shape
        if binning == 1:
            x, y, cw, ch = crop_box(a.shape)
            out = np.empty((p, ch, cw), dst)

            def run():
                np.copyto(out, a[:, y:y + ch, x:x + cw], casting="unsafe")
                return out
            return run
        out = np.empty((p, h // binning, w // binning), dst)
        means = np.empty((p, h // binning, w // binning), np.float64)

        def run():
            a.reshape(p, h // binning, binning, w // binning, binning).mean(axis=(2, 4), out=means)
            np.copyto(out, means, casting="unsafe")
            return out
        return run
    turn = name.rsplit("_", 1)[0]
    view = {"rot90": lambda: np.rot90(a, k=-1, axes=(1, 2)), "rot180": lambda: a[:, ::-1, ::-1],
            "rot270": lambda: np.rot90(a, k=1, axes=(1, 2)), "fliplr": lambda: a[:, :, ::-1],
            "flipud": lambda: a[:, ::-1, :]}[turn]
    out = np.empty(view().shape, a.dtype)

    def run():
        np.copyto(out, view())
        return out
    return run


def kernels(cubes):
    """(name, timed function, reference function, libm-bound, exact sample or None) per kernel."""
    out = []
    for op in (0, 1, 4, 5, 6, 7):
        for src in ("u16", "f32"):
            for dst_name, dst in TYPES.items():
                a = cubes[src]
                out.append((f"unary_op{op}_{src}_to_{dst_name}",
                            (lambda a=a, op=op, dst=dst: timed_unary(a, op, dst)),
                            (lambda a=a, op=op, dst=dst: reference_unary(a, op, dst)), op in (5, 6),
                            (lambda a=a, op=op, dst=dst: exact_sample(a, op, dst))))
    for binning, base in ((1, "crop"), (2, "bin2x2"), (4, "bin4x4")):
        for dst_name in ("u16", "f32"):
            dst = TYPES[dst_name]
            a = cubes["u16"]
            out.append((f"{base}_u16_to_{dst_name}", (lambda a=a, b=binning, dst=dst: timed_reduce(a, b, dst)),
                        (lambda a=a, b=binning, dst=dst: reference_reduce(a, b, dst)), False, None))
    for name, fn in TURNS.items():
        for src in ("u16", "f32"):
            a = cubes[src]
            out.append((f"{name}_{src}", (lambda a=a, fn=fn: fn(a)), (lambda a=a, fn=fn: fn(a)), False, None))
    return out


def best_time(fn, repeats):
    return benchrow.best_of_runs(fn, repeats)[0] * 1000.0


def ulp_agree(ours, ref):
    """Every sampled pixel equal, or within one ulp for reals (NaN matching NaN)."""
    if ours.shape != ref.shape:
        return False
    if ref.dtype.kind == "f":
        both_nan = np.isnan(ours) & np.isnan(ref)
        same = (ours == ref) | both_nan
        close = np.abs(ours.astype(np.float64) - ref.astype(np.float64)) <= np.spacing(np.abs(ref)).astype(np.float64)
        return bool(np.all(same | close))
    return bool(np.array_equal(ours, ref))


def exact_sample(source, op, dst):
    """log10 or 10^x of every sampled source pixel, correctly rounded to double (decimal
    arithmetic at 40 digits), then converted as the program converts."""
    decimal.getcontext().prec = 40
    values = []
    for x in source.reshape(-1)[::SAMPLE_STEP].astype(np.float64):
        try:
            d = decimal.Decimal(float(x))
            values.append(float(d.log10() if op == 5 else decimal.Decimal(10) ** d))
        except (decimal.InvalidOperation, OverflowError):
            values.append(float("nan") if op == 5 else float("inf"))
        except decimal.Overflow:
            values.append(float("inf"))
    return convert(np.array(values), dst)


def agreement(digests, name, reference, libm, exact=None):
    if digests is None or reference is None:
        return "n/a"
    ref = np.ascontiguousarray(reference())
    with open(os.path.join(digests, name + ".sha256")) as f:
        ours_digest = f.read().strip()
    if hashlib.sha256(ref.tobytes()).hexdigest() == ours_digest:
        return "yes"
    if libm:
        sample = np.fromfile(os.path.join(digests, name + ".sample"), dtype=ref.dtype)
        if ulp_agree(sample, ref.reshape(-1)[::SAMPLE_STEP]):
            return "yes (1 ulp)"
        # numpy's own vectorised log10 may be 2 ulp from the C library's: judge against the
        # correctly rounded values instead.
        if exact is not None and ulp_agree(sample, exact()):
            return "yes (1 ulp of exact)"
    return "no"


def run_ours(program, sizes, pattern):
    env = dict(os.environ, CORVANE_REDUCTION_SIZES=",".join(sizes))
    args = [program, "--benchmark_format=json", f"--benchmark_filter=copy|{pattern}"]
    out = subprocess.run(args, env=env, check=True, capture_output=True, text=True)
    times, rates, moved, faults = {}, {}, {}, {}
    for b in json.loads(out.stdout)["benchmarks"]:
        name = b["name"].split("/min_time")[0].replace("/real_time", "")
        scale = {"ms": 1.0, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b.get("time_unit", "ms")]
        times[name] = b["real_time"] * scale
        rates[name] = b.get("GBps", 0.0) / 1e9
        moved[name] = b.get("bytes")
        faults[name] = b.get("faults")
    return times, rates, moved, faults


# Every kernel here shares its planes out over the cores (rows of a plane, or whole planes).
def our_threads(name):
    return 0


def table_row(key, ours_ms, theirs_ms, library, agree, moved):
    """The row of this kernel in scripts/bench.sh's table."""
    verdict = True if agree.startswith("yes") else False if agree == "no" else None
    benchrow.emit(key, ours_ms / 1e3, theirs_ms / 1e3, library, verdict, moved, our_threads(key))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    program = sys.argv[1]
    sizes = sys.argv[2].split(",") if len(sys.argv) > 2 else ["small", "large"]
    pattern = sys.argv[3] if len(sys.argv) > 3 else "."
    with tempfile.TemporaryDirectory() as digests:
        subprocess.run([program], env=dict(os.environ, CORVANE_REDUCTION_DIGESTS=digests), check=True,
                       capture_output=True)
        times, rates, moved, faults = run_ours(program, sizes, pattern)
        # faults: page faults of our process per timed run (fresh result pages; ~0 when the
        # result memory is reused, as the figures assume).
        print(f"{'kernel':34s} {'ours ms':>10s} {'theirs ms':>10s} {'library':>8s} {'ratio':>7s} {'agree':>12s}"
              f" {'faults':>7s}")
        for size in sizes:
            cubes = make_cubes(SHAPES[size])
            repeats = 3 if size == "small" else 2
            for name, timed, reference, libm, exact in kernels(cubes):
                key = f"{name}/{size}"
                if key not in times or not re.search(pattern, name):
                    continue
                agree = agreement(digests, name, reference, libm, exact) if size == "small" else "(small)"
                theirs = best_time(timed, repeats)
                ours = times[key]
                fresh = faults.get(key)
                fresh = f"{fresh:7.0f}" if fresh is not None else f"{'-':>7s}"
                print(f"{key:34s} {ours:10.2f} {theirs:10.2f} {'numpy':>8s} {theirs / ours:7.2f} {agree:>12s} {fresh}")
                table_row(key, ours, theirs, "numpy 1 thread", agree, moved.get(key))
                src = cubes["f32" if "_f32" in name.split("_to_")[0] else "u16"]
                kept = kept_form(name, src)
                # The usual form's agreement holds when the kept one gives the same result.
                same = agree if np.array_equal(kept(), timed(), equal_nan=True) else "no"
                theirs = best_time(kept, repeats + 1)
                del kept
                print(f"{key:34s} {ours:10.2f} {theirs:10.2f} {'kept':>8s} {theirs / ours:7.2f} {same:>12s} {fresh}")
                table_row(key, ours, theirs, "numpy 1 thread kept", same, moved.get(key))
                turn = name.rsplit("_", 1)[0]
                if turn in TURNS and cv2 is not None:
                    src = cubes[name.rsplit("_", 1)[1]]
                    fn = cv2_turn(turn)
                    # OpenCV's result equals numpy's, so ours agrees with it as with numpy's.
                    same = agree if np.array_equal(fn(src), TURNS[turn](src)) else "no"
                    theirs = best_time(lambda: fn(src), repeats)
                    print(f"{key:34s} {ours:10.2f} {theirs:10.2f} {'cv2':>8s} {theirs / ours:7.2f} {same:>12s} {fresh}")
                    table_row(key, ours, theirs, f"OpenCV {cv2.getNumThreads()} thr kept", same, moved.get(key))
            del cubes
        print()
        print("bandwidth (bytes read + written per second, ours):")
        for size in sizes:
            copy = rates.get(f"copy/{size}", 0.0)
            print(f"  plain copy {size}: {copy:.1f} GB/s")
            for name in sorted(rates):
                if name.endswith("/" + size) and not name.startswith("copy") and (
                        name.startswith(("unary_op0", "unary_op1", "unary_op7", "crop", "rot", "flip"))):
                    print(f"  {name:34s} {rates[name]:6.1f} GB/s  ({rates[name] / copy:.2f} of copy)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
