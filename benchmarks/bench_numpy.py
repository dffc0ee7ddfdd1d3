"""Throughput of the installed _vextrel module against NumPy, measured side by side in one process.

For every (source, target) pair, with an empty scalar map and each out-of-range setting, on
arrays of 10^7 and 10^3 elements, it prints:
  cast/astype  cast_array time / arr.astype(t) time                      (lower is better)
  into/roof    cast_array_into bandwidth (input + output bytes per second, output already
               touched) / np.copyto bandwidth on float64 arrays of the same length
                                                                        (higher is better)
  recipe/cast  time of the NumPy recipe a user writes for the same safe conversion
               / cast_array time                                        (higher is better)
  8el/astype   cast_array time on 8 elements / astype's on 8 elements   (lower is better)
Every time is the best over several rounds (time.perf_counter; 8 by default). In each round the
operations compared in one row take turns, each timed right after an untimed call of its own, in
an order that changes from round to round (TURN_ORDERS): over every eight rounds of the four
large-array operations, and every two of the two 8-element ones, each operation takes every
place in the order, and has its turn right after every other operation's, equally often.
--repeats is rounded up to such whole cycles.
Not a test: nothing passes or fails.

Usage: python3 benchmarks/bench_numpy.py [--quick] [--repeats N] [--pairs int32:int8,float64:uint8]
"""

import argparse
import math
import os
import sys
import time

import numpy as np

import _vextrel

TYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
         "float16", "float32", "float64"]
MODES = [None, "clamp", "wrap"]
MODE_NAMES = {None: "no mode", "clamp": "clamp", "wrap": "wrap"}
ROUNDING = "nearest-even"
SIZES = [10**7, 10**3]
SMALL = 8
# Share of elements drawn outside the target's range for clamp and wrap.
OUT_OF_RANGE_SHARE = 1 / 8

# One representative pair per family and shape of conversion, for --quick.
QUICK_PAIRS = [
    ("int32", "int8"), ("int64", "uint64"), ("int16", "uint32"), ("uint8", "int32"),
    ("int32", "int32"),
    ("float64", "int32"), ("float32", "uint8"), ("float16", "int16"), ("float64", "uint64"),
    ("int32", "float32"), ("int64", "float16"), ("int16", "float64"),
    ("float64", "float32"), ("float32", "float16"), ("float16", "float32"), ("float16", "float16"),
    ("float64", "float64"),
]


def is_float(name):
    return name.startswith("float")


def family(s, t):
    return f"{'float' if is_float(s) else 'int'}->{'float' if is_float(t) else 'int'}"


def int_fits(s, t):
    si, ti = np.iinfo(s), np.iinfo(t)
    return si.min >= ti.min and si.max <= ti.max


def pair_kind(s, t):
    """How the module converts the pair: 'copy', 'widen' (done by the driver) or 'kernel'."""
    if is_float(s):
        return "copy" if s == t and s != "float16" else "kernel"
    if s == t:
        return "copy"
    if not is_float(t):
        return "widen" if int_fits(s, t) else "kernel"
    if t == "float64" or (t == "float32" and np.dtype(s).itemsize <= 2):
        return "widen"
    return "kernel"


def shape(s, t):
    """'same', 'widen' or 'narrow', by the value ranges of the two types."""
    if s == t:
        return "same"
    if not is_float(s) and not is_float(t):
        return "widen" if int_fits(s, t) else "narrow"
    slo, shi = domain(s)
    tlo, thi = domain(t)
    return "widen" if tlo <= slo and shi <= thi else "narrow"


def reads_out_of_range(s, t):
    """Whether the out-of-range setting can change what the module does for the pair."""
    return pair_kind(s, t) == "kernel" and not (not is_float(s) and is_float(t))


def domain(name):
    """Smallest and largest finite value of an element type (exact ints for integer types)."""
    if is_float(name):
        m = float(np.finfo(name).max)
        return -m, m
    info = np.iinfo(name)
    return int(info.min), int(info.max)


def valid_interval(s, t):
    """The source values that convert without a range error, as (lo, hi) within s's domain."""
    dlo, dhi = domain(s)
    if not is_float(t):
        info = np.iinfo(t)
        lo, hi = max(dlo, int(info.min)), min(dhi, int(info.max))
        if is_float(s):
            # Keep clear of bounds that the float type cannot hold exactly, and of rounding up
            # past them.
            lo, hi = float(lo), float(hi)
            lo += max(1.0, abs(lo) * 2.0**-10) if lo < 0 else 0.0
            hi -= max(1.0, abs(hi) * 2.0**-10)
        return lo, hi
    if is_float(s):
        m = float(np.finfo(t).max)
        return max(dlo, -m), min(dhi, m)
    return dlo, dhi


