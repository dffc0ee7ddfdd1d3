"""Large outputs: cast_array_into against NumPy's unchecked conversion into an existing array.

For five widening pairs and sizes from 1M to 64M elements (2**20 .. 2**26), over which the output
grows from inside the last-level cache to many times it, it prints
  into      cast_array_into(x, out) time / np.copyto(out2, x, casting="unsafe") time   (lower is better)
The module streams outputs (non-temporal stores) larger than the last-level cache share one core
can count on; the threshold it read on this machine is printed. With --paths also
  streamed  the same with every output streamed (the module's private threshold set to 0)
  in place  the same with no output streamed
which shows where streaming starts to pay on this machine. Both outputs are written once before
timing (warm: their pages are mapped). Each round times every operation in turns
(bench_numpy.best_times), each over at least 16M elements' worth of calls; a figure is the median
over the rounds of the per-round ratio, so a burst of load from another process moves one round,
not the figure. Not a test: nothing passes or fails.

Usage: python3 benchmarks/bench_stream.py [--rounds N] [--sizes 1,2,4] [--pairs uint8:int64,...] [--paths]
"""

import argparse
import statistics
import sys

import numpy as np

import _vextrel
from bench_numpy import best_times, make_input

PAIRS = [("uint8", "int64"), ("uint8", "float32"), ("int16", "int32"), ("float32", "float64"),
         ("int32", "float64")]
SIZES_M = [1, 2, 4, 8, 16, 32, 64]  # millions of elements: 2**20 each
ROUNDING = "towards-zero"


def measure(rng, s, t, n, rounds, paths):
    """Median ratios to np.copyto: "into" as the module decides, and with `paths` also "streamed"
    and "in place", the two ways it can write the output, forced."""
    x = make_input(rng, s, t, None, n)
    out = np.ones(n, dtype=t)
    numpy_out = np.ones(n, dtype=t)

    def into():
        _vextrel.cast_array_into(x, out, rounding_mode=ROUNDING)

    def forced(threshold):
        def call():
            machine = _vextrel._stream_threshold(threshold)
            into()
            _vextrel._stream_threshold(machine)
        return call

    def copyto():
        np.copyto(numpy_out, x, casting="unsafe")

    fns = {"into": into, "copyto": copyto}
    if paths:
        fns.update({"streamed": forced(0), "in place": forced(2**63)})
    ratios = {k: [] for k in fns if k != "copyto"}
    number = max(1, (16 << 20) // n)  # calls per timing: at least 16M elements' worth
    for _ in range(rounds):
        times = dict(zip(fns, best_times(list(fns.values()), 1, number)))
        for k in ratios:
            ratios[k].append(times[k] / times["copyto"])
    assert out.tobytes() == numpy_out.tobytes()
    return {k: statistics.median(v) for k, v in ratios.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=11, help="rounds per figure (the median is kept)")
    parser.add_argument("--sizes", default=",".join(map(str, SIZES_M)), help="comma-separated sizes in M elements")
    parser.add_argument("--pairs", default=None, help="comma-separated source:target pairs")
    parser.add_argument("--paths", action="store_true",
                        help="also the output always streamed and never streamed, forced")
    args = parser.parse_args()
    pairs = [tuple(p.split(":")) for p in args.pairs.split(",")] if args.pairs else PAIRS
    sizes = [int(m) for m in args.sizes.split(",")]

    print(f"_vextrel against NumPy {np.__version__}, Python {sys.version.split()[0]}; "
          f"cast_array_into / np.copyto(casting='unsafe'), warm output, median of {args.rounds} rounds")
    print(f"outputs of more than {_vextrel._stream_threshold() / 2**20:g} MiB are streamed on this machine")
    rng = np.random.default_rng(20261213)
    columns = ["into"] + (["streamed", "in place"] if args.paths else [])
    print(f"{'pair':<18}{'':<10}" + "".join(f"{str(m) + 'M':>8}" for m in sizes))
    for s, t in pairs:
        cells = [measure(rng, s, t, m << 20, args.rounds, args.paths) for m in sizes]
        for c in columns:
            print(f"{s + '->' + t if c == 'into' else '':<18}{c:<10}" + "".join(f"{r[c]:8.2f}" for r in cells),
                  flush=True)


if __name__ == "__main__":
    main()
