"""Cost of a scalar map through the installed _vextrel module: no map, a short map and a long one.

For each case cast_array converts the same elements (rounding "nearest-even", unmatched elements
clamped) with no map and with each map below, and prints, for each, its time and that time over
no map's; for a long map also its time over the 16-entry map's, which stays near 1 when a lookup
costs the same whatever the map's length:
  float64 -> uint8   {nan: 0} (the README's first example), over random float64 elements around
                     [0, 256), some out of range, never NaN; and the NumPy recipe for the same
                     conversion, np.clip(np.rint(np.nan_to_num(x, nan=0)), 0, 255).astype(np.uint8)
  uint16 -> uint8    {i: i >> 8 for i in range(65536)}  over random uint16 elements
  float64 -> int32   {float(i): i for i in range(1000)} over random integral float64 elements in
                     [0, 2000), half of which match an entry
  float64 -> float32 the same map and elements
The 16-entry maps are the first 16 entries of the long ones. Each round times every variant of a
case in turns (best of --repeats calls, time.perf_counter, each call's map parsing included), in
an order that changes from round to round (bench_numpy.TURN_ORDERS): over every six rounds of a
case's three variants each takes every place in the order, and has its turn right after every
other variant's, equally often, so none gains from its place. --rounds is rounded up to a
multiple of six (12 by default). A time is the median over the rounds, a ratio the median of the
per-round ratios, so a burst of load from another process moves one round, not the figure. Not a
test: nothing passes or fails.

Usage: python3 benchmarks/bench_scalar_map.py [--elements N] [--rounds N] [--repeats N]
"""

import argparse
import statistics
import sys
import time

import numpy as np

import _vextrel
from bench_numpy import turn_orders, whole_rounds


def best_time(function, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def cases(elements, rng):
    """(pair name, elements, target, [(map label, entries)], NumPy recipe or None) per case."""
    readings = rng.normal(128.0, 100.0, elements)
    recipe = ("NumPy recipe", lambda: np.clip(np.rint(np.nan_to_num(readings, nan=0)), 0, 255)
              .astype(np.uint8))
    yield "float64 -> uint8", readings, "uint8", [("{nan: 0}", {float("nan"): 0})], recipe
    uint16_elements = rng.integers(0, 65536, elements, dtype=np.uint16)
    lut = {i: i >> 8 for i in range(65536)}
    yield "uint16 -> uint8", uint16_elements, "uint8", maps_of(lut), None
    float_elements = rng.integers(0, 2000, elements).astype(np.float64)
    table = {float(i): i for i in range(1000)}
    yield "float64 -> int32", float_elements, "int32", maps_of(table), None
    yield "float64 -> float32", float_elements, "float32", maps_of(table), None


def maps_of(long_map):
    """The 16-entry map made of long_map's first entries, then long_map itself."""
    return [("16 entries", dict(list(long_map.items())[:16])), (f"{len(long_map)} entries", long_map)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elements", type=int, default=10**7)
    parser.add_argument("--rounds", type=int, default=12,
                        help="rounds per case, rounded up to a multiple of six (the median is kept)")
    parser.add_argument("--repeats", type=int, default=3, help="calls per variant in a round (the best is kept)")
    args = parser.parse_args()
    rng = np.random.default_rng(12345)
    print(f"{args.elements} elements, median of {whole_rounds(3, args.rounds)} rounds "
          f"of the best of {args.repeats} calls; "
          f"NumPy {np.__version__}, Python {sys.version.split()[0]}")
    print(f"{'pair':<20}{'map':<16}{'time':>10}{'/ no map':>10}{'/ 16 entries':>14}")
    for name, arr, target, maps, recipe in cases(args.elements, rng):
        def convert(entries):
            return lambda: _vextrel.cast_array(arr, target_dtype=target, rounding_mode="nearest-even",
                                               out_of_range_mode="clamp", scalar_map_entries=entries)

        variants = [("no map", convert(None))] + [(label, convert(entries)) for label, entries in maps]
        if recipe is not None:
            if not np.array_equal(recipe[1](), variants[-1][1]()):
                sys.exit(f"bench_scalar_map: the NumPy recipe gives other values for {name}")
            variants.append(recipe)
        for _, function in variants:
            function()  # untimed: caches and allocator warmed
        times = [[] for _ in variants]
        for order in turn_orders(len(variants), args.rounds):
            for k in order:
                times[k].append(best_time(variants[k][1], args.repeats))
        short = next((k for k, (label, _) in enumerate(variants) if label == "16 entries"), None)
        for k, (label, _) in enumerate(variants):
            over_none = statistics.median(t / n for t, n in zip(times[k], times[0]))
            row = f"{name:<20}{label:<16}{statistics.median(times[k]) * 1e3:>8.1f}ms{over_none:>10.2f}"
            if short is not None and k > short:
                row += f"{statistics.median(t / s for t, s in zip(times[k], times[short])):>14.2f}"
            print(row)


if __name__ == "__main__":
    main()