def draw(rng, s, lo, hi, n):
    if is_float(s):
        return rng.uniform(lo, hi, size=n).astype(s)
    return rng.integers(lo, hi, size=n, dtype=s, endpoint=True)


def make_input(rng, s, t, mode, n):
    """Values that take the conversion's real path: in range with no mode (so the call runs to
    its end), some out of range under clamp and wrap; never NaN."""
    lo, hi = valid_interval(s, t)
    if is_float(t) and is_float(s):
        # Finite values spread over half the target's range.
        lo, hi = lo / 2, hi / 2
    x = draw(rng, s, lo, hi, n)
    # A float that overflows a narrower float type is an error under wrap too.
    out_allowed = mode == "clamp" or (mode == "wrap" and not is_float(t))
    if not out_allowed or not reads_out_of_range(s, t):
        return x
    dlo, dhi = domain(s)
    vlo, vhi = valid_interval(s, t)
    span = max(vhi - vlo, 1)
    step = 1 if not is_float(s) else max(1.0, abs(vhi) * 2.0**-8)
    regions = []
    if dlo < vlo - step:
        regions.append((max(dlo, vlo - 2 * span), vlo - step))
    if dhi > vhi + step:
        regions.append((vhi + step, min(dhi, vhi + 2 * span)))
    if not regions:
        return x
    picked = np.flatnonzero(rng.random(n) < OUT_OF_RANGE_SHARE)
    for k, (rlo, rhi) in enumerate(regions):
        part = picked[k::len(regions)]
        x[part] = draw(rng, s, rlo, rhi, part.size)
    return x


def recipe(s, t, mode):
    """(description, function of x) of what a NumPy user writes today for the same conversion
    under nearest-even rounding and the given out-of-range setting."""
    kind = pair_kind(s, t)
    if s == t:
        return "x.copy()", lambda x: x.copy()
    if kind == "widen" or (not is_float(s) and is_float(t)):
        return "x.astype(t)", lambda x: x.astype(t)
    if is_float(s) and is_float(t):
        if np.finfo(t).max >= np.finfo(s).max:
            return "x.astype(t)", lambda x: x.astype(t)
        if mode == "clamp":
            m = float(np.finfo(t).max)
            return "np.clip(x, -max, max).astype(t)", lambda x: np.clip(x, -m, m).astype(t)

        def checked(x):
            y = x.astype(t)
            if (np.isinf(y) & np.isfinite(x)).any():
                raise ValueError("overflow")
            return y
        return "astype, then test isinf(y) & isfinite(x)", checked
    info = np.iinfo(t)
    lo, hi = int(info.min), int(info.max)
    if not is_float(s):
        if mode == "clamp":
            return "np.clip(x, lo, hi).astype(t)", lambda x: np.clip(x, lo, hi).astype(t)
        if mode == "wrap":
            return "x.astype(t) (wraps)", lambda x: x.astype(t)

        def checked(x):
            if x.min() < lo or x.max() > hi:
                raise ValueError("out of range")
            return x.astype(t)
        return "min/max tests, then astype", checked
    # float to integer: round first (astype truncates); bounds the float type cannot hold are
    # replaced by its own largest value.
    fmax = float(np.finfo(s).max)
    clo, chi = max(float(lo), -fmax), min(float(hi), fmax)
    if mode == "clamp":
        return "np.clip(np.rint(x), lo, hi).astype(t)", lambda x: np.clip(np.rint(x), clo, chi).astype(t)
    if mode == "wrap":
        width = np.float64(2.0**info.bits)
        unsigned = f"uint{info.bits}"

        def wrapped(x):
            r = np.rint(x)
            if np.isnan(r).any():
                raise ValueError("NaN")
            return np.mod(r, width).astype(unsigned).view(t)
        return "rint, NaN test, np.mod(r, 2**bits).astype(uint).view(t)", wrapped

    def checked(x):
        r = np.rint(x)
        if np.isnan(r).any() or r.min() < lo or r.max() > hi:
            raise ValueError("NaN or out of range")
        return r.astype(t)
    return "rint, NaN/min/max tests, then astype", checked


def best_time(fn, repeats, number):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


# The orders in which 1 to 4 operations take their turns, one order per round; the rounds go
# through an operation count's orders again and again. In each pass through them (a cycle) every
# operation takes every place in the order equally often and has its turn right after every other
# operation's equally often, and each round starts with the operation that ended the round before
# (so at a round's start an operation only follows itself). Whatever one operation leaves behind
# (freed temporaries, dirty cache lines still to be written back) thus falls on each of the others
# equally. Rotating one order by a place each round would not do: of two operations timed beside
# NumPy's, one would have its turn right after NumPy's in two rounds of three, the other in one.
TURN_ORDERS = {
    1: [(0,)],
    2: [(0, 1), (1, 0)],
    3: [(0, 1, 2), (2, 0, 1), (1, 2, 0), (0, 2, 1), (1, 0, 2), (2, 1, 0)],
    4: [(0, 1, 2, 3), (3, 0, 1, 2), (2, 0, 3, 1), (1, 3, 0, 2),
        (2, 1, 0, 3), (3, 2, 1, 0), (0, 2, 3, 1), (1, 3, 2, 0)],
}


