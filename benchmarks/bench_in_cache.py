"""In-cache speed of every pair against NumPy's plain loop, measured side by side in one process.

For each (source, target) pair it converts arrays small enough to stay in the second-level cache
(65,536 elements by default) with rounding "towards-zero" and out_of_range_mode "clamp" (so no
call stops early), and prints
  into/copyto  cast_array_into time / np.copyto(out, x, casting="unsafe") time   (lower is better)
and with --cast also
  cast/astype  cast_array time / x.astype(t) time                                (lower is better)
The inputs are the target's in-range values (bench_numpy.make_input), never NaN. Each round
times every operation of a row once, right after an untimed call of its own
(bench_numpy.round_times), in an order that changes from round to round
(bench_numpy.TURN_ORDERS): over every two rounds (eight with --cast) each operation takes every
place in the order, and has its turn right after every other operation's, equally often, so none
gains from its place. --rounds is rounded up to a whole number of such cycles (8 by default). A
figure is the median over the rounds of the per-round ratio, so a burst of load from another
process moves one round, not the figure. The summary gives the median over the pairs, the pairs
over 1.15 and the worst exact widening (a pair whose every source value the target holds
exactly). Not a test: nothing passes or fails.

Usage: python3 benchmarks/bench_in_cache.py [--elements N] [--rounds N] [--cast]
                                           [--pairs int32:float32,uint8:float64]
"""

import argparse
import statistics
import sys

import numpy as np

import _vextrel
from bench_numpy import TYPES, calls_per_repeat, is_float, make_input, round_times, whole_rounds

ROUNDING = "towards-zero"
MODE = "clamp"
LIMIT = 1.15


def exact_widening(s, t):
    """Whether every value of s is a value of t (so the conversion needs no check or rounding)."""
    if s == t:
        return False
    if is_float(s):
        return is_float(t) and np.finfo(t).bits > np.finfo(s).bits
    info = np.iinfo(s)
    if is_float(t):
        # An integer type fits a float type when its magnitudes fit the significand.
        digits = np.finfo(t).nmant + 1
        return max(-int(info.min), int(info.max)) <= 2**digits
    ti = np.iinfo(t)
    return ti.min <= info.min and info.max <= ti.max


def measure(rng, s, t, n, rounds, with_cast):
    x = make_input(rng, s, t, None, n)
    out = np.ones(n, dtype=t)
    number = calls_per_repeat(n)

    def into():
        _vextrel.cast_array_into(x, out, rounding_mode=ROUNDING, out_of_range_mode=MODE)

    numpy_out = np.ones(n, dtype=t)

    def copyto():
        np.copyto(numpy_out, x, casting="unsafe")

    def cast():
        return _vextrel.cast_array(x, target_dtype=t, rounding_mode=ROUNDING, out_of_range_mode=MODE)

    fns = [into, copyto] + ([cast, lambda: x.astype(t)] if with_cast else [])
    ratios = {"into/copyto": [], "cast/astype": []}
    for times in round_times(fns, rounds, number):
        ratios["into/copyto"].append(times[0] / times[1])
        if with_cast:
            ratios["cast/astype"].append(times[2] / times[3])
    return {k: statistics.median(v) for k, v in ratios.items() if v}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--elements", type=int, default=65536, help="elements per array")
    parser.add_argument("--rounds", type=int, default=8,
                        help="rounds per pair, rounded up to an even number (a multiple of 8 "
                             "with --cast); the median is kept")
    parser.add_argument("--cast", action="store_true", help="also cast_array against astype")
    parser.add_argument("--pairs", default=None, help="comma-separated source:target pairs")
    args = parser.parse_args()
    if args.pairs:
        pairs = [tuple(p.split(":")) for p in args.pairs.split(",")]
    else:
        pairs = [(s, t) for s in TYPES for t in TYPES]

    rounds = whole_rounds(4 if args.cast else 2, args.rounds)
    print(f"_vextrel against NumPy {np.__version__}, Python {sys.version.split()[0]}; n = {args.elements}, "
          f"rounding {ROUNDING}, out_of_range_mode {MODE}, median of {rounds} rounds")
    np.seterr(all="ignore")
    rng = np.random.default_rng(20261213)
    columns = ["into/copyto"] + (["cast/astype"] if args.cast else [])
    print(f"{'pair':<18}" + "".join(f"{c:>13}" for c in columns) + "  exact widening")
    results = []
    for s, t in pairs:
        r = measure(rng, s, t, args.elements, rounds, args.cast)
        results.append(((s, t), r))
        mark = "  yes" if exact_widening(s, t) else ""
        print(f"{s + '->' + t:<18}" + "".join(f"{r[c]:13.2f}" for c in columns) + mark, flush=True)

    for c in columns:
        values = [r[c] for _, r in results]
        over = sorted(((r[c], f"{s}->{t}") for (s, t), r in results if r[c] > LIMIT), reverse=True)
        widenings = [(r[c], f"{s}->{t}") for (s, t), r in results if exact_widening(s, t)]
        print(f"\n{c}: median {statistics.median(values):.3f} over {len(values)} pairs; "
              f"{len(over)} over {LIMIT}" + (": " + ", ".join(f"{p} {v:.2f}" for v, p in over) if over else ""))
        if widenings:
            worst = max(widenings)
            print(f"{c}: worst exact widening {worst[1]} {worst[0]:.2f} "
                  f"({sum(v > 1.0 for v, _ in widenings)} of {len(widenings)} over 1.0)")


if __name__ == "__main__":
    main()
