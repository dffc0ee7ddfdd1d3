"""Dtype keys, routing of the pairs, the shape check, and the checks on the input array."""
import numpy as np
import pytest

import _vextrel
from conftest import DTYPE_NAMES, DTYPES, SWAPPABLE, cast, raises_exactly, swapped

A = np.arange(6, dtype=np.int16).reshape(2, 3)
ROW_MAJOR = "Input array must be row-major (C-contiguous)"
WRONG_ARRAY_TYPE = "'{}' object cannot be converted to 'PyArray<T, D>'"


@pytest.mark.parametrize("text", ["Int8", "INT8", " int8", "int8 ", "int", "i1", "<i1", "f8", "float", "", "bool",
                                  "float128", "int8\x00", "uint"])
def test_target_text_must_be_an_exact_name(text):
    raises_exactly(TypeError, f"Unsupported target dtype: {text}", lambda: cast(A, text))


@pytest.mark.parametrize("dtype", ["bool", "complex128", "U3", "datetime64[s]", "object", "longdouble"])
def test_unsupported_input_dtype_is_named(dtype):
    arr = np.zeros(3, dtype=dtype)
    raises_exactly(TypeError, f"Unsupported numpy dtype: {arr.dtype.name}", lambda: cast(arr, "Int8"))


@pytest.mark.parametrize("source", DTYPES)
@pytest.mark.parametrize("target", DTYPES)
def test_every_pair_is_routed(source, target):
    result = cast(np.ones((2, 2), dtype=source), target)
    assert result.dtype == np.dtype(target) and result.tolist() == [[1, 1], [1, 1]]


@pytest.mark.parametrize("source", SWAPPABLE)
@pytest.mark.parametrize("target", ["int8", "float64"])
def test_byte_swapped_input_is_refused_after_routing(source, target):
    arr = np.ones(3, dtype=swapped(source))
    assert arr.dtype.name == source
    raises_exactly(TypeError, WRONG_ARRAY_TYPE.format("ndarray"), lambda: cast(arr, target))


class Subclass(np.ndarray):
    class Nested(np.ndarray):
        pass


def test_byte_swapped_subclass_is_named_by_qualified_name():
    arr = np.ones(3, dtype=swapped("int32"))
    raises_exactly(TypeError, WRONG_ARRAY_TYPE.format("Subclass"), lambda: cast(arr.view(Subclass), "int8"))
    raises_exactly(TypeError, WRONG_ARRAY_TYPE.format("Subclass.Nested"),
                   lambda: cast(arr.view(Subclass.Nested), "int8"))


def test_byte_swapped_and_not_row_major_reports_the_layout():
    arr = np.ones((3, 2), dtype=swapped("int32")).T
    raises_exactly(ValueError, ROW_MAJOR, lambda: cast(arr, "int8", scalar_map_entries=5))


@pytest.mark.parametrize("view", [
    pytest.param(lambda a: a.T, id="transposed"),
    pytest.param(lambda a: a.ravel()[::2], id="step-2"),
    pytest.param(lambda a: a[:, 1:], id="column-slice"),
    pytest.param(lambda a: a.ravel()[::-1], id="reversed"),
])
def test_input_must_be_row_major(view):
    raises_exactly(ValueError, ROW_MAJOR, lambda: cast(view(A), "int32", scalar_map_entries=[(1, 2, 3)]))


@pytest.mark.parametrize("view", [
    pytest.param(lambda a: a[1], id="row"),
    pytest.param(lambda a: a[1:2, 2:3], id="single-element-view"),
    pytest.param(lambda a: a.reshape(6)[2:5], id="contiguous-slice"),
    pytest.param(lambda a: np.asfortranarray(a[:1]), id="one-row-fortran"),
])
def test_row_major_views_are_accepted(view):
    arr = view(A)
    assert cast(arr, "int64").tolist() == arr.tolist()


def test_read_only_input_is_accepted_and_left_alone():
    arr = A.copy()
    arr.flags.writeable = False
    result = cast(arr, "int16", scalar_map_entries=[(1, 100)])
    assert result.tolist() == [[0, 100, 2], [3, 4, 5]] and arr.tolist() == A.tolist()
    assert result.flags.writeable


