"""cast_array_into end to end: the checks on `out` in their order, agreement with cast_array on
all 121 pairs, what a failure leaves in `out`, shared memory between `arr` and `out`, caller
code that changes the arrays mid-call, unaligned data, and reference counts."""
import math
import sys
import warnings

import numpy as np
import pytest

import _vextrel
from conftest import DTYPE_NAMES, SWAPPABLE, Meddler, cast, cpython_only, raises_exactly, swapped
from test_cast_array_pairs import hard_values, settings_for

NE = "nearest-even"
NOT_WRITABLE_ROW_MAJOR = "Output array must be row-major (C-contiguous) and writeable"
INPUT_ROW_MAJOR = "Input array must be row-major (C-contiguous)"
WRONG_ARRAY_TYPE = "'{}' object cannot be converted to 'PyArray<T, D>'"
BAD_MAP = "scalar_map_entries must be a dict or an iterable of (source, target) pairs"
PAIRS = [pytest.param(s, t, id=f"{s}-{t}") for s in DTYPE_NAMES for t in DTYPE_NAMES]


def into(arr, out, rounding=NE, **kwargs):
    return _vextrel.cast_array_into(arr, out, rounding_mode=rounding, **kwargs)


def outcome_of(call):
    """The result of a call as comparable data: ('ok', value) or (exception type, message)."""
    try:
        return ("ok", call())
    except Exception as error:  # noqa: BLE001 - the exact type is part of the outcome
        return (type(error), str(error))


def filler(dtype, count):
    """Recognisable old contents for an output: a byte pattern no conversion here produces."""
    size = count * np.dtype(dtype).itemsize
    return np.frombuffer(bytes([0xA5, 0x5A, 0x3C]) * size, dtype=np.uint8)[:size].copy().view(dtype)


def bytes_of(arr):
    return arr.tobytes()


# ---- the checks of the frame, in their order ----

class Holder:
    class OutSubclass(np.ndarray):
        """A subclass whose qualified name differs from its name."""


def readonly(arr):
    arr.flags.writeable = False
    return arr


def structured_field(count):
    record = np.zeros(count, dtype=[("a", np.int32), ("b", np.int16)])
    return record["a"]


