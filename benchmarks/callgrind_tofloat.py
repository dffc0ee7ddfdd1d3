"""Instructions per element of cast_array_into against np.copyto, counted by callgrind.

For each (source, target) pair it runs Python under callgrind twice, once converting one array
of --elements elements with cast_array_into and with np.copyto(out, x, casting="unsafe"), once
doing each three times, and reports the difference per element and call, split by the object
the instructions ran in: this module's shared library, and NumPy's core library. The setup
(imports, array creation) cancels out. Instruction counts depend on the code, not on the
machine's load, so a figure is exact and repeatable; they do not weigh instructions by cost.
valgrind runs no AVX-512 instruction, so the module's AVX2 forms are the ones counted.
Not a test: nothing passes or fails.

Usage: python3 benchmarks/callgrind_tofloat.py [--elements N] [--rounding MODE]
                                               [--pairs float32:float64,int32:float32]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

DEFAULT_PAIRS = (
    "float32:float64,float64:float32,int32:float32,uint32:float32,int64:float32,uint64:float32,"
    "int32:float16,int64:float16,float16:float32,float32:float16,float64:float16,int32:float64,uint8:float32"
)

CHILD = """
import sys
import numpy as np
import _vextrel
from bench_numpy import make_input
s, t, n, calls, rounding = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
x = make_input(np.random.default_rng(1), s, t, None, n)
ours = np.empty(n, dtype=t)
theirs = np.empty(n, dtype=t)
for _ in range(calls):
    _vextrel.cast_array_into(x, ours, rounding_mode=rounding, out_of_range_mode="clamp")
    np.copyto(theirs, x, casting="unsafe")
"""


def instructions_by_object(path):
    """Self instruction counts of a callgrind output file, summed per object file."""
    names = {}
    totals = {}
    current = None
    after_call = False
    with open(path) as f:
        for line in f:
            if line.startswith(("ob=", "cob=")):  # an object's name is given once, where it first appears
                m = re.match(r"c?ob=\((\d+)\)(?: (.*))?", line.strip())
                if m.group(2):
                    names[m.group(1)] = m.group(2)
                if line.startswith("ob="):
                    current = names[m.group(1)]
            elif line.startswith("calls="):
                after_call = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if after_call:  # the inclusive cost of the call, counted where it ran
                    after_call = False
                    continue
                fields = line.split()
                if len(fields) >= 2 and current is not None:
                    totals[current] = totals.get(current, 0) + int(fields[1])
    return totals


def run(s, t, n, calls, rounding, workdir):
    out = os.path.join(workdir, f"cg.{s}.{t}.{calls}")
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", "--compress-strings=yes",
         sys.executable, "-c", CHILD, s, t, str(n), str(calls), rounding],
        check=True, cwd=here, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env={**os.environ, "PYTHONPATH": here},
    )
    return instructions_by_object(out)


def grouped(totals):
    ours = sum(v for k, v in totals.items() if "_vextrel" in os.path.basename(k))
    numpy = sum(v for k, v in totals.items() if "_multiarray_umath" in os.path.basename(k))
    return ours, numpy


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elements", type=int, default=65536)
    parser.add_argument("--rounding", default="towards-zero")
    parser.add_argument("--pairs", default=DEFAULT_PAIRS)
    args = parser.parse_args()
    n = args.elements
    print(f"instructions per element, {n} elements, rounding {args.rounding}, clamp")
    print(f"{'pair':<18}{'ours':>8}{'numpy':>8}")
    with tempfile.TemporaryDirectory() as workdir:
        for pair in args.pairs.split(","):
            s, t = pair.split(":")
            ours1, numpy1 = grouped(run(s, t, n, 1, args.rounding, workdir))
            ours3, numpy3 = grouped(run(s, t, n, 3, args.rounding, workdir))
            print(f"{s + '->' + t:<18}{(ours3 - ours1) / (2 * n):>8.2f}{(numpy3 - numpy1) / (2 * n):>8.2f}", flush=True)


if __name__ == "__main__":
    main()