def whole_rounds(count, rounds):
    """rounds, rounded up to whole cycles of the orders for count operations."""
    cycle = len(TURN_ORDERS[count])
    return -(-rounds // cycle) * cycle


def turn_orders(count, rounds):
    """The order of each round for count operations, over rounds rounded up to whole cycles."""
    orders = TURN_ORDERS[count]
    return [orders[r % len(orders)] for r in range(whole_rounds(count, rounds))]


def round_times(fns, rounds, number):
    """Time per call of each function in each round: one list per round, in the order of fns.

    In each round every function runs once untimed and is then timed over number calls, so every
    figure is the function's own steady state: timed right after another function, or after the
    allocator has handed its pages back, it would pay for fresh pages and cold caches. The
    functions take their turns in the orders of TURN_ORDERS, over rounds rounded up to whole
    cycles, so no function gains from its place in fns."""
    times = []
    for order in turn_orders(len(fns), rounds):
        row = [math.inf] * len(fns)
        for k in order:
            fn = fns[k]
            fn()
            start = time.perf_counter()
            for _ in range(number):
                fn()
            row[k] = (time.perf_counter() - start) / number
        times.append(row)
    return times


def best_times(fns, repeats, number):
    """Best time per call of each function over repeats rounds of round_times."""
    return [min(column) for column in zip(*round_times(fns, repeats, number))]


def calls_per_repeat(n):
    return max(1, min(2000, 10**6 // n))


def copy_roof(n, repeats):
    """Bytes per second of np.copyto between two float64 arrays of n elements (both touched)."""
    a = np.ones(n, dtype=np.float64)
    b = np.zeros(n, dtype=np.float64)
    t = best_time(lambda: np.copyto(b, a), repeats, calls_per_repeat(n))
    return 16 * n / t


def measure(rng, s, t, mode, n, roof, repeats):
    x = make_input(rng, s, t, mode, n)
    number = calls_per_repeat(n)

    def cast():
        return _vextrel.cast_array(x, target_dtype=t, rounding_mode=ROUNDING, out_of_range_mode=mode)

    cast()  # fails here, before any timing, if the input would stop the call early
    out = np.zeros(n, dtype=t)
    out[...] = 1

    def into():
        _vextrel.cast_array_into(x, out, rounding_mode=ROUNDING, out_of_range_mode=mode)

    _, recipe_fn = recipe(s, t, mode)
    t_cast, t_astype, t_into, t_recipe = best_times(
        [cast, lambda: x.astype(t), into, lambda: recipe_fn(x)], repeats, number)
    bandwidth = n * (np.dtype(s).itemsize + np.dtype(t).itemsize) / t_into
    return {
        "cast/astype": t_cast / t_astype,
        "into/roof": bandwidth / roof,
        "recipe/cast": t_recipe / t_cast,
    }


def measure_small(rng, s, t, mode, repeats):
    x = make_input(rng, s, t, mode, SMALL)
    t_cast, t_astype = best_times(
        [lambda: _vextrel.cast_array(x, target_dtype=t, rounding_mode=ROUNDING, out_of_range_mode=mode),
         lambda: x.astype(t)], repeats, 2000)
    return t_cast / t_astype


COLUMNS = ["cast/astype", "into/roof", "recipe/cast", "8el/astype"]
CELL = 12


def print_table(n, roof, rows):
    print(f"\nn = {n} elements; copy roof (np.copyto float64 -> float64): {roof / 1e9:.2f} GB/s")
    group = "".join(c.rjust(CELL) for c in COLUMNS)
    head = f"{'pair':<17}{'kind':<7}"
    print(head + " | ".join(f"{MODE_NAMES[m]:^{len(group)}}" for m in MODES))
    print(" " * len(head) + " | ".join(group for _ in MODES))
    for (s, t), per_mode in rows:
        cells = []
        for m in MODES:
            r = per_mode.get(m)
            if r is None:
                cells.append(f"{'(mode not read: as no mode)':^{len(group)}}")
            else:
                cells.append("".join(f"{r[c]:{CELL}.2f}" for c in COLUMNS))
        print(f"{s + '->' + t:<17}{pair_kind(s, t):<7}" + " | ".join(cells))


def print_recipes(pairs):
    print("\nNumPy recipes timed for recipe/cast (rounding nearest-even):")
    seen = {}
    for s, t in pairs:
        for m in MODES if reads_out_of_range(s, t) else [None]:
            label = recipe(s, t, m)[0]
            key = (family(s, t), shape(s, t), MODE_NAMES[m] if reads_out_of_range(s, t) else "any mode")
            seen.setdefault(key, set()).add(label)
    for (fam, kind, mode), labels in sorted(seen.items()):
        print(f"  {fam:<13}{kind:<7}{mode:<9}: {' | '.join(sorted(labels))}")
    print("  (same/widen/narrow: by the value ranges of the two types)")


PLAIN_RECIPES = ("x.copy()", "x.astype(t)", "x.astype(t) (wraps)")


def targets(s, t, mode):
    """The aims for one setting: (column, bound, True when the figure must reach the bound (a
    floor) rather than stay under it (a ceiling)). The recipe aim applies only where the recipe
    does more than one plain astype or copy."""
    aims = [("cast/astype", 1.0, False), ("into/roof", 0.8, True), ("8el/astype", 1.5, False)]
    if recipe(s, t, mode)[0] not in PLAIN_RECIPES:
        aims.append(("recipe/cast", 5.0 if np.dtype(t).itemsize <= 2 else 3.0, True))
    return aims


def print_targets(n, rows):
    """How many settings meet each aim (recipe/cast: 5x for 8- and 16-bit targets, 3x for wider
    ones, where the recipe checks or clamps), with the first few that miss."""
    for column in COLUMNS:
        met, total, misses = 0, 0, []
        for (s, t), per_mode in rows:
            for m, r in per_mode.items():
                for c, bound, floor in targets(s, t, m):
                    if c != column:
                        continue
                    total += 1
                    if (r[c] >= bound) if floor else (r[c] <= bound):
                        met += 1
                    else:
                        misses.append(f"{s}->{t} {MODE_NAMES[m]} {r[c]:.2f}")
        if total:
            aim = {"cast/astype": "<= 1.0", "into/roof": ">= 0.8", "8el/astype": "<= 1.5",
                   "recipe/cast": ">= 5 (8/16-bit targets), >= 3 (wider), checked recipes"}[column]
            shown = "; ".join(misses[:6]) + (f"; ... {len(misses) - 6} more" if len(misses) > 6 else "")
            print(f"  {column} {aim}: {met}/{total} settings" + (f"; missed by {shown}" if misses else ""))


def print_summary(n, rows):
    """Worst figure of each ratio over all pairs and settings at this size."""
    worst = {}
    for (s, t), per_mode in rows:
        for m, r in per_mode.items():
            for c in COLUMNS:
                key = c
                value = r[c]
                higher_better = c in ("into/roof", "recipe/cast")
                current = worst.get(key)
                if current is None or (value < current[0] if higher_better else value > current[0]):
                    worst[key] = (value, f"{s}->{t} {MODE_NAMES[m]}")
    print(f"worst at n = {n}: " + "; ".join(f"{c} {v:.2f} ({where})" for c, (v, where) in worst.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="representative pairs only")
    parser.add_argument("--repeats", type=int, default=8,
                        help="rounds per figure, rounded up to a multiple of 8 (of 2 for 8el/astype); "
                             "the best is kept")
    parser.add_argument("--pairs", default=None, help="comma-separated source:target pairs")
    args = parser.parse_args()
    repeats = args.repeats
    if args.pairs:
        pairs = [tuple(p.split(":")) for p in args.pairs.split(",")]
    elif args.quick:
        pairs = QUICK_PAIRS
    else:
        pairs = [(s, t) for s in TYPES for t in TYPES]

    print(f"_vextrel against NumPy {np.__version__}, Python {sys.version.split()[0]}; "
          f"empty scalar map, rounding {ROUNDING}, best of {whole_rounds(4, repeats)} rounds "
          f"({whole_rounds(2, repeats)} for 8el/astype)")
    # None of the NumPy operations timed here calls BLAS, so OpenBLAS's core type does not
    # change them; it is shown for comparison with other runs.
    print("OPENBLAS_CORETYPE: " + os.environ.get("OPENBLAS_CORETYPE", "(unset)"))
    rng = np.random.default_rng(20261212)
    np.seterr(all="ignore")  # the recipes' casts of out-of-range values warn
    small = {}
    for s, t in pairs:
        for m in MODES if reads_out_of_range(s, t) else [None]:
            small[(s, t, m)] = measure_small(rng, s, t, m, repeats)
    for n in SIZES:
        roof = copy_roof(n, repeats)
        rows = []
        for s, t in pairs:
            per_mode = {}
            for m in MODES if reads_out_of_range(s, t) else [None]:
                per_mode[m] = measure(rng, s, t, m, n, roof, repeats)
                per_mode[m]["8el/astype"] = small[(s, t, m)]
            rows.append(((s, t), per_mode))
        print_table(n, roof, rows)
        print_summary(n, rows)
        print_targets(n, rows)
    print_recipes(pairs)


if __name__ == "__main__":
    main()