# (label, arr, out, scalar map, exception type, message); out is untouched on every one.
FRAME_ERRORS = [
    ("input not row-major", np.zeros((3, 2), np.int16).T, np.zeros((2, 3), np.int32), None,
     ValueError, INPUT_ROW_MAJOR),
    ("input not row-major before a bad map and a read-only out", np.zeros((3, 2), np.int16).T,
     readonly(np.zeros((2, 3), np.int32)), 5, ValueError, INPUT_ROW_MAJOR),
    ("input byte-swapped", np.zeros(3, swapped("int32")), np.zeros(3, np.int8), None,
     TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    ("input byte-swapped before a bad map", np.zeros(3, swapped("float32")), np.zeros(3, swapped("float64")), 5,
     TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    ("bad map before a byte-swapped out", np.zeros(3, np.int8), np.zeros(3, swapped("int16")), 5,
     TypeError, BAD_MAP),
    ("bad map before a read-only out", np.zeros(3, np.int8), readonly(np.zeros(3, np.int16)), 5,
     TypeError, BAD_MAP),
    ("bad map with an empty out", np.zeros((3, 0), np.int8), np.zeros((3, 0), np.int16), 5, TypeError, BAD_MAP),
    ("bad map with an empty read-only out", np.zeros(0, np.float32), readonly(np.zeros(0, np.float32)),
     [(1.0,)], ValueError, "Each scalar_map entry must be a (source, target) pair"),
    ("byte-swapped out", np.zeros(3, np.int8), np.zeros(3, swapped("int16")), None,
     TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    ("byte-swapped empty out", np.zeros((2, 0), np.float64), np.zeros((2, 0), swapped("float64")), None,
     TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    ("byte-swapped read-only out", np.zeros(3, np.uint8), readonly(np.zeros(3, swapped("uint64"))), None,
     TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    ("byte-swapped subclass out", np.zeros(3, np.int8),
     np.zeros(3, swapped("float32")).view(Holder.OutSubclass), None,
     TypeError, WRONG_ARRAY_TYPE.format("Holder.OutSubclass")),
    ("read-only out", np.ones(3, np.int16), readonly(np.zeros(3, np.int16)), None,
     ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("read-only 0-d out", np.ones((), np.float64), readonly(np.zeros((), np.float16)), None,
     ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("transposed out", np.ones((2, 3), np.int16), np.zeros((3, 2), np.int16).T, None,
     ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("Fortran-ordered out", np.ones((2, 3), np.float32), np.zeros((2, 3), np.float64, order="F"), None,
     ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("reversed out", np.ones(2, np.int8), np.zeros(2, np.int8)[::-1], None, ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("every other element", np.ones(3, np.uint8), np.zeros(6, np.uint16)[::2], None,
     ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("rows with a gap", np.ones((2, 2), np.int64), np.zeros((2, 3), np.int64)[:, :2], None,
     ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("structured field", np.ones(2, np.int32), structured_field(2), None, ValueError, NOT_WRITABLE_ROW_MAJOR),
    ("zero stride", np.ones(3, np.float32),
     np.lib.stride_tricks.as_strided(np.zeros(1, np.float32), shape=(3,), strides=(0,)), None,
     ValueError, NOT_WRITABLE_ROW_MAJOR),
]


@pytest.mark.parametrize("arr, out, entries, exc_type, message",
                         [pytest.param(*case[1:], id=case[0]) for case in FRAME_ERRORS])
def test_frame_errors_leave_out_untouched(arr, out, entries, exc_type, message):
    before = out.copy()
    raises_exactly(exc_type, message, lambda: into(arr, out, scalar_map_entries=entries))
    assert bytes_of(out) == bytes_of(before)


@pytest.mark.parametrize("target", SWAPPABLE)
@pytest.mark.parametrize("source", ["int8", "uint32", "float16", "float64"])
def test_byte_swapped_out_of_every_type_is_refused(source, target):
    out = np.zeros((2, 2), swapped(target))
    assert out.dtype.name == target
    raises_exactly(TypeError, WRONG_ARRAY_TYPE.format("ndarray"),
                   lambda: into(np.ones((2, 2), source), out, out_of_range_mode="clamp"))


def empty_outs():
    base = np.zeros((3, 4), np.int16)
    return [
        pytest.param(np.zeros(0, np.int16), id="(0,)"),
        pytest.param(np.zeros((3, 0), np.int16), id="(3, 0)"),
        pytest.param(readonly(np.zeros((2, 0, 5), np.int16)), id="read-only"),
        pytest.param(base[:, :0].T, id="transposed"),
        pytest.param(np.lib.stride_tricks.as_strided(base, shape=(0, 3), strides=(-6, 17)), id="odd strides"),
        pytest.param(readonly(base[::-2, :0]), id="read-only reversed"),
    ]


@pytest.mark.parametrize("out", empty_outs())
@pytest.mark.parametrize("source", ["int16", "int64", "float64"])
@pytest.mark.parametrize("out_of_range", [None, "clamp", "wrap"])
def test_empty_out_returns_none_untouched(out, source, out_of_range):
    arr = np.zeros(out.shape, source)
    assert into(arr, out, out_of_range_mode=out_of_range, scalar_map_entries={1: 2}) is None


def test_empty_out_is_not_written_even_through_another_view():
    # An empty out shares a buffer whose bytes must stay as they were.
    buffer = filler("int16", 8)
    before = buffer.copy()
    assert into(np.full((0, 4), 7, np.int16), buffer.reshape(2, 4)[:0]) is None
    assert bytes_of(buffer) == bytes_of(before)


def strided(base, shape, strides):
    return np.lib.stride_tricks.as_strided(base, shape=shape, strides=strides)


@pytest.mark.parametrize("make_out", [
    pytest.param(lambda: strided(np.zeros(3, np.int32), (3, 1), (4, 1000)), id="(3, 1) any last stride"),
    pytest.param(lambda: strided(np.zeros(3, np.int32), (1, 3), (-12, 4)), id="(1, 3) negative first stride"),
    pytest.param(lambda: np.zeros(5, np.int32)[::4][:1], id="one element of a strided view"),
    pytest.param(lambda: np.zeros((4, 3), np.int32)[::-1][1:2], id="one row of a reversed view"),
    pytest.param(lambda: np.zeros((3, 1, 1), np.int32), id="trailing extents of 1"),
    pytest.param(lambda: np.zeros((), np.int32), id="0-d"),
    pytest.param(lambda: np.zeros(3, np.int32).view(Holder.OutSubclass), id="subclass"),
])
def test_row_major_by_strides_is_accepted(make_out):
    out = make_out()
    arr = (np.arange(out.size, dtype=np.int16) - 1).reshape(out.shape)
    assert into(arr, out) is None
    assert out.tolist() == arr.tolist()


# ---- all 121 pairs against cast_array, and what a failure leaves in out ----

def element_outcomes(values, target, rounding, out_of_range):
    """Each value alone through cast_array: its bytes, or its error message."""
    outcomes = []
    for i in range(len(values)):
        try:
            outcomes.append(cast(values[i:i + 1], target, rounding, out_of_range_mode=out_of_range).tobytes())
        except ValueError as error:
            outcomes.append(str(error))
    return outcomes


@pytest.mark.parametrize("source, target", PAIRS)
def test_pair_agrees_with_cast_array(source, target):
    values = hard_values(source)
    for rounding, out_of_range in settings_for(source, target):
        where = f"{source}->{target} {rounding} {out_of_range}"
        kwargs = dict(out_of_range_mode=out_of_range)
        outcomes = element_outcomes(values, target, rounding, out_of_range)
        good = values[[isinstance(o, bytes) for o in outcomes]]
        failing = [(values[i], o) for i, o in enumerate(outcomes) if isinstance(o, str)]

        expected = cast(good, target, rounding, **kwargs)
        out = filler(target, len(good))
        assert into(good, out, rounding, **kwargs) is None, where
        assert bytes_of(out) == bytes_of(expected), where

        # A failure at element k: the converted prefix, then the old contents from k on.
        for j, (x, message) in enumerate(failing[:4]):
            k = min(j * 3, len(good))
            arr = np.concatenate([good[:k], np.array([x], dtype=source), good[k:]])
            raises_exactly(ValueError, message, lambda: cast(arr, target, rounding, **kwargs))
            out = filler(target, len(arr))
            old = out.copy()
            raises_exactly(ValueError, message, lambda: into(arr, out, rounding, **kwargs))
            assert bytes_of(out[:k]) == bytes_of(expected[:k]), where
            assert bytes_of(out[k:]) == bytes_of(old[k:]), where


@pytest.mark.parametrize("source, target", [("float64", "uint8"), ("float64", "int32"), ("float32", "uint8")])
@pytest.mark.parametrize("rounding", ["nearest-even", "towards-zero", "towards-positive", "towards-negative"])
@pytest.mark.parametrize("at", [0, 5, 16, 700, 1999])
def test_clamp_fast_path_stops_at_the_failing_element(source, target, rounding, at):
    arr = np.linspace(-400.0, 70000.0, 2000).astype(source)
    arr[at] = np.nan
    arr[at + 1:][::3] = np.nan  # later failures change nothing
    expected = cast(arr[:at], target, rounding, out_of_range_mode="clamp")
    out = filler(target, len(arr))
    old = out.copy()
    raises_exactly(ValueError, "Cannot cast NaN to integer type without scalar_map",
                   lambda: into(arr, out, rounding, out_of_range_mode="clamp"))
    assert bytes_of(out[:at]) == bytes_of(expected)
    assert bytes_of(out[at:]) == bytes_of(old[at:])


@pytest.mark.parametrize("out_of_range, expected, message", [
    (None, [5, 9, 9], "Value -1 out of range [0, 9223372036854776000]. Set out_of_range='clamp' or "
     "out_of_range='wrap' to handle this."),
    ("wrap", [5, 2**64 - 1, 7], None),
    ("clamp", [5, 0, 7], None),
])
def test_int64_to_uint64_failure_keeps_old_contents(out_of_range, expected, message):
    arr = np.array([5, -1, 7], np.int64)
    out = np.full(3, 9, np.uint64)
    call = lambda: into(arr, out, out_of_range_mode=out_of_range)  # noqa: E731
    if message is None:
        assert call() is None
    else:
        raises_exactly(ValueError, message, call)
    assert out.tolist() == expected


@pytest.mark.parametrize("source, target, value, expected", [
    ("int64", "uint64", -1, None),
    ("float64", "float16", 1e300, None),
    ("float16", "int8", -3.5, -4),
    ("int16", "int16", -3, -3),
    ("uint32", "float64", 2**32 - 1, 2.0**32 - 1),
])
def test_zero_dimensional_arrays_convert_their_one_element(source, target, value, expected):
    arr = np.array(value, dtype=source)
    out = np.full((), 9, dtype=target)
    if expected is None:
        with pytest.raises(ValueError) as error:
            cast(arr, target)
        raises_exactly(ValueError, str(error.value), lambda: into(arr, out))
        assert out.item() == 9
    else:
        assert into(arr, out) is None
        assert out.item() == expected


# ---- the same memory as input and output ----

def separate_result(arr, out, **kwargs):
    """The outcome and output bytes with copies of arr and out that share nothing."""
    arr_copy, out_copy = arr.copy(), out.copy()
    outcome = outcome_of(lambda: into(arr_copy, out_copy, **kwargs))
    return outcome, bytes_of(out_copy)


def shared_result(arr, out, **kwargs):
    outcome = outcome_of(lambda: into(arr, out, **kwargs))
    return outcome, bytes_of(out)


def byte_buffer(count):
    return (np.arange(count) * 37 % 251).astype(np.uint8)


def views(buffer, source, arr_offset, target, out_offset, count):
    arr = buffer[arr_offset:arr_offset + count * np.dtype(source).itemsize].view(source)
    out = buffer[out_offset:out_offset + count * np.dtype(target).itemsize].view(target)
    return arr, out


N = 1300  # more than one block of the aligned buffers

# (label, source, arr's byte offset, target, out's byte offset, settings, whether the call fails);
# arr and out are views of one buffer.
OVERLAPS = [
    ("a[1:] into a[:-1]", "int16", 2, "int16", 0, {}, False),
    ("a[:-1] into a[1:]", "int16", 0, "int16", 2, {}, False),
    ("a[:-1] into a[1:] with a map", "int32", 0, "int32", 4, {"scalar_map_entries": [(5, 6)]}, False),
    ("float64 shifted by half an element", "float64", 0, "float64", 4, {}, False),
    ("float16 kernel in place shifted", "float16", 0, "float16", 2, {}, False),
    ("int32 view into float32 view, same bytes", "int32", 0, "float32", 0, {}, False),
    ("float32 view into int32 view, same bytes, clamp", "float32", 0, "int32", 0, {"out_of_range_mode": "clamp"}, False),
    ("float32 into int32, same bytes, fails part-way", "float32", 0, "int32", 0, {}, True),
    ("int64 into float64, same bytes", "int64", 0, "float64", 0, {}, False),
    ("widening uint8 into uint32 from its start", "uint8", 0, "uint32", 0, {}, False),
    ("widening uint8 into uint32 at its end", "uint8", 3 * N, "uint32", 0, {}, False),
    ("narrowing int32 into int8 at its start", "int32", 0, "int8", 0, {"out_of_range_mode": "wrap"}, False),
    ("narrowing int32 into int8 ahead", "int32", 0, "int8", 7, {"out_of_range_mode": "wrap"}, False),
    ("narrowing int32 into int8, fails part-way", "int32", 0, "int8", 2, {}, True),
    ("float64 into float32 tail", "float64", 0, "float32", 4 * N, {"rounding": "towards-zero"}, False),
    ("unaligned arr over unaligned out", "int16", 1, "int16", 3, {}, False),
    ("unaligned float32 into int64", "float32", 5, "int64", 1, {"out_of_range_mode": "clamp"}, False),
]


@pytest.mark.parametrize("source, arr_offset, target, out_offset, settings, fails",
                         [pytest.param(*case[1:], id=case[0]) for case in OVERLAPS])
def test_overlap_gives_the_separate_output_result(source, arr_offset, target, out_offset, settings, fails):
    buffer = byte_buffer(16 * N + 16)
    arr, out = views(buffer, source, arr_offset, target, out_offset, N)
    assert np.shares_memory(arr, out)
    expected = separate_result(arr, out, **settings)
    assert (expected[0][0] is ValueError) == fails
    assert shared_result(arr, out, **settings) == expected


def test_in_place_failure_keeps_the_input_from_the_failing_element():
    # float32 elements converted into int32 elements over the very same bytes.
    buffer = np.array([1.5, 2.5, np.nan, 4.0, -7.25], dtype=np.float32)
    old = buffer.copy()
    raises_exactly(ValueError, "Cannot cast NaN to integer type without scalar_map",
                   lambda: into(buffer, buffer.view(np.int32)))
    assert buffer.view(np.int32)[:2].tolist() == [2, 2]
    assert bytes_of(buffer[2:]) == bytes_of(old[2:])


@pytest.mark.parametrize("dtype, entries, expected", [
    ("int16", None, [1, 2, 3, 1]),
    ("int16", [(1, 10), (1, 20), (3, 1)], [10, 2, 1, 10]),
    ("uint64", {2: 2**64 - 1}, [1, 2**64 - 1, 3, 1]),
    ("float16", None, [1.0, 2.0, 3.0, 1.0]),
    ("float16", [(1.0, -0.0), (2.0, 1.0)], [-0.0, 1.0, 3.0, -0.0]),
    ("float64", {3.0: math.inf}, [1.0, 2.0, math.inf, 1.0]),
])
def test_same_array_converts_in_place(dtype, entries, expected):
    arr = np.array([1, 2, 3, 1], dtype=dtype)
    assert into(arr, arr, scalar_map_entries=entries) is None
    assert arr.tolist() == expected


@pytest.mark.parametrize("dtype, bits", [("float32", np.uint32), ("float64", np.uint64)])
def test_same_array_identity_keeps_nan_payloads(dtype, bits):
    patterns = [0x7FC00001, 0xFFC12345, 0x80000000, 0x7F800001] if dtype == "float32" else \
        [0x7FF8000000000001, 0xFFF8123456789ABC, 0x8000000000000000, 0x7FF0000000000001]
    arr = np.array(patterns, dtype=bits).view(dtype)
    assert into(arr, arr, out_of_range_mode="wrap") is None
    assert arr.view(bits).tolist() == patterns
    # The NaN key matches every NaN, whatever its payload; nothing else changes.
    assert into(arr, arr, scalar_map_entries=[(math.nan, 0.0)]) is None
    assert arr.view(bits).tolist()[2] == patterns[2] and arr.tolist()[:2] == [0.0, 0.0]


# ---- caller code that changes the arrays while the scalar map is parsed ----


def set_attribute(obj, name, value):
    return lambda: setattr(obj, name, value)


def test_out_reshaped_mid_call_fails_the_shape_check_again():
    arr, out = np.arange(12, dtype=np.int16), np.zeros(12, np.int32)
    entries = [(Meddler(set_attribute(out, "shape", (3, 4)), 5), 6)]
    raises_exactly(ValueError, "Shape mismatch: input shape [12] != output shape [3, 4]",
                   lambda: into(arr, out, scalar_map_entries=entries))
    assert not out.any()


@pytest.mark.parametrize("which, new_size", [("out", 4), ("out", 3000), ("arr", 4), ("arr", 3000)])
def test_array_resized_mid_call_fails_the_shape_check_again(which, new_size):
    arr, out = np.arange(1000, dtype=np.int16), np.zeros(1000, np.int16)
    target = {"arr": arr, "out": out}[which]
    # resize with refcheck=False frees or moves the old buffer: nothing may be read or written there.
    entries = [(Meddler(lambda: target.resize(new_size, refcheck=False), 5), 6)]
    shapes = {"arr": [1000], "out": [1000]}
    shapes[which] = [new_size]
    raises_exactly(ValueError, f"Shape mismatch: input shape {shapes['arr']} != output shape {shapes['out']}",
                   lambda: into(arr, out, scalar_map_entries=entries))


def test_both_arrays_resized_mid_call_convert_as_they_are_afterwards():
    arr, out = np.arange(1000, dtype=np.int16), np.zeros(1000, np.int32)

    def resize_both():
        arr.resize(3000, refcheck=False)
        arr[:] = np.arange(3000) % 77
        out.resize(3000, refcheck=False)

    assert into(arr, out, scalar_map_entries=[(Meddler(resize_both, 5), -1)]) is None
    assert out.tolist() == np.where(arr == 5, -1, arr).tolist()


@pytest.mark.parametrize("change, exc_type, message", [
    (lambda arr, out: setattr(out.flags, "writeable", False), ValueError, NOT_WRITABLE_ROW_MAJOR),
    (lambda arr, out: setattr(out, "dtype", out.dtype.newbyteorder()), TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    (lambda arr, out: setattr(out, "dtype", np.uint32), TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    (lambda arr, out: setattr(arr, "dtype", arr.dtype.newbyteorder()), TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
    (lambda arr, out: setattr(arr, "dtype", np.uint16), TypeError, WRONG_ARRAY_TYPE.format("ndarray")),
], ids=["out read-only", "out byte-swapped", "out re-typed", "arr byte-swapped", "arr re-typed"])
def test_arrays_changed_mid_call_are_checked_again(change, exc_type, message):
    arr, out = np.arange(6, dtype=np.int16), np.zeros(6, np.int32)
    entries = [(Meddler(lambda: change(arr, out), 1), 2)]
    raises_exactly(exc_type, message, lambda: into(arr, out, scalar_map_entries=entries))
    assert bytes_of(out) == bytes(24)


def test_input_made_non_row_major_mid_call_is_checked_again():
    arr = np.arange(6, dtype=np.float32).reshape(3, 2)
    out = np.zeros((3, 2), np.float64)

    def swap_layout():
        # Column-major strides over the same six elements (setting strides may warn).
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            arr.strides = (4, 12)

    raises_exactly(ValueError, INPUT_ROW_MAJOR,
                   lambda: into(arr, out, scalar_map_entries=[(Meddler(swap_layout, 1.0), 2.0)]))
    assert not out.any()


# ---- unaligned data ----

def unaligned(arr):
    """The same elements, C-contiguous, at an odd address."""
    buffer = np.zeros(arr.nbytes + 1, dtype=np.uint8)
    view = buffer[1:].view(arr.dtype).reshape(arr.shape)
    view[...] = arr
    return view


@pytest.mark.parametrize("source, target", [("int16", "int16"), ("float64", "float64"), ("uint16", "int64"),
                                            ("int64", "float64"), ("float64", "uint8"), ("float64", "int32"),
                                            ("float32", "float16"), ("float16", "float16"), ("int32", "float16"),
                                            ("uint64", "int16")])
@pytest.mark.parametrize("where", ["arr", "out", "both"])
def test_unaligned_data_converts_like_aligned(source, target, where):
    arr = (np.arange(N) * 37 % 251 - 100).astype(source)
    settings = dict(out_of_range_mode="clamp", scalar_map_entries=[(arr[3], arr[5].astype(target))])
    expected = np.zeros(N, target)
    into(arr, expected, "towards-zero", **settings)
    given = unaligned(arr) if where in ("arr", "both") else arr
    out = unaligned(filler(target, N)) if where in ("out", "both") else filler(target, N)
    assert into(given, out, "towards-zero", **settings) is None
    assert bytes_of(out) == bytes_of(expected)


@pytest.mark.parametrize("at", [0, 511, 512, 900, N - 1])
@pytest.mark.parametrize("where", ["arr", "out", "both"])
def test_unaligned_failure_keeps_old_contents_from_the_failing_element(at, where):
    arr = (np.arange(N, dtype=np.int32) % 100 - 50).astype(np.int32)
    arr[at] = 100000
    arr[at + 1:][::5] = 200000  # later failures change nothing
    given = unaligned(arr) if where in ("arr", "both") else arr
    old = filler("int16", N)
    out = unaligned(old) if where in ("out", "both") else old.copy()
    raises_exactly(ValueError, "Value 100000 out of range [-32768, 32767]. Set out_of_range='clamp' or "
                   "out_of_range='wrap' to handle this.", lambda: into(given, out))
    assert out[:at].tolist() == arr[:at].tolist()
    assert bytes_of(out[at:]) == bytes_of(old[at:])


needs_numpy2 = pytest.mark.skipif(np.lib.NumpyVersion(np.__version__) < "2.0.0",
                                  reason="NumPy 1.x allows at most 32 dimensions")


@needs_numpy2
@pytest.mark.parametrize("source, target", [("int16", "int8"), ("uint8", "int32"), ("float64", "float16")])
def test_more_than_32_dimensions(source, target):
    arr = (np.arange(6) - 2).astype(source).reshape((1,) * 38 + (2, 3))
    out = np.zeros(arr.shape, target)
    assert into(arr, out, out_of_range_mode="clamp") is None
    assert bytes_of(out) == bytes_of(cast(arr, target, out_of_range_mode="clamp"))
    transposed = np.zeros((1,) * 38 + (3, 2), target).swapaxes(-1, -2)
    raises_exactly(ValueError, NOT_WRITABLE_ROW_MAJOR, lambda: into(arr, transposed))


# ---- reference counts ----

# Each entry builds its arrays once and returns the call to repeat.
REFCOUNT_CALLS = [
    pytest.param(lambda arr, out: lambda: into(arr, out, "towards-zero", out_of_range_mode="clamp",
                                               scalar_map_entries=[(1001, 10010), [1002, 10020]]), id="success-map"),
    pytest.param(lambda arr, out: lambda: into(arr, arr), id="in-place"),
    pytest.param(lambda arr, out: lambda: into(arr[1:], arr[:-1], scalar_map_entries={1004: 7}), id="overlap"),
    pytest.param(lambda arr, out: lambda: into(arr[:0], out[:0], scalar_map_entries={}), id="empty"),
    pytest.param(lambda arr, out: (lambda narrow: lambda: into(arr, narrow))(out.astype(np.int8)),
                 id="conversion-error"),
    pytest.param(lambda arr, out: (lambda locked: lambda: into(arr, locked))(readonly(out.copy())), id="read-only"),
    pytest.param(lambda arr, out: (lambda columns: lambda: into(arr, columns))(out.T.copy().T), id="not-row-major"),
    pytest.param(lambda arr, out: (lambda swapped_out: lambda: into(arr, swapped_out))(
        out.astype(out.dtype.newbyteorder())), id="byte-swapped"),
    pytest.param(lambda arr, out: lambda: into(arr.T, out.T), id="input-not-row-major"),
    pytest.param(lambda arr, out: lambda: into(arr, out, scalar_map_entries=[(1, 2, 3)]), id="map-error"),
]


@cpython_only
@pytest.mark.parametrize("make_call", REFCOUNT_CALLS)
def test_reference_counts_unchanged(make_call):
    arr = np.array([[1001, 1002, 3], [1004, 1005, 300]], dtype=np.int16)
    out = np.zeros(arr.shape, np.int32)
    call = make_call(arr, out)

    def quiet():
        try:
            call()
        except Exception:  # noqa: BLE001 - only the counts are checked here
            pass

    watched = [arr, out, arr.dtype, out.dtype, np.dtype(np.int8)]
    calls = 1000
    quiet()  # lazily built state comes into being on the first call
    before = [sys.getrefcount(obj) for obj in watched]
    none_before = sys.getrefcount(None)
    for _ in range(calls):
        quiet()
    assert [sys.getrefcount(obj) for obj in watched] == before
    # The interpreter itself takes and drops a few references to None on the way; a returned
    # None without its own reference (or one too many) would move the count by the calls made.
    assert abs(sys.getrefcount(None) - none_before) < calls // 2
