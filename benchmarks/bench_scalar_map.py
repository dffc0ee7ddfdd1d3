"""Cost of a long scalar map against a short one, through the installed _vextrel module.

For each case a long map and a 16-entry map convert the same elements with cast_array; it prints
both times (best of several repeats, time.perf_counter, each call's map parsing included; unmatched
elements clamped) and
long/short, which stays near 1 when a lookup costs the same whatever the map's length:
  uint16 -> uint8    {i: i >> 8 for i in range(65536)}  over random uint16 elements
  float64 -> int32   {float(i): i for i in range(1000)} over random integral float64 elements in
                     [0, 2000), half of which match an entry
  float64 -> float32 the same map and elements
The short maps are the first 16 entries of the long ones. Not a test: nothing passes or fails.

Usage: python3 benchmarks/bench_scalar_map.py [--elements N] [--repeats N]
"""

import argparse
import time

import numpy as np

import _vextrel


def best_time(function, repeats):
    function()  # untimed: caches and allocator warmed
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def cases(elements, rng):
    uint16_elements = rng.integers(0, 65536, elements, dtype=np.uint16)
    lut = {i: i >> 8 for i in range(65536)}
    yield "uint16 -> uint8", uint16_elements, "uint8", lut
    float_elements = rng.integers(0, 2000, elements).astype(np.float64)
    table = {float(i): i for i in range(1000)}
    yield "float64 -> int32", float_elements, "int32", table
    yield "float64 -> float32", float_elements, "float32", table


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elements", type=int, default=10**7)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    rng = np.random.default_rng(12345)
    print(f"{args.elements} elements, best of {args.repeats}")
    print(f"{'pair':<20}{'entries':>8}{'long map':>12}{'16 entries':>12}{'long/short':>12}")
    for name, arr, target, long_map in cases(args.elements, rng):
        short_map = dict(list(long_map.items())[:16])

        def convert(entries):
            return lambda: _vextrel.cast_array(arr, target_dtype=target, rounding_mode="nearest-even",
                                               out_of_range_mode="clamp", scalar_map_entries=entries)

        long_time = best_time(convert(long_map), args.repeats)
        short_time = best_time(convert(short_map), args.repeats)
        print(f"{name:<20}{len(long_map):>8}{long_time * 1e3:>10.1f}ms{short_time * 1e3:>10.1f}ms"
              f"{long_time / short_time:>12.2f}")


if __name__ == "__main__":
    main()
