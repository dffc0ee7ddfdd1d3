"""Shared fixtures of the module's test suites: the element types, host facts, small helpers."""
import platform
import sys

import pytest

import _vextrel

IS_PYPY = platform.python_implementation() == "PyPy"

try:
    import numpy as np
except ImportError:  # a host without NumPy runs only what needs none
    np = None

# The eleven element types, in the module's order; each test id is the NumPy name.
DTYPE_NAMES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64",
               "float16", "float32", "float64"]
INT_NAMES = DTYPE_NAMES[:8]
FLOAT_NAMES = DTYPE_NAMES[8:]
DTYPES = [pytest.param(name, id=name) for name in DTYPE_NAMES]
# Types that have a non-native byte order (one-byte types have none).
SWAPPABLE = [pytest.param(name, id=name) for name in DTYPE_NAMES if name not in ("int8", "uint8")]

ROUNDING_MODES = ["nearest-even", "towards-zero", "towards-positive", "towards-negative", "nearest-away"]
OUT_OF_RANGE_MODES = [None, "clamp", "wrap"]


def swapped(dtype_name):
    """The dtype of that name in the non-native byte order."""
    return np.dtype(dtype_name).newbyteorder()


def raises_exactly(exc_type, message, call):
    """Runs call(); asserts it raises exactly exc_type (no subclass) with exactly this message."""
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is exc_type, f"{type(info.value).__name__}: {info.value}"
    assert str(info.value) == message
    return info.value


def cast(arr, target, rounding="nearest-even", **kwargs):
    return _vextrel.cast_array(arr, target_dtype=target, rounding_mode=rounding, **kwargs)


requires_numpy = pytest.mark.skipif(np is None, reason="NumPy is not installed for this interpreter")
cpython_only = pytest.mark.skipif(IS_PYPY, reason="reference counts exist on CPython only")


class Meddler:
    """A scalar-map value whose conversion runs caller code (which may change the arrays)."""

    def __init__(self, action, value):
        self.action = action
        self.value = value

    def __index__(self):
        self.action()
        return self.value

    def __float__(self):
        self.action()
        return float(self.value)
