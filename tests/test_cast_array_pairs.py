"""All 121 pairs through cast_array: kind, shape, dtype and order of the result, and values
against the independent reference on hard values, under every setting the pair reads."""
import itertools
import math

import numpy as np
import pytest

import _vextrel
from conftest import DTYPE_NAMES, OUT_OF_RANGE_MODES, ROUNDING_MODES, cast, raises_exactly
from reference import (FLOAT_FORMATS, PAIR_KINDS, Failure, convert, float16_wrap_is_implementers_choice,
                       int_range, is_int, modes_read)

PAIRS = [pytest.param(s, t, id=f"{s}-{t}") for s in DTYPE_NAMES for t in DTYPE_NAMES]

INT_CANDIDATES = sorted({
    0, 1, -1, 2, 5, 7, -5, 100, 126, 127, 128, 129, -127, -128, -129, 200, 255, 256, 257, 300, -300,
    1000, 2048, 2049, 2051, 4097, 32767, 32768, 32769, -32767, -32768, -32769, 40000, 65504, 65505,
    65519, 65520, 65535, 65536, 70000, 100000, -65505, -65520, 16777216, 16777217, 16777219,
    2**31 - 1, 2**31, -2**31, -2**31 - 1, 2**32 - 1, 2**32, 2**32 + 5, 2**53, 2**53 + 1, 2**53 + 3,
    -(2**53) - 1, 2**60 + 1, 2**60 + 2**36 - 1, 2**63 - 1, 2**63, -2**63, 2**63 + 1024, 2**63 + 1025,
    2**63 + 2**39 - 1, 2**64 - 1, -(2**63) + 1,
})

FLOAT_CANDIDATES = [
    0.0, -0.0, 0.5, -0.5, 1.5, 2.5, -2.5, 0.49999997, 0.1, -0.7, 1.0004882812509095, 1.00048828125,
    127.5, 128.0, -128.5, -129.0, 255.5, 256.0, 300.0, -1.0, -300.0, 32767.5, 32768.0, 40000.0,
    65504.0, 65519.0, 65520.0, -65520.0, 1e5, 2.0**31, 2.0**31 + 256, 2.0**32, 4294967301.0,
    -2147483649.0, 2.0**53 + 2, 2.0**63, 2.0**64, 1e300, -1e300, 3.4028235677973366e38,
    3.4028234663852886e38, 1e-40, 6e-8, 2.0**-25, math.inf, -math.inf, math.nan, -math.nan,
    # odd integers where |x| + 0.5 is a tie in the type's own precision (nearest-away)
    1025.0, -2047.0, 2.0**23 + 1, -(2.0**23 + 3), 2.0**52 + 1, -(2.0**52 + 3),
]


def hard_values(source):
    if is_int(source):
        low, high = int_range(source)
        return np.array([v for v in INT_CANDIDATES if low <= v <= high], dtype=source)
    with np.errstate(over="ignore"):
        return np.array(FLOAT_CANDIDATES, dtype=np.float64).astype(source)


def settings_for(source, target):
    """Every combination of the settings that the pair reads; a fixed value for the others."""
    read = modes_read(source, target)
    roundings = ROUNDING_MODES if "rounding" in read else ["nearest-even"]
    ranges = OUT_OF_RANGE_MODES if "out_of_range" in read else [None]
    return list(itertools.product(roundings, ranges))


def python_value(x):
    return int(x) if isinstance(x, np.integer) else float(x)


def same_value(actual, expected):
    if isinstance(expected, float) and math.isnan(expected):
        return math.isnan(actual)
    # Floats compare with their sign, so -0.0 and 0.0 differ.
    return actual == expected and math.copysign(1, actual) == math.copysign(1, expected) if isinstance(
        expected, float) else actual == expected


@pytest.mark.parametrize("source, target", PAIRS)
def test_pair_against_reference(source, target):
    values = hard_values(source)
    for rounding, out_of_range in settings_for(source, target):
        expected, failing = [], []
        for x in values:
            if (source == "float16" and is_int(target) and out_of_range == "wrap"
                    and float16_wrap_is_implementers_choice(float(x), target, rounding)):
                continue
            try:
                expected.append((x, convert(python_value(x), source, target, rounding, out_of_range)))
            except Failure as failure:
                failing.append((x, str(failure)))
        where = f"{source}->{target} {rounding} {out_of_range}"
        good = np.array([x for x, _ in expected], dtype=source)
        result = cast(good, target, rounding, out_of_range_mode=out_of_range)
        assert type(result) is np.ndarray and result.dtype == np.dtype(target), where
        assert result.shape == good.shape and result.flags.c_contiguous, where
        for (x, want), got in zip(expected, result.tolist()):
            assert same_value(got, want), f"{where}: {x!r} gave {got!r}, expected {want!r}"
        # The first failing element decides the error, after converted ones.
        for x, message in failing[:3]:
            arr = np.concatenate([good[:2], np.array([x], dtype=source), good[2:]])
            raises_exactly(ValueError, message, lambda: cast(arr, target, rounding, out_of_range_mode=out_of_range))


