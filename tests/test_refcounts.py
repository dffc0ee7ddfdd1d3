"""Reference counts of the arguments, map objects and dtypes stay as they were after many calls,
on the success path and on every error path (CPython only: PyPy has no reference counts)."""
import sys

import numpy as np
import pytest

import _vextrel
from conftest import cpython_only
from test_arguments import REJECTED

pytestmark = cpython_only

CALLS = 1000


class Key:
    """A scalar-map value that converts like the integer it holds."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __float__(self):
        return float(self.value)


class Unconvertible:
    def __repr__(self):
        return "Unconvertible()"


def watched_objects(*objects):
    """The objects whose counts are checked: the given ones, their elements, and all dtypes."""
    found = list(objects)
    for obj in objects:
        if isinstance(obj, (list, tuple)):
            found.extend(watched_objects(*obj))
        elif isinstance(obj, dict):
            found.extend(watched_objects(*obj.keys(), *obj.values()))
        elif isinstance(obj, np.ndarray):
            found.append(obj.dtype)
    return found


def assert_counts_unchanged(call, *objects):
    watched = watched_objects(*objects) + [np.dtype(name) for name in
                                           ("int8", "int16", "int32", "int64", "uint8", "float16", "float64")]
    call()  # first call: lazily built state (NumPy's table, interned names) comes into being
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(CALLS):
        call()
    after = [sys.getrefcount(obj) for obj in watched]
    assert after == before


def quietly(call):
    def run():
        try:
            call()
        except Exception:
            pass
    return run


ARR = np.array([[1001, 1002, 3], [1004, 1005, 300]], dtype=np.int16)
TEXT = "int32"
# Integers beyond the interpreter's shared small ones, so their counts are ours alone to change.
LIST_MAP = [(1001, 10010), [1002, 10020], (Key(1003), Key(10030))]
DICT_MAP = {1004: Key(40), Key(1005): Key(50)}
FLOAT_ARR = np.array([0.5, np.nan, -2.5], dtype=np.float32)


@pytest.mark.parametrize("call, objects", [
    pytest.param(lambda: _vextrel.cast_array(ARR, target_dtype=TEXT, rounding_mode="towards-zero",
                                             out_of_range_mode="clamp", scalar_map_entries=LIST_MAP),
                 (ARR, TEXT, LIST_MAP), id="list-map"),
    pytest.param(lambda: _vextrel.cast_array(ARR, target_dtype="int8", rounding_mode="nearest-even",
                                             out_of_range_mode="wrap", scalar_map_entries=DICT_MAP),
                 (ARR, DICT_MAP), id="dict-map-kernel"),
    pytest.param(lambda: _vextrel.cast_array(FLOAT_ARR, target_dtype="int8", rounding_mode="nearest-away",
                                             scalar_map_entries=[(float("nan"), 0)]),
                 (FLOAT_ARR,), id="float-to-int"),
    pytest.param(lambda: _vextrel.cast_array(ARR[:0], target_dtype="float16", rounding_mode="nearest-even"),
                 (ARR,), id="empty"),
    pytest.param(lambda: _vextrel.cast_array(np.array(3, dtype=np.int16), target_dtype="int16",
                                             rounding_mode="nearest-even"), (), id="zero-dim"),
])
def test_success_paths(call, objects):
    assert_counts_unchanged(call, *objects)


SWAPPED = ARR.astype(ARR.dtype.newbyteorder())
UNSUPPORTED = ARR.astype(np.complex128)


# Claims 2**62 one-byte elements over 16 real bytes: NumPy refuses the output before any
# allocation or read.
TOO_BIG = np.lib.stride_tricks.as_strided(np.zeros(16, dtype=np.uint8), shape=(2**62,), strides=(1,))


@pytest.mark.parametrize("call, objects", [
    pytest.param(lambda: _vextrel.cast_array(ARR, target_dtype="int8", rounding_mode="nearest-even"),
                 (ARR,), id="conversion-error"),
    pytest.param(lambda: _vextrel.cast_array(TOO_BIG, target_dtype="float64", rounding_mode="nearest-even"),
                 (TOO_BIG,), id="numpy-refuses-the-output"),
    pytest.param(lambda: _vextrel.cast_array(ARR.T, target_dtype="int8", rounding_mode="nearest-even"),
                 (ARR,), id="not-row-major"),
    pytest.param(lambda: _vextrel.cast_array(SWAPPED, target_dtype="int8", rounding_mode="nearest-even"),
                 (SWAPPED,), id="byte-swapped"),
    pytest.param(lambda: _vextrel.cast_array(UNSUPPORTED, target_dtype="int8", rounding_mode="nearest-even"),
                 (UNSUPPORTED,), id="unsupported-dtype"),
    pytest.param(lambda: _vextrel.cast_array(ARR, target_dtype="int9", rounding_mode="nearest-even"),
                 (ARR,), id="unsupported-target"),
    pytest.param(lambda: _vextrel.cast_array(ARR, target_dtype="int32", rounding_mode="nearest-even",
                                             scalar_map_entries=[(Unconvertible(), 1)]),
                 (ARR,), id="map-value-error"),
    pytest.param(lambda: _vextrel.cast_array(ARR, target_dtype="int32", rounding_mode="nearest-even",
                                             scalar_map_entries=[(1, 2, 3)]),
                 (ARR,), id="map-entry-error"),
    pytest.param(lambda: _vextrel.cast_array(ARR, target_dtype="int32", rounding_mode="nearest-even",
                                             scalar_map_entries=5), (ARR,), id="map-not-iterable"),
    pytest.param(lambda: _vextrel.cast_array_into(ARR, ARR[:1], rounding_mode="nearest-even"),
                 (ARR,), id="shape-mismatch"),
])
def test_error_paths(call, objects):
    assert_counts_unchanged(quietly(call), *objects)


@pytest.mark.parametrize("call, exc_type, message", REJECTED)
def test_rejected_argument_paths(call, exc_type, message):
    assert_counts_unchanged(quietly(call), ARR)
