"""Large outputs: cast_array_into against NumPy's unchecked conversion into an existing array.

For five widening pairs and sizes from 1M to 64M elements (2**20 .. 2**26), over which the output
grows from inside the last-level cache to many times it, it prints
  cast_array_into(x, out) time / np.copyto(out2, x, casting="unsafe") time   (lower is better)
The module streams outputs (non-temporal stores) larger than the last-level cache share one core
can count on (core/src/cache_share.h), so the figures show where it starts to stream on this
machine and what that gains. Both outputs are written once before timing (warm: their pages are
mapped). Each round times both operations, each over at least 16M elements' worth of calls right
after an untimed call of its own (bench_numpy.round_times); the two take turns in alternate orders
(bench_numpy.TURN_ORDERS), so each goes first in half the rounds and second in the other half,
and --rounds is rounded up to an even number (12 by default). A figure is the median over the
rounds of the per-round ratio, so a burst of load from another process moves one round, not the
figure. Not a test: nothing passes or fails.

Usage: python3 benchmarks/bench_stream.py [--rounds N] [--sizes 1,2,4] [--pairs uint8:int64,...]
"""

import argparse
import statistics
import sys

import numpy as np

import _vextrel
from bench_numpy import make_input, round_times, whole_rounds

PAIRS = [("uint8", "int64"), ("uint8", "float32"), ("int16", "int32"), ("float32", "float64"),
         ("int32", "float64")]
SIZES_M = [1, 2, 4, 8, 16, 32, 64]  # millions of elements: 2**20 each
ROUNDING = "towards-zero"


def measure(rng, s, t, n, rounds):
    """Median ratio of cast_array_into's time to np.copyto's."""
    x = make_input(rng, s, t, None, n)
    out = np.ones(n, dtype=t)
    numpy_out = np.ones(n, dtype=t)

    def into():
        _vextrel.cast_array_into(x, out, rounding_mode=ROUNDING)

    def copyto():
        np.copyto(numpy_out, x, casting="unsafe")

    ratios = []
    number = max(1, (16 << 20) // n)  # calls per timing: at least 16M elements' worth
    for into_time, copyto_time in round_times([into, copyto], rounds, number):
        ratios.append(into_time / copyto_time)
    assert out.tobytes() == numpy_out.tobytes()
    return statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=12,
                        help="rounds per figure, rounded up to an even number (the median is kept)")
    parser.add_argument("--sizes", default=",".join(map(str, SIZES_M)), help="comma-separated sizes in M elements")
    parser.add_argument("--pairs", default=None, help="comma-separated source:target pairs")
    args = parser.parse_args()
    pairs = [tuple(p.split(":")) for p in args.pairs.split(",")] if args.pairs else PAIRS
    sizes = [int(m) for m in args.sizes.split(",")]

    print(f"_vextrel against NumPy {np.__version__}, Python {sys.version.split()[0]}; "
          f"cast_array_into / np.copyto(casting='unsafe'), warm output, "
          f"median of {whole_rounds(2, args.rounds)} rounds")
    rng = np.random.default_rng(20261213)
    print(f"{'pair':<18}" + "".join(f"{str(m) + 'M':>8}" for m in sizes))
    for s, t in pairs:
        cells = [measure(rng, s, t, m << 20, args.rounds) for m in sizes]
        print(f"{s + '->' + t:<18}" + "".join(f"{r:8.2f}" for r in cells), flush=True)


if __name__ == "__main__":
    main()
