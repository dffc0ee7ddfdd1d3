"""Dtype keys of arrays with every spelling of a dtype: an exact ndarray, a subclass and the
same array as cast_array_into's output all give the same key, or the same error."""
import sys

import numpy as np
import pytest

import _vextrel
from conftest import DTYPE_NAMES, cast, raises_exactly

OTHER_ORDER = ">" if sys.byteorder == "little" else "<"
WRONG_ARRAY_TYPE = "'{}' object cannot be converted to 'PyArray<T, D>'"


class Subclass(np.ndarray):
    pass


# (dtype, what a call does with an array of it): the key it converts as, or the error it gives.
DTYPE_CASES = (
    [pytest.param(np.dtype(name), name, id=name) for name in DTYPE_NAMES]
    + [pytest.param(np.dtype(name).newbyteorder("="), name, id=f"={name}") for name in DTYPE_NAMES]
    + [pytest.param(np.dtype(name).newbyteorder("|"), name, id=f"|{name}") for name in ("int8", "uint8")]
    + [pytest.param(np.dtype(name).newbyteorder(OTHER_ORDER), "swapped", id=f"swapped-{name}")
       for name in DTYPE_NAMES if name not in ("int8", "uint8")]
    + [
        # Other type numbers of the same names: C long long, and the C types behind the names.
        pytest.param(np.dtype(np.longlong), "int64", id="longlong"),
        pytest.param(np.dtype(np.ulonglong), "uint64", id="ulonglong"),
        pytest.param(np.dtype(np.intc), "int32", id="intc"),
        pytest.param(np.dtype(np.int_), "int64", id="int_"),
        pytest.param(np.dtype(np.half), "float16", id="half"),
        pytest.param(np.dtype(np.int32, metadata={"unit": "m"}), "int32", id="int32-with-metadata"),
        pytest.param(np.dtype(np.bool_), "unsupported", id="bool"),
        pytest.param(np.dtype(np.longdouble), "unsupported", id="longdouble"),
        pytest.param(np.dtype([("a", np.int32)]), "unsupported", id="structured"),
        pytest.param(np.dtype("V4"), "unsupported", id="void"),
    ]
)


def expected_call(dtype, outcome, cls, call):
    """Checks call() against the outcome: the converted values, or the exact error."""
    if outcome == "swapped":
        raises_exactly(TypeError, WRONG_ARRAY_TYPE.format(cls.__name__), call)
    elif outcome == "unsupported":
        raises_exactly(TypeError, f"Unsupported numpy dtype: {dtype.name}", call)
    else:
        return call()


@pytest.mark.parametrize("cls", [np.ndarray, Subclass], ids=["ndarray", "subclass"])
@pytest.mark.parametrize("dtype, outcome", DTYPE_CASES)
def test_input_key(dtype, outcome, cls):
    arr = np.zeros(3, dtype=dtype).view(cls)
    if outcome not in ("swapped", "unsupported"):
        arr[...] = np.array([1, 2, 3]).astype(dtype)
    result = expected_call(dtype, outcome, cls, lambda: cast(arr, "float64"))
    if result is not None:
        assert type(result) is np.ndarray and result.dtype == np.float64 and result.tolist() == [1, 2, 3]
    out = np.zeros(3, dtype=np.float64)
    expected_call(dtype, outcome, cls, lambda: _vextrel.cast_array_into(arr, out, rounding_mode="nearest-even"))
    assert out.tolist() == ([1, 2, 3] if result is not None else [0, 0, 0])


@pytest.mark.parametrize("cls", [np.ndarray, Subclass], ids=["ndarray", "subclass"])
@pytest.mark.parametrize("dtype, outcome", DTYPE_CASES)
def test_output_key(dtype, outcome, cls):
    arr = np.array([1, 2, 3], dtype=np.uint8)
    out = np.zeros(3, dtype=dtype).view(cls)
    expected_call(dtype, outcome, cls, lambda: _vextrel.cast_array_into(arr, out, rounding_mode="nearest-even"))
    if outcome not in ("swapped", "unsupported"):
        assert out.dtype == dtype and out.astype(np.float64).tolist() == [1, 2, 3]