@pytest.mark.parametrize("source, target", PAIRS)
def test_settings_a_pair_does_not_read_change_nothing(source, target):
    values = hard_values(source)
    read = modes_read(source, target)
    if source in ("float16",) or not is_int(source):
        values = values[~np.isnan(values.astype(np.float64))]  # NaN compares unequal
    baseline = {}
    for rounding, out_of_range in itertools.product(ROUNDING_MODES, OUT_OF_RANGE_MODES):
        key = (rounding if "rounding" in read else None, out_of_range if "out_of_range" in read else None)
        try:
            outcome = cast(values, target, rounding, out_of_range_mode=out_of_range).tobytes()
        except ValueError as error:
            outcome = str(error)
        assert baseline.setdefault(key, outcome) == outcome, (source, target, rounding, out_of_range)


def test_pair_matrix_follows_the_type_ranges():
    # The matrix is written by hand: check it against the rules it encodes.
    for (source, target), kind in PAIR_KINDS.items():
        if source == target:
            assert kind == ("K" if source == "float16" else "I")
        elif is_int(source) and is_int(target):
            low, high = int_range(source)
            t_low, t_high = int_range(target)
            assert kind == ("W" if t_low <= low and high <= t_high else "K"), (source, target)
        elif is_int(source):
            bits = int(source.lstrip("uint"))
            assert kind == ("W" if target == "float64" or (target == "float32" and bits <= 16) else "K")
        else:
            assert kind == "K"
    counts = {k: list(PAIR_KINDS.values()).count(k) for k in "IWK"}
    assert counts == {"I": 10, "W": 30, "K": 81}


@pytest.mark.parametrize("source, target", PAIRS)
@pytest.mark.parametrize("shape", [(), (0,), (3, 0), (2, 0, 5), (2, 3), (1, 1, 4)], ids=str)
def test_result_shape_dtype_and_layout(source, target, shape):
    arr = (np.arange(int(np.prod(shape)), dtype=source) % 100).astype(source).reshape(shape)
    result = cast(arr, target)
    assert type(result) is np.ndarray
    assert result is not arr and not np.shares_memory(result, arr)
    assert result.shape == shape and result.dtype == np.dtype(target)
    assert result.dtype.isnative and result.flags.c_contiguous and result.flags.writeable and result.flags.owndata
    assert result.tolist() == arr.astype(target).tolist()


@pytest.mark.parametrize("dtype", ["float32", "float64"])
def test_identity_copies_bits(dtype):
    bits = {"float32": np.uint32, "float64": np.uint64}[dtype]
    patterns = {"float32": [0x80000000, 0x7FC00001, 0xFFC12345, 0x7F800001, 0x00000001],
                "float64": [0x8000000000000000, 0x7FF8000000000001, 0xFFF8123456789ABC, 0x7FF0000000000001,
                            0x0000000000000001]}[dtype]
    arr = np.array(patterns, dtype=bits).view(dtype)
    for rounding in ROUNDING_MODES:
        assert cast(arr, dtype, rounding, out_of_range_mode="wrap").view(bits).tolist() == patterns
    # With a map, unmatched elements still move as bits.
    mapped = cast(arr, dtype, scalar_map_entries=[(5.0, 6.0)]).view(bits).tolist()
    assert mapped == patterns


@pytest.mark.parametrize("source, target, values, expected", [
    ("int16", "int8", [1, 300, 2], "Value 300 out of range [-128, 127]. Set out_of_range='clamp' or "
     "out_of_range='wrap' to handle this."),
    ("int16", "uint8", [300], "Value 300 out of range [0, 255]. Set out_of_range='clamp' or "
     "out_of_range='wrap' to handle this."),
    ("float64", "int8", [1.0, math.nan], "Cannot cast NaN to integer type without scalar_map"),
    ("float64", "uint64", [2.0**64, 2.0**65], "Value 36893488147419103000 out of range [0, 18446744073709552000]. "
     "Set out_of_range='clamp' or out_of_range='wrap' to handle this."),
], ids=["int16-int8", "int16-uint8", "nan", "uint64-bound"])
def test_conversion_errors_are_value_errors_with_the_message(source, target, values, expected):
    raises_exactly(ValueError, expected, lambda: cast(np.array(values, dtype=source), target))


@pytest.mark.parametrize("values, entries, expected", [
    ([1, 2, 3], [(1, 2), (2, 3)], [2, 3, 3]),          # no chaining
    ([5, 6], [(5, 7), (5, 9)], [7, 6]),                 # first entry wins
    ([-1, -2, 32767], [(-1, 100000)], [100000, -2, 32767]),  # a target outside the source's range
])
def test_widening_applies_the_map_first(values, entries, expected):
    arr = np.array(values, dtype=np.int16)
    assert cast(arr, "int32", scalar_map_entries=entries).tolist() == expected


def test_int64_to_float64_rounds_to_nearest_even_in_every_mode():
    arr = np.array([2**53 + 1, 2**53 + 3, 2**63 - 1], dtype=np.int64)
    for rounding in ROUNDING_MODES:
        assert cast(arr, "float64", rounding).tolist() == [2.0**53, 2.0**53 + 4, 2.0**63]
    # A kernel pair follows the mode.
    assert cast(np.array([16777219], dtype=np.int32), "float32", "towards-zero").tolist() == [16777218.0]
