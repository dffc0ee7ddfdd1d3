"""Speed of two builds of the module side by side in one process, e.g. one made by clang, one by GCC.

Each build is a directory holding a built `_vextrel*.so` (a venv's site-packages, or a copy).
Both files are loaded into this process with importlib.machinery.ExtensionFileLoader, each from
its own path: distinct files are initialised separately, so each keeps its own state and its
own choice of accelerated forms. For each pair it converts one array of 4,000,000 elements
(in range, never NaN: bench_numpy.make_input) with rounding "nearest-even" and no out-of-range
mode, and prints
  A/B        build A's cast_array time / build B's        (lower is better for A)
  A/astype   build A's cast_array time / x.astype(t) time (lower is better)
  B/astype   build B's cast_array time / x.astype(t) time
Each round times each of the three operations over one call, right after an untimed call of its
own (bench_numpy.round_times). The order of the three changes from round to round
(bench_numpy.TURN_ORDERS): in every six rounds each operation takes each place in the order
twice and has its turn right after each of the other two's twice, so whatever one leaves behind
falls on A and B alike, and the figures do not depend on which folder is given first. --rounds is
rounded up to a multiple of six (18 by default). A figure is the median over the rounds of the
per-round ratio, so a burst of load from another process moves one round, not the figure. Not a
test: nothing passes or fails.

Usage: python3 benchmarks/bench_compilers.py DIR_A DIR_B [--names clang,gcc] [--rounds N]
                                             [--elements N] [--pairs float32:float16,...]
For example, from the repository root, a GCC build and a clang build each in a venv of its own,
then the two folders that hold their modules:
  python3 -m venv build/venv-gcc && CXX=g++ build/venv-gcc/bin/pip install .
  python3 -m venv build/venv-clang && CXX=clang++ build/venv-clang/bin/pip install .
  build/venv-gcc/bin/python benchmarks/bench_compilers.py build/venv-clang/lib/python3*/site-packages \\
      build/venv-gcc/lib/python3*/site-packages --names clang,gcc
"""

import argparse
import glob
import importlib.machinery
import importlib.util
import os
import statistics
import sys

import numpy as np

PAIRS = [("float32", "float16"), ("float16", "int16"), ("int64", "float32"),
         ("float64", "int32"), ("float64", "uint8"), ("uint16", "uint8")]
ROUNDING = "nearest-even"


def load_build(directory):
    """The _vextrel module built in directory, loaded from its own file."""
    found = glob.glob(os.path.join(directory, "_vextrel*.so"))
    if len(found) != 1:
        sys.exit(f"bench_compilers: expected one _vextrel*.so in {directory}, found {found}")
    loader = importlib.machinery.ExtensionFileLoader("_vextrel", found[0])
    location = importlib.util.spec_from_file_location("_vextrel", found[0], loader=loader)
    module = importlib.util.module_from_spec(location)
    loader.exec_module(module)
    return module


def measure(bench, builds, rng, s, t, n, rounds):
    """Median over the rounds of [A/B, A/astype, B/astype]; bench is the bench_numpy module."""
    x = bench.make_input(rng, s, t, None, n)
    fns = [lambda m=m: m.cast_array(x, target_dtype=t, rounding_mode=ROUNDING) for m in builds]
    fns.append(lambda: x.astype(t))
    if fns[0]().tobytes() != fns[1]().tobytes():
        sys.exit(f"bench_compilers: the two builds give different bits for {s} -> {t}")
    ratios = [[], [], []]
    for a, b, numpy_time in bench.round_times(fns, rounds, bench.calls_per_repeat(n)):
        for column, value in zip(ratios, (a / b, a / numpy_time, b / numpy_time)):
            column.append(value)
    return [statistics.median(column) for column in ratios]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dir_a", help="directory holding build A's _vextrel*.so")
    parser.add_argument("dir_b", help="directory holding build B's _vextrel*.so")
    parser.add_argument("--names", default="A,B", help="names of the two builds, comma-separated")
    parser.add_argument("--rounds", type=int, default=18,
                        help="rounds per pair, rounded up to a multiple of six (the median is kept)")
    parser.add_argument("--elements", type=int, default=4_000_000, help="elements per array")
    parser.add_argument("--pairs", default=None, help="comma-separated source:target pairs")
    args = parser.parse_args()
    name_a, name_b = args.names.split(",")
    pairs = PAIRS if args.pairs is None else [tuple(p.split(":")) for p in args.pairs.split(",")]

    builds = [load_build(args.dir_a), load_build(args.dir_b)]
    if builds[0] is builds[1] or builds[0].cast_array is builds[1].cast_array:
        sys.exit("bench_compilers: both directories gave the same module object")
    # bench_numpy imports _vextrel at its top; build A stands in for it there (only its helpers
    # are used here).
    sys.modules["_vextrel"] = builds[0]
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import bench_numpy

    rounds = bench_numpy.whole_rounds(3, args.rounds)
    print(f"cast_array, {args.elements:,} elements, rounding {ROUNDING}, no out-of-range mode; "
          f"median of {rounds} rounds; NumPy {np.__version__}, Python {sys.version.split()[0]}")
    print(f"A = {name_a}: {builds[0].__file__}")
    print(f"B = {name_b}: {builds[1].__file__}")
    labels = [f"{name_a}/{name_b}", f"{name_a}/astype", f"{name_b}/astype"]
    widths = [max(10, len(label)) + 2 for label in labels]
    print(f"{'pair':<20}" + "".join(f"{label:>{w}}" for label, w in zip(labels, widths)))
    rng = np.random.default_rng(20261213)
    for s, t in pairs:
        ratios = measure(bench_numpy, builds, rng, s, t, args.elements, rounds)
        print(f"{s + ' -> ' + t:<20}" + "".join(f"{r:>{w}.2f}" for r, w in zip(ratios, widths)))


if __name__ == "__main__":
    main()
