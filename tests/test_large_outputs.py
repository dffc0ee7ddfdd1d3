"""cast_array_into on outputs of several MiB, end to end through the module: the elements before
a failing one are written, the failing one and all later ones keep what they held, wherever the
failure falls (before the first whole block, inside one, after the last), and whole outputs match
cast_array's. Where an output is larger than the share of the machine's last-level cache one core
can count on, these calls take the streamed path (written block by block through a buffer); the
core's test of the aligned runner covers that path on every machine, whatever its cache."""
import numpy as np
import pytest

import _vextrel
from conftest import raises_exactly

COUNT = (9 << 20) // 8 + 13  # uint64 outputs: a little over 9 MiB, and not a whole number of blocks
SENTINEL = 0xA5A5A5A5A5A5A5A5


def out_at(offset):
    """A uint64 output of COUNT elements starting `offset` elements into a 64-byte aligned buffer."""
    buffer = np.zeros(COUNT + 16, dtype=np.uint64)
    skip = (-buffer.ctypes.data % 64) // 8 + offset
    out = buffer[skip:skip + COUNT]
    out[...] = SENTINEL
    return out


def check_failure_keeps_the_rest(arr, out, at, message, held):
    """cast_array_into raises exactly ValueError(message); out[:at] holds arr[:at] converted and
    every later element still holds `held`."""
    raises_exactly(ValueError, message, lambda: _vextrel.cast_array_into(arr, out, rounding_mode="nearest-even"))
    assert np.array_equal(out[:at], arr[:at].astype(out.dtype))
    assert (out[at:] == held).all()


@pytest.mark.parametrize("offset", [0, 1, 7], ids=["aligned", "offset-8", "offset-56"])
@pytest.mark.parametrize("at", [None, 0, 3, 8, 700, 1024, COUNT // 2, COUNT - 14, COUNT - 1])
def test_failure_anywhere_keeps_the_rest(offset, at):
    arr = (np.arange(COUNT) % 100).astype(np.int8)
    if at is not None:
        arr[at] = -5
    out = out_at(offset)
    if at is None:
        assert _vextrel.cast_array_into(arr, out, rounding_mode="nearest-even") is None
        assert np.array_equal(out, arr.astype(np.uint64))
        return
    check_failure_keeps_the_rest(arr, out, at, "Value -5 out of range [0, 127]. "
                                 "Set out_of_range='clamp' or out_of_range='wrap' to handle this.", SENTINEL)


@pytest.mark.parametrize("source, target, out_of_range", [
    ("int8", "uint64", "clamp"),
    ("int8", "uint64", "wrap"),
    ("int16", "int64", None),
    ("uint32", "float64", None),
    ("int64", "int32", "clamp"),
    ("float64", "float32", None),
    # Outputs under half the input's size are written in place, without streaming.
    ("int64", "int8", "wrap"),
    ("int32", "uint8", "clamp"),
    ("float32", "int8", "clamp"),
])
def test_large_outputs_match_cast_array(source, target, out_of_range):
    count = (9 << 20) // np.dtype(target).itemsize + 5
    arr = (np.arange(count) * 7919 % 200003 - 100000).astype(source)
    expected = _vextrel.cast_array(arr, target_dtype=target, rounding_mode="nearest-even",
                                   out_of_range_mode=out_of_range)
    out = np.zeros(count + 1, dtype=target)[1:]
    _vextrel.cast_array_into(arr, out, rounding_mode="nearest-even", out_of_range_mode=out_of_range)
    assert out.tobytes() == expected.tobytes()


@pytest.mark.parametrize("at", [0, 4099, (9 << 20) - 1])
def test_failure_in_a_large_narrowed_output_keeps_the_rest(at):
    count = (9 << 20) + 3  # int8 outputs of a little over 9 MiB, from eight times as many input bytes
    arr = (np.arange(count) % 100).astype(np.int64)
    arr[at] = 300
    out = np.full(count, -7, dtype=np.int8)
    check_failure_keeps_the_rest(arr, out, at, "Value 300 out of range [-128, 127]. "
                                 "Set out_of_range='clamp' or out_of_range='wrap' to handle this.", -7)
