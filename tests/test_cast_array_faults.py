"""Hazards cast_array must survive: caller code that changes the input mid-call, allocation
failures, unaligned data, and arrays of more than 32 dimensions."""
import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

import _vextrel
from conftest import DTYPE_NAMES, Meddler, cast, raises_exactly


@pytest.mark.parametrize("new_shape", [(4,), (3000,)], ids=["shrunk", "grown"])
def test_input_resized_during_map_parsing_is_read_as_it_is_afterwards(new_shape):
    arr = np.arange(1000, dtype=np.int16)
    # resize with refcheck=False frees or moves the old buffer: the data must be read after.
    entry = Meddler(lambda: arr.resize(new_shape, refcheck=False), 999)
    result = cast(arr, "int32", scalar_map_entries=[(entry, 7)])
    assert arr.shape == new_shape
    expected = arr.astype(np.int32)
    expected[arr == 999] = 7
    assert result.shape == new_shape and result.tolist() == expected.tolist()


def test_input_reshaped_during_map_parsing_gives_the_new_shape():
    arr = np.arange(12, dtype=np.float32)

    def reshape():
        arr.shape = (3, 4)

    result = cast(arr, "float64", scalar_map_entries=[(Meddler(reshape, 5.0), -1.0)])
    assert result.shape == (3, 4)
    assert result.tolist() == np.where(arr == 5, -1, arr).tolist()


def test_input_retyped_during_map_parsing_fails_the_dtype_check_again():
    arr = np.arange(6, dtype=np.int32)

    def swap_byte_order():
        arr.dtype = arr.dtype.newbyteorder()

    entry = Meddler(swap_byte_order, 1)
    raises_exactly(TypeError, "'ndarray' object cannot be converted to 'PyArray<T, D>'",
                   lambda: cast(arr, "int64", scalar_map_entries=[(entry, 2)]))


def huge_view(count):
    """A C-contiguous uint8 view claiming `count` elements over 16 real bytes (never read)."""
    base = np.zeros(16, dtype=np.uint8)
    return as_strided(base, shape=(count,), strides=(1,))


@pytest.mark.parametrize("count", [2**40, 2**62], ids=["no-memory", "beyond-numpy-limit"])
def test_numpy_allocation_failure_passes_numpy_exception(count):
    view = huge_view(count)
    assert view.flags.c_contiguous
    with pytest.raises(BaseException) as numpy_own:
        np.zeros((count,), dtype=np.float64)
    with pytest.raises(BaseException) as ours:
        cast(view, "float64")
    assert type(ours.value) is type(numpy_own.value)
    assert isinstance(ours.value, Exception)  # catchable: never a PanicException or an abort
    assert str(ours.value) == str(numpy_own.value)


def unaligned_copy(arr):
    """The same elements, C-contiguous, at an odd address."""
    buffer = np.zeros(arr.nbytes + 1, dtype=np.uint8)
    view = buffer[1:].view(arr.dtype).reshape(arr.shape)
    view[...] = arr
    return view


@pytest.mark.parametrize("source", DTYPE_NAMES)
@pytest.mark.parametrize("target", ["int8", "int64", "uint16", "float16", "float32", "float64", "same"])
def test_unaligned_input_converts_like_aligned(source, target):
    target = source if target == "same" else target
    # More than one block of the aligned buffers, values with exact conversions and some not.
    arr = (np.arange(1300) * 37 % 251 - 100).astype(source)
    if source.startswith("float"):
        arr[::7] = np.nan if target.startswith("float") else 1.5
    view = unaligned_copy(arr)
    assert not view.flags.aligned or np.dtype(source).alignment == 1
    kwargs = dict(out_of_range_mode="clamp", scalar_map_entries=[(arr[3], arr[5].astype(target))])
    expected = cast(arr, target, "towards-zero", **kwargs)
    result = cast(view, target, "towards-zero", **kwargs)
    assert result.tobytes() == expected.tobytes()


def test_unaligned_input_error_stops_at_the_first_failing_element():
    arr = np.arange(1300, dtype=np.int32) % 100
    arr[900] = 1000  # in the second block
    arr[1200] = 2000
    raises_exactly(ValueError, "Value 1000 out of range [-128, 127]. Set out_of_range='clamp' or "
                   "out_of_range='wrap' to handle this.", lambda: cast(unaligned_copy(arr), "int8"))


needs_numpy2 = pytest.mark.skipif(np.lib.NumpyVersion(np.__version__) < "2.0.0",
                                  reason="NumPy 1.x allows at most 32 dimensions")


@needs_numpy2
@pytest.mark.parametrize("source, target", [("int16", "int8"), ("int16", "int16"), ("uint8", "int32"),
                                            ("float64", "float16"), ("float32", "uint8")])
def test_more_than_32_dimensions(source, target):
    arr = np.arange(6).astype(source).reshape((1,) * 38 + (2, 3))
    result = cast(arr, target)
    assert result.shape == arr.shape and result.dtype == np.dtype(target)
    assert result.ravel().tolist() == arr.ravel().astype(target).tolist()


@needs_numpy2
def test_more_than_32_dimensions_empty_and_failing():
    empty = np.zeros((1,) * 40 + (0,), dtype=np.int64)
    assert cast(empty, "uint8").shape == empty.shape
    failing = np.full((1,) * 40 + (2,), 300, dtype=np.int64)
    raises_exactly(ValueError, "Value 300 out of range [0, 255]. Set out_of_range='clamp' or "
                   "out_of_range='wrap' to handle this.", lambda: cast(failing, "uint8"))