@pytest.mark.parametrize("source", DTYPES)
def test_zero_dimensional_input_converts_its_element(source):
    arr = np.array(7, dtype=source)
    result = cast(arr, "float32", scalar_map_entries={7: 2.5})
    assert result.shape == () and result.dtype == np.float32 and result[()] == 2.5


def test_empty_input_still_parses_the_map():
    arr = np.zeros((3, 0), dtype=np.int16)
    assert cast(arr, "int8").shape == (3, 0)
    raises_exactly(TypeError, "scalar_map_entries must be a dict or an iterable of (source, target) pairs",
                   lambda: cast(arr, "int8", scalar_map_entries=5))


def test_subclass_result_is_a_plain_ndarray():
    result = cast(A.view(Subclass), "int32")
    assert type(result) is np.ndarray


class StrangeDtype(np.ndarray):
    """An array subclass whose dtype attribute is replaced by caller code."""

    dtype_value = None

    @property
    def dtype(self):
        if isinstance(self.dtype_value, BaseException):
            raise self.dtype_value
        return self.dtype_value


class NameHolder:
    def __init__(self, name):
        self.name = name


@pytest.mark.parametrize("dtype_value, exc_type, message", [
    (NameHolder(8), TypeError, "'int' object cannot be converted to 'PyString'"),
    (NameHolder("int9"), TypeError, "Unsupported numpy dtype: int9"),
    (LookupError("from the dtype property"), LookupError, "from the dtype property"),
    (object(), AttributeError, "'object' object has no attribute 'name'"),
])
def test_dtype_key_reads_attributes(dtype_value, exc_type, message):
    arr = A.view(StrangeDtype)
    arr.dtype_value = dtype_value
    raises_exactly(exc_type, message, lambda: cast(arr, "int8"))


def test_dtype_key_is_taken_from_the_name():
    # The key is the name; the array's real element type is checked again in the driver.
    arr = A.view(StrangeDtype)
    arr.dtype_value = NameHolder("int16")
    assert cast(arr, "int32").tolist() == A.tolist()
    arr.dtype_value = NameHolder("uint16")
    raises_exactly(TypeError, WRONG_ARRAY_TYPE.format("StrangeDtype"), lambda: cast(arr, "int32"))


# cast_array_into up to the driver: dtype keys of both arrays, then the shapes.
@pytest.mark.parametrize("arr_shape, out_shape, message", [
    ((2, 3), (3, 2), "Shape mismatch: input shape [2, 3] != output shape [3, 2]"),
    ((6,), (2, 3), "Shape mismatch: input shape [6] != output shape [2, 3]"),
    ((), (1,), "Shape mismatch: input shape [] != output shape [1]"),
    ((0,), (0, 0), "Shape mismatch: input shape [0] != output shape [0, 0]"),
    ((1, 2, 3, 4), (1, 2, 3, 5), "Shape mismatch: input shape [1, 2, 3, 4] != output shape [1, 2, 3, 5]"),
])
def test_shape_mismatch(arr_shape, out_shape, message):
    arr, out = np.zeros(arr_shape, np.int16), np.zeros(out_shape, np.float32)
    raises_exactly(ValueError, message, lambda: _vextrel.cast_array_into(arr, out, rounding_mode="nearest-even"))


@pytest.mark.parametrize("arr_dtype, out_dtype, out_shape, message", [
    ("int8", "bool", (3,), "Unsupported numpy dtype: bool"),
    ("int8", "bool", (4,), "Unsupported numpy dtype: bool"),
    ("complex64", "bool", (3,), "Unsupported numpy dtype: complex64"),
])
def test_into_dtype_keys_come_before_the_shapes(arr_dtype, out_dtype, out_shape, message):
    arr, out = np.zeros(3, arr_dtype), np.zeros(out_shape, out_dtype)
    raises_exactly(TypeError, message, lambda: _vextrel.cast_array_into(arr, out, rounding_mode="nearest-even"))
