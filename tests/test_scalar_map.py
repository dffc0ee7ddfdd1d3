"""scalar_map_entries as callers of cast_array and cast_array_into see it: accepted forms, value
conversions, every message, and the caller's own code running in the middle of a call."""
import collections
import collections.abc
import math
import os
import struct
import subprocess
import sys
import textwrap
import types

import pytest

import _vextrel
import reference
from conftest import IS_PYPY, cpython_only, raises_exactly

np = pytest.importorskip("numpy")

VIAS = ["cast_array", "cast_array_into"]

# Only CPython hands the list that a mapping's items() returned to the extension as it is;
# PyPy's PyMapping_Items makes a copy that the caller's code cannot reach.
own_items_list = pytest.mark.skipif(IS_PYPY, reason="PyPy's PyMapping_Items copies the items() list")


def convert(arr, target, entries, via="cast_array", rounding="nearest-even", out_of_range=None):
    """Converts arr to the target dtype with the scalar map, through either function."""
    if via == "cast_array":
        return _vextrel.cast_array(arr, target_dtype=target, rounding_mode=rounding,
                                   out_of_range_mode=out_of_range, scalar_map_entries=entries)
    out = np.zeros(arr.shape, dtype=target)
    result = _vextrel.cast_array_into(arr, out, rounding_mode=rounding, out_of_range_mode=out_of_range,
                                      scalar_map_entries=entries)
    assert result is None
    return out


def bits_of(arr):
    """The elements' bit patterns, so that NaN signs and payloads and -0.0 compare exactly."""
    return arr.view(f"uint{arr.dtype.itemsize * 8}").tolist()


def f64_from_bits(pattern):
    return struct.unpack("<d", struct.pack("<Q", pattern))[0]


# ---- The caller's objects used as values, entries and maps ----

class Index:
    """A value with an index conversion only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


class Float:
    """A value with a float conversion only."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"Float({self.value})"


class FloatSubclass(float):
    pass


class Raising:
    """A value whose number conversions raise."""

    def __index__(self):
        raise RuntimeError("no index")

    def __float__(self):
        raise RuntimeError("no float")

    def __repr__(self):
        return "Raising()"


class ReprRaises:
    """A value shown by str() because its repr() raises."""

    def __repr__(self):
        raise RuntimeError("no repr")

    def __str__(self):
        return "shown by str"


class Surrogate:
    """A value whose repr() holds a lone surrogate, which has no UTF-8 form."""

    def __repr__(self):
        return "a\ud800b"


class NoText:
    """A value that has no text at all: repr() and str() both raise."""

    def __repr__(self):
        raise RuntimeError("no repr")

    def __str__(self):
        raise RuntimeError("no str")


class Entry:
    """A 2-element entry that is no sequence type; item 1 may raise when asked for."""

    def __init__(self, first, second=None, second_error=None):
        self.first, self.second, self.second_error = first, second, second_error

    def __len__(self):
        return 2

    def __getitem__(self, index):
        if index == 0:
            return self.first
        if self.second_error is not None:
            raise self.second_error
        return self.second


class Pair:
    """An item of an items() list that is not a tuple."""

    def __init__(self, key, value):
        self.key, self.value = key, value

    def __len__(self):
        return 2

    def __getitem__(self, index):
        return (self.key, self.value)[index]


class ItemsMapping(collections.abc.Mapping):
    """A mapping that reports the given length and whose items() returns the given object."""

    def __init__(self, items, length=None):
        self._items = items
        if length is None:
            length = 0 if isinstance(items, BaseException) else len(items)
        self._length = length

    def __getitem__(self, key):
        raise KeyError(key)

    def __iter__(self):
        return iter(())

    def __len__(self):
        if isinstance(self._length, BaseException):
            raise self._length
        return self._length

    def items(self):
        if isinstance(self._items, BaseException):
            raise self._items
        return self._items


class Registered:
    """Not derived from Mapping, only registered with it; its own __iter__ is never used."""

    def __init__(self, pairs, iterated=()):
        self.pairs, self.iterated = pairs, iterated

    def __len__(self):
        return len(self.pairs)

    def items(self):
        return list(self.pairs)

    def __iter__(self):
        return iter(self.iterated)


collections.abc.Mapping.register(Registered)


class RegisteredWithoutLength:
    def items(self):
        return [(1, 10)]


collections.abc.Mapping.register(RegisteredWithoutLength)


class DictWithOwnItems(dict):
    """A dict subclass: a mapping by its type alone, walked through its own items()."""

    def items(self):
        return [(1, 10)]


class BrokenClassAttribute:
    """isinstance(obj, Mapping) raises for it (ABCMeta reads __class__); it iterates to (1, 10)."""

    def __init__(self, error):
        self.error = error

    @property
    def __class__(self):
        raise self.error

    def __iter__(self):
        return iter([(1, 10)])


class BrokenClassDict(dict):
    """A dict subclass whose instance test would raise: the type flag alone must decide."""

    @property
    def __class__(self):
        raise LookupError("instance test must not run")


class IterRaises:
    def __init__(self, error):
        self.error = error

    def __iter__(self):
        raise self.error


class NextRaises:
    """Iterable whose iterator yields the given entries, then raises the given exception."""

    def __init__(self, entries, error):
        self.entries, self.error = entries, error

    def __iter__(self):
        yield from self.entries
        raise self.error


class LenRaises:
    def __init__(self, error):
        self.error = error

    def __len__(self):
        raise self.error

    def __getitem__(self, index):
        return 1


class GetitemRaises:
    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 2

    def __getitem__(self, index):
        raise self.error


# ---- Accepted forms: int8 [1, 2, 3] into int16 ----

def exhausted(iterator):
    for _ in iterator:
        pass
    return iterator


BASE = [1, 2, 3]


def from_int8(entries, via="cast_array"):
    return convert(np.array(BASE, dtype=np.int8), "int16", entries, via).tolist()


NO_ENTRIES = [
    pytest.param(lambda: None, id="None"),
    pytest.param(lambda: {}, id="empty dict"),
    pytest.param(lambda: [], id="empty list"),
    pytest.param(lambda: (), id="empty tuple"),
    pytest.param(lambda: "", id="empty str"),
    pytest.param(lambda: b"", id="empty bytes"),
    pytest.param(lambda: exhausted((e for e in [(1, 10)])), id="exhausted generator"),
    pytest.param(lambda: ItemsMapping([]), id="empty mapping"),
    pytest.param(lambda: np.zeros((0, 2), dtype=np.int64), id="empty array"),
]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("make", NO_ENTRIES)
def test_no_entries_converts_plainly(make, via):
    assert from_int8(make(), via) == BASE


# Every form that gives the single entry 1 -> 10.
ONE_ENTRY = [
    pytest.param(lambda: {1: 10}, id="dict"),
    pytest.param(lambda: collections.OrderedDict([(1, 10)]), id="dict subclass"),
    pytest.param(lambda: types.MappingProxyType({1: 10}), id="mappingproxy"),
    pytest.param(lambda: ItemsMapping([(1, 10)]), id="Mapping subclass"),
    pytest.param(lambda: Registered([(1, 10)], iterated=[(2, 20)]), id="registered Mapping"),
    pytest.param(lambda: DictWithOwnItems({3: 30}), id="dict subclass with own items()"),
    pytest.param(lambda: BrokenClassDict({1: 10}), id="dict subclass needs no instance test"),
    pytest.param(lambda: [(1, 10)], id="list of tuples"),
    pytest.param(lambda: [[1, 10]], id="list of lists"),
    pytest.param(lambda: ((1, 10),), id="tuple of tuples"),
    pytest.param(lambda: [{0: 1, 1: 10}], id="dict with keys 0 and 1 as entry"),
    pytest.param(lambda: [b"\x01\x0a"], id="two bytes as entry"),
    pytest.param(lambda: [Entry(1, 10)], id="entry with len and getitem"),
    pytest.param(lambda: ((s, t) for s, t in [(1, 10)]), id="generator"),
    pytest.param(lambda: iter([(1, 10)]), id="iterator"),
    pytest.param(lambda: {(1, 10)}, id="set of tuples"),
    pytest.param(lambda: np.array([[1, 10]], dtype=np.int64), id="array rows"),
    pytest.param(lambda: [(np.int8(1), np.uint64(10))], id="numpy scalars"),
    pytest.param(lambda: [(Index(1), Index(10))], id="index objects"),
    pytest.param(lambda: [(True, 10)], id="bool source"),
]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("make", ONE_ENTRY)
def test_forms_of_one_entry(make, via):
    assert from_int8(make(), via) == [10, 2, 3]


ORDER_AND_DUPLICATES = [
    pytest.param(lambda: [(1, 10), (1, 20)], [10, 2, 3], id="first duplicate wins"),
    pytest.param(lambda: [(1, 20), (1, 10)], [20, 2, 3], id="first duplicate wins, reversed"),
    pytest.param(lambda: {1: 10, 2: 20}, [10, 20, 3], id="dict of two"),
    pytest.param(lambda: [(1, 2), (2, 3)], [2, 3, 3], id="no chaining"),
    pytest.param(lambda: ItemsMapping([(1, 10), (1, 20)]), [10, 2, 3], id="items() duplicates"),
    pytest.param(lambda: ItemsMapping([(1, 10), (2, 20)], length=0), [10, 20, 3], id="length 0, two items"),
    pytest.param(lambda: ItemsMapping([(1, 10), (2, 20), (3, 30)], length=1), [10, 20, 30],
                 id="length 1, three items"),
    pytest.param(lambda: ItemsMapping([(1, 10)], length=5), [10, 2, 3], id="length 5, one item"),
    # The reservation trusts no absurd length: the result is the same.
    pytest.param(lambda: ItemsMapping([(1, 10), (3, 30)], length=sys.maxsize), [10, 2, 30],
                 id="length sys.maxsize"),
    pytest.param(lambda: ItemsMapping([(1, 10)], length=2**40), [10, 2, 3], id="length 2**40"),
    pytest.param(lambda: ItemsMapping(((1, 10), (2, 20))), [10, 20, 3], id="items() a tuple"),
    pytest.param(lambda: ItemsMapping(iter([(1, 10)]), length=1), [10, 2, 3], id="items() an iterator"),
]


@pytest.mark.parametrize("make, expected", ORDER_AND_DUPLICATES)
def test_order_duplicates_and_reported_length(make, expected):
    assert from_int8(make()) == expected


@pytest.mark.parametrize("first, second", [(1.0, 2.0), (2.0, 1.0)])
def test_nan_keys_kept_in_dict_order(first, second):
    # Two distinct NaN keys are two entries; a NaN element takes the first one's target. The
    # payloads differ so that no host takes the two for one key.
    entries = {f64_from_bits(0x7FF8000000000001): first, f64_from_bits(0x7FF8000000000002): second}
    out = convert(np.array([math.nan, 5.0]), "float64", entries)
    assert out.tolist() == [first, 5.0]


def test_a_mapping_longer_than_the_reservation_cap_is_read_whole():
    entries = {i: -i for i in range(5000)}
    arr = np.array([0, 4999, 2500, 6000], dtype=np.int32)
    assert convert(arr, "int64", entries).tolist() == [0, -4999, -2500, 6000]


# ---- Messages of malformed maps and entries ----

NOT_ITERABLE = "scalar_map_entries must be a dict or an iterable of (source, target) pairs"
BAD_ENTRY = "Each scalar_map entry must be a (source, target) pair"
NO_LENGTH = "Failed to get length of scalar_map dict."


def source_message(shown, dtype):
    return f"scalar_map source value {shown}: expected a value convertible to source dtype {dtype}"


def target_message(shown, dtype):
    return f"scalar_map target value {shown}: expected a value convertible to target dtype {dtype}"


MALFORMED = [
    pytest.param(lambda: 5, TypeError, NOT_ITERABLE, id="int"),
    pytest.param(lambda: object(), TypeError, NOT_ITERABLE, id="object"),
    pytest.param(lambda: IterRaises(RuntimeError("iter")), TypeError, NOT_ITERABLE, id="iter() raises"),
    pytest.param(lambda: "ab", ValueError, BAD_ENTRY, id="str"),
    pytest.param(lambda: b"\x01\x02", ValueError, BAD_ENTRY, id="bytes"),
    pytest.param(lambda: [5], ValueError, BAD_ENTRY, id="int entry"),
    pytest.param(lambda: [None], ValueError, BAD_ENTRY, id="None entry"),
    pytest.param(lambda: [(1,)], ValueError, BAD_ENTRY, id="1-tuple"),
    pytest.param(lambda: [[1]], ValueError, BAD_ENTRY, id="1-list"),
    pytest.param(lambda: [(1, 2, 3)], ValueError, BAD_ENTRY, id="3-tuple"),
    pytest.param(lambda: [(e for e in (1, 2))], ValueError, BAD_ENTRY, id="generator entry"),
    pytest.param(lambda: [(1, 10), (2,)], ValueError, BAD_ENTRY, id="second entry short"),
    pytest.param(lambda: [LenRaises(RuntimeError("len"))], ValueError, BAD_ENTRY, id="len() raises"),
    pytest.param(lambda: ItemsMapping([], length=RuntimeError("len")), TypeError, NO_LENGTH,
                 id="mapping len() raises"),
    pytest.param(lambda: RegisteredWithoutLength(), TypeError, NO_LENGTH, id="mapping without len()"),
    pytest.param(lambda: ItemsMapping([[1, 10]]), TypeError, "'list' object cannot be converted to 'PyTuple'",
                 id="items() yields a list"),
    pytest.param(lambda: ItemsMapping([Pair(1, 10)]), TypeError, "'Pair' object cannot be converted to 'PyTuple'",
                 id="items() yields another object"),
    pytest.param(lambda: ItemsMapping([(1, 10), 5]), TypeError, "'int' object cannot be converted to 'PyTuple'",
                 id="second item an int"),
    pytest.param(lambda: ItemsMapping([(1, 10, 100)]), ValueError,
                 "expected tuple of length 2, but got tuple of length 3", id="items() yields a 3-tuple"),
    pytest.param(lambda: ItemsMapping([()]), ValueError,
                 "expected tuple of length 2, but got tuple of length 0", id="items() yields an empty tuple"),
    pytest.param(lambda: ["ab"], TypeError, source_message("'a'", "int8"), id="2-char str entry"),
    pytest.param(lambda: {300: 1}, TypeError, source_message("300", "int8"), id="dict source out of range"),
    pytest.param(lambda: {1: 300}, TypeError, target_message("300", "int8"), id="dict target out of range"),
    pytest.param(lambda: [("x", None)], TypeError, source_message("'x'", "int8"), id="both bad: source reported"),
    pytest.param(lambda: {"x": None}, TypeError, source_message("'x'", "int8"), id="dict both bad"),
    pytest.param(lambda: [Entry("x", second_error=KeyError(1))], TypeError, source_message("'x'", "int8"),
                 id="item 1 never read after a bad source"),
    pytest.param(lambda: [(1, 10), (2, None)], TypeError, target_message("None", "int8"),
                 id="second entry target bad"),
]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("make, exc_type, message", MALFORMED)
def test_malformed_map_messages(make, exc_type, message, via):
    error = raises_exactly(exc_type, message, lambda: convert(np.zeros(2, np.int8), "int8", make(), via))
    # A replacement carries no link to the exception that it replaced.
    assert error.__cause__ is None
    assert error.__context__ is None


def test_failure_leaves_caller_output_untouched():
    out = np.full(3, 7, dtype=np.int16)
    raises_exactly(TypeError, target_message("None", "int16"),
                   lambda: _vextrel.cast_array_into(np.array(BASE, np.int8), out, rounding_mode="nearest-even",
                                                    scalar_map_entries=[(1, 10), (2, None)]))
    assert out.tolist() == [7, 7, 7]


# Exceptions of the caller's own objects that reach the caller unchanged: the very object.
PASSING_THROUGH = [
    pytest.param(lambda error: NextRaises([(1, 2)], error), id="next() raises after an entry"),
    pytest.param(lambda error: ItemsMapping(error), id="items() raises"),
    pytest.param(lambda error: [GetitemRaises(error)], id="entry[0] raises"),
    pytest.param(lambda error: [Entry(1, second_error=error)], id="entry[1] raises"),
]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("make", PASSING_THROUGH)
def test_caller_exceptions_pass_through_unchanged(make, via):
    error = LookupError("from the caller")
    entries = make(error)
    with pytest.raises(BaseException) as info:
        convert(np.zeros(2, np.int8), "int8", entries, via)
    assert info.value is error


@pytest.mark.parametrize("entry", [{1, 2}, {"a": 1, "b": 2}], ids=["set", "dict without key 0"])
def test_entry_subscription_errors_of_the_host(entry):
    # Entries of length 2 whose entry[0] raises: the host's own exception, unchanged.
    with pytest.raises(Exception) as expected:
        entry[0]
    raises_exactly(type(expected.value), str(expected.value),
                   lambda: convert(np.zeros(2, np.int8), "int8", [entry]))


def test_failing_mapping_test_is_reported_then_object_iterated(monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    entries = BrokenClassAttribute(LookupError("no class"))
    assert from_int8(entries) == [10, 2, 3]
    assert len(reports) == 1
    assert type(reports[0].exc_value) is LookupError
    assert str(reports[0].exc_value) == "no class"
    if not IS_PYPY:  # PyPy's PyErr_WriteUnraisable hands the hook no object, only its repr
        assert reports[0].object is entries


def test_mapping_class_lookup_is_tried_again_after_a_failure():
    # In a fresh interpreter, so that the Mapping class has not been looked up yet.
    code = textwrap.dedent(f"""
        import sys
        sys.path[:] = {sys.path!r}
        import collections.abc
        import numpy as np
        import _vextrel

        class Registered:
            def __len__(self):
                return 1
            def items(self):
                return [(1, 10)]
            def __iter__(self):
                return iter([(2, 20)])

        collections.abc.Mapping.register(Registered)
        reports = []
        sys.unraisablehook = reports.append

        def run():
            return _vextrel.cast_array(np.array([1, 2, 3], np.int8), target_dtype="int16",
                                       rounding_mode="nearest-even", scalar_map_entries=Registered()).tolist()

        saved = sys.modules["collections.abc"]
        sys.modules["collections.abc"] = None  # the import of collections.abc now fails
        print(run(), [type(r.exc_value).__name__ for r in reports])
        sys.modules["collections.abc"] = saved
        print(run(), len(reports))
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.splitlines() == ["[1, 20, 3] ['ModuleNotFoundError']", "[10, 2, 3] 1"]


# ---- Value conversions, seen in the target role: int8 [0] with the entry (0, value) ----

def bits(pattern):
    return ("bits", pattern)


NAN_PAYLOAD = f64_from_bits(0xFFF8000020000001)  # negative quiet NaN, payload bits 29 and 0

TARGET_ACCEPTED = [
    ("int8", 127, 127), ("int8", -128, -128), ("int8", -1, -1), ("int8", True, 1), ("int8", Index(5), 5),
    ("int8", np.int64(-7), -7), ("int8", np.uint8(100), 100),
    ("int16", 32767, 32767), ("int16", -32768, -32768),
    ("int32", 2147483647, 2147483647), ("int32", -2147483648, -2147483648),
    ("int64", 2**63 - 1, 2**63 - 1), ("int64", -2**63, -2**63), ("int64", -1, -1),
    ("uint8", 255, 255), ("uint8", 0, 0), ("uint8", False, 0),
    ("uint16", 65535, 65535),
    ("uint32", 4294967295, 4294967295),
    ("uint64", 2**64 - 1, 2**64 - 1), ("uint64", True, 1), ("uint64", Index(2**63), 2**63),
    ("uint64", np.uint64(2**64 - 1), 2**64 - 1), ("uint64", np.int8(7), 7),
    ("float64", 3, 3.0), ("float64", True, 1.0), ("float64", -1, -1.0), ("float64", -1.0, -1.0),
    ("float64", Float(2.5), 2.5), ("float64", FloatSubclass(1.5), 1.5),
    ("float64", np.float32(0.1), 0.10000000149011612),
    ("float64", np.float16(0.1), 0.0999755859375), ("float64", 2**53 + 1, 9007199254740992.0),
    ("float64", -0.0, bits(0x8000000000000000)), ("float64", math.inf, math.inf),
    ("float64", NAN_PAYLOAD, bits(0xFFF8000020000001)),
    ("float32", 0.1, bits(0x3DCCCCCD)), ("float32", 3.4028235677973362e38, bits(0x7F7FFFFF)),
    ("float32", 3.4028235677973366e38, bits(0x7F800000)), ("float32", 1e39, bits(0x7F800000)),
    ("float32", -1e300, bits(0xFF800000)), ("float32", 1e-46, bits(0x00000000)),
    ("float32", -1e-46, bits(0x80000000)), ("float32", 1e-45, bits(0x00000001)),
    ("float32", -0.0, bits(0x80000000)), ("float32", Float(0.1), bits(0x3DCCCCCD)),
    ("float32", math.nan, bits(0x7FC00000)), ("float32", NAN_PAYLOAD, bits(0xFFC00001)), ("float32", 7, 7.0),
    ("float16", 65504.0, bits(0x7BFF)), ("float16", 65519.99, bits(0x7BFF)),
    ("float16", 65519.998046875, bits(0x7C00)),
    ("float16", 65519.99804687499, bits(0x7BFF)), ("float16", 65520.0, bits(0x7C00)),
    ("float16", -65520.0, bits(0xFC00)),
    ("float16", 1e300, bits(0x7C00)), ("float16", math.inf, bits(0x7C00)), ("float16", -math.inf, bits(0xFC00)),
    ("float16", 1e-8, bits(0x0000)), ("float16", -1e-8, bits(0x8000)), ("float16", -0.0, bits(0x8000)),
    ("float16", 2.980232238769532e-08, bits(0x0000)), ("float16", 3e-08, bits(0x0001)),
    ("float16", 1.0004882812509095, bits(0x3C00)), ("float16", 1.0014648437490905, bits(0x3C02)),
    ("float16", 0.1, bits(0x2E66)), ("float16", math.nan, bits(0x7E00)), ("float16", -math.nan, bits(0xFE00)),
    ("float16", f64_from_bits(0x7FF8040000000000), bits(0x7E01)), ("float16", 3, 3.0),
]


@pytest.mark.parametrize("target, value, expected", [
    pytest.param(t, v, e, id=f"{t}-{v!r}") for t, v, e in TARGET_ACCEPTED])
def test_target_value_conversion(target, value, expected):
    out = convert(np.array([0, 1], dtype=np.int8), target, [(0, value)])
    if isinstance(expected, tuple):
        assert bits_of(out)[0] == expected[1]
    else:
        assert out[0] == expected
        assert type(out[0].item()) is type(expected)


def float_sweep():
    """Doubles over every exponent (random bit patterns, NaNs left out) and doubles at and next
    to the midpoints between neighbouring float16 values, where rounding twice differs from
    rounding once."""
    rng = np.random.default_rng(20261212)
    random = rng.integers(0, 2**64, size=1000, dtype=np.uint64, endpoint=False).view(np.float64)
    halves = np.arange(0, 0x7C01, dtype=np.uint16).view(np.float16).astype(np.float64)  # 0 .. inf
    midpoints = rng.choice((halves[:-1] + halves[1:]) / 2, size=300, replace=False)
    around = np.concatenate([midpoints, np.nextafter(midpoints, np.inf), np.nextafter(midpoints, 0.0),
                             midpoints * (1 + 2.0**-30), midpoints * (1 - 2.0**-30)])
    values = np.concatenate([random, around, -around])
    return values[~np.isnan(values)]


@pytest.mark.parametrize("target", ["float16", "float32"])
def test_float_targets_round_like_numpy_through_float32(target):
    # NumPy's own casts are the reference: float64 to float32, then (float16) float32 to float16.
    values = float_sweep()
    with np.errstate(over="ignore"):
        expected = values.astype(np.float32).astype(target)
    entries = [(i, value) for i, value in enumerate(values.tolist())]
    out = convert(np.arange(len(values), dtype=np.int32), target, entries)
    assert bits_of(out) == bits_of(expected)


# ---- Value conversions, seen in the source role: [element, 2] into float64, entry (value, -0.5) ----

SOURCE_ACCEPTED = [
    ("int8", 127, 127), ("int8", -128, -128), ("int8", -1, -1), ("int8", True, 1), ("int8", Index(5), 5),
    ("int8", np.int64(-7), -7),
    ("int16", -32768, -32768), ("int32", 2147483647, 2147483647),
    ("int64", -2**63, -2**63), ("int64", 2**63 - 1, 2**63 - 1),
    ("uint8", 255, 255), ("uint16", 65535, 65535), ("uint32", 4294967295, 4294967295),
    ("uint64", 2**64 - 1, 2**64 - 1), ("uint64", Index(2**63), 2**63), ("uint64", np.uint64(2**64 - 1), 2**64 - 1),
    ("float64", 3, 3.0), ("float64", -1, -1.0), ("float64", Float(2.5), 2.5), ("float64", math.inf, math.inf),
    ("float64", np.float32(0.1), float(np.float32(0.1))),
    ("float32", 0.1, np.float32(0.1)), ("float32", 1e300, math.inf), ("float32", 16777217, 16777216.0),
    ("float16", 65519.99, 65504.0), ("float16", 1.0004882812509095, 1.0), ("float16", 1.0014648437490905, 1.001953125),
    ("float16", 1e300, math.inf), ("float16", 0.1, np.float16(0.1)), ("float16", 3e-08, 2.0**-24),
]


@pytest.mark.parametrize("source, value, element", [
    pytest.param(s, v, e, id=f"{s}-{v!r}") for s, v, e in SOURCE_ACCEPTED])
def test_source_value_conversion(source, value, element):
    arr = np.array([element, 2], dtype=source)
    out = convert(arr, "float64", [(value, -0.5)])
    assert out.tolist() == [-0.5, 2.0]


@pytest.mark.parametrize("dtype", ["float16", "float32", "float64"])
def test_nan_and_negative_zero_sources(dtype):
    arr = np.array([math.nan, -0.0, 0.0, 1.0], dtype=dtype)
    assert convert(arr, "float64", [(math.nan, 7.0), (-0.0, 8.0)]).tolist() == [7.0, 8.0, 8.0, 1.0]


# One pair of each conversion step: integer kernel, widening, float-to-integer, float narrowing,
# integer-to-float kernel, identity.
LONG_MAP_PAIRS = [("uint16", "uint8"), ("int16", "int64"), ("float64", "int32"), ("float32", "float16"),
                  ("int32", "float16"), ("float64", "float64")]
NAN_KEYS = [f64_from_bits(0x7FF0000000000001), f64_from_bits(0xFFF8000000000123), math.nan]


def long_map_case(source, target, length):
    """A map of `length` entries with repeated keys (and for floats both zeros and NaN keys of
    several payloads, one of them early), elements that hit and miss it (NaNs of other payloads
    among them), and each element's expected value: the first matching entry's target, else the
    reference conversion, clamped."""
    rng = np.random.default_rng(length)
    if source.startswith("float"):
        pool = [k / 2 for k in range(-60, 60)] + [-0.0, 0.0, math.inf]
        keys = [pool[i] for i in rng.integers(0, len(pool), length)]
        for position, nan in zip((3, 9, length - 1), NAN_KEYS):
            keys[position] = nan
        other_nans = np.array([0x7FF0000000000003, 0xFFF0000000000400, 0x7FF8000000000000], dtype=np.uint64)
        extra = np.concatenate([np.array(pool + [0.3, 31.25, -100.0]), other_nans.view(np.float64)])
    else:
        keys = [int(k) for k in rng.integers(0, 150, length)]
        extra = np.arange(0, 300)
    if target.startswith("float"):
        targets = [[-0.0, math.nan, 2.5][i % 3] if i % 7 == 0 else int(i % 100) for i in range(length)]
    else:
        targets = [int(t) for t in rng.integers(0, 100, length)]
    with np.errstate(invalid="ignore"):  # NumPy warns of NaNs narrowed to float32
        arr = np.concatenate([extra, rng.choice(extra, 400)]).astype(source)
    first = {}
    nan_target = None
    for key, value in zip(keys, targets):
        if math.isnan(key):
            nan_target = value if nan_target is None else nan_target
        else:
            first.setdefault(key, value)  # 0.0 and -0.0 are one dict key
    expected = []
    for x in arr.tolist():
        if isinstance(x, float) and math.isnan(x):
            expected.append(nan_target)
        else:
            expected.append(first[x] if x in first else reference.convert(x, source, target, "nearest-even", "clamp"))
    return arr, list(zip(keys, targets)), np.array(expected, dtype=target)


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("length", [10, 11, 1000])  # the scan, and the index from 11 entries
@pytest.mark.parametrize("source, target", LONG_MAP_PAIRS, ids=[f"{s}-{t}" for s, t in LONG_MAP_PAIRS])
def test_long_maps_match_the_first_entry(source, target, length, via):
    arr, entries, expected = long_map_case(source, target, length)
    out = convert(arr, target, entries, via=via, out_of_range="clamp")
    assert bits_of(out) == bits_of(expected)


# Values that do not convert, with their text in the message (repr() unless said otherwise).
REJECTED = [
    ("int8", 128), ("int8", -129), ("int8", None), ("int8", "a"), ("int8", "1"), ("int8", Raising()),
    ("int8", np.int64(200)), ("int8", 2**64), ("int8", [1]),
    ("int16", 32768), ("int16", -32769),
    ("int32", 2147483648), ("int32", -2147483649), ("int32", Raising()),
    ("int64", 2**63), ("int64", -2**63 - 1), ("int64", np.uint64(2**64 - 1)),
    ("uint8", 256), ("uint8", -1), ("uint8", np.int8(-1)),
    ("uint16", 65536), ("uint16", -1),
    ("uint32", 4294967296), ("uint32", -1),
    ("uint64", 2**64), ("uint64", -1), ("uint64", 1.0), ("uint64", "5"), ("uint64", Raising()), ("uint64", Index(-1)),
    ("uint64", None),
    ("float64", "1.5"), ("float64", None), ("float64", Raising()), ("float64", 10**400), ("float64", 1j),
    ("float32", "abc"), ("float32", None), ("float32", 10**400),
    ("float16", Raising()), ("float16", "0.5"),
    ("int8", ReprRaises(), "shown by str"),
    ("float32", ReprRaises(), "shown by str"),
    ("uint64", Surrogate(), "a\ufffd\ufffd\ufffdb"),
]
REJECTED_FLOAT_FOR_INT = [("int8", 1.5), ("int32", 2.0), ("int64", FloatSubclass(3.0))]


def rejected_params():
    for case in REJECTED:
        dtype, value = case[:2]
        shown = case[2] if len(case) == 3 else repr(value)
        yield pytest.param(dtype, value, shown, id=f"{dtype}-{shown[:40]}")
    for dtype, value in REJECTED_FLOAT_FOR_INT:
        # PyPy's long conversion truncates a float, and which values it accepts is the host's rule.
        yield pytest.param(dtype, value, repr(value), id=f"{dtype}-{value!r}",
                           marks=pytest.mark.skipif(IS_PYPY, reason="PyPy's PyLong_AsLong accepts floats"))


@pytest.mark.parametrize("role", ["source", "target"])
@pytest.mark.parametrize("dtype, value, shown", list(rejected_params()))
def test_rejected_values(dtype, value, shown, role):
    if role == "source":
        arr, target, entries = np.zeros(1, dtype=dtype), "int8", [(value, 0)]
        message = source_message(shown, dtype)
    else:
        arr, target, entries = np.zeros(1, dtype=np.int8), dtype, [(0, value)]
        message = target_message(shown, dtype)
    raises_exactly(TypeError, message, lambda: convert(arr, target, entries))


@pytest.mark.parametrize("source, target, entries, message", [
    ("int64", "uint8", [(5, 300)], target_message("300", "uint8")),
    ("uint16", "float16", {"x": 1.0}, source_message("'x'", "uint16")),
    ("float32", "int64", {"a": 1}, source_message("'a'", "float32")),
    ("float16", "uint32", [(1.0, -1)], target_message("-1", "uint32")),
])
def test_messages_name_the_dtype_of_their_role(source, target, entries, message):
    raises_exactly(TypeError, message, lambda: convert(np.zeros(1, dtype=source), target, entries))


@pytest.mark.parametrize("rounding", ["towards-zero", "towards-positive", "nearest-away"])
@pytest.mark.parametrize("out_of_range", ["clamp", "wrap"])
def test_map_values_ignore_the_call_modes(rounding, out_of_range):
    raises_exactly(TypeError, target_message("300", "uint8"),
                   lambda: convert(np.zeros(1, np.int8), "uint8", [(0, 300)], rounding=rounding,
                                   out_of_range=out_of_range))
    out = convert(np.zeros(1, np.int8), "float32", [(0, 0.1)], rounding=rounding, out_of_range=out_of_range)
    assert bits_of(out) == [0x3DCCCCCD]
    out = convert(np.array([0.1], np.float32), "float64", [(0.1, 5.0)], rounding=rounding, out_of_range=out_of_range)
    assert out.tolist() == [5.0]


def test_a_value_without_any_text_is_an_internal_fault(panic_type):
    raises_exactly(panic_type, "scalar_map value has neither a usable repr() nor a usable str()",
                   lambda: convert(np.zeros(1, np.int8), "int8", [(NoText(), 0)]))


# ---- The caller's code changing things in the middle of a call ----

@own_items_list
def test_items_list_emptied_while_a_key_converts():
    items = []

    class Clearing:
        def __index__(self):
            items.clear()  # drops the only references to the items that follow
            return 7

    items.extend([(Clearing(), Index(1)), (Index(2), Index(20)), (Index(4), Index(40))])
    out = convert(np.array([7, 2, 4], dtype=np.uint64), "int8", ItemsMapping(items, length=3))
    assert out.tolist() == [1, 2, 4]


@own_items_list
def test_items_list_grown_while_a_value_converts():
    items = []

    class Growing:
        def __index__(self):
            items.append((Index(9), Index(90)))
            return 1

    items.extend([(Index(7), Growing())])
    out = convert(np.array([7, 9, 2], dtype=np.uint64), "int8", ItemsMapping(items, length=1))
    assert out.tolist() == [1, 90, 2]


def test_list_grown_while_an_entry_converts():
    entries = []

    class Growing:
        def __index__(self):
            entries.append((9, 90))
            return 7

    entries.append((Growing(), 1))
    out = convert(np.array([7, 9, 2], dtype=np.int16), "int8", entries)
    assert out.tolist() == [1, 90, 2]


@pytest.mark.skipif(IS_PYPY, reason="address-space limits are exercised on CPython only")
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="ASan reserves address space of its own")
def test_a_map_too_large_for_memory_raises_memory_error():
    # In a fresh interpreter whose address space is capped a little above its present size,
    # so that the entry vector cannot grow to hold the map. The process must go on.
    code = textwrap.dedent(f"""
        import sys
        sys.path[:] = {sys.path!r}
        import itertools, resource
        import numpy as np
        import _vextrel

        def run(entries, value):
            return _vextrel.cast_array(np.array([value]), target_dtype="float64", rounding_mode="nearest-even",
                                       scalar_map_entries=entries).tolist()

        run([(1.0, 2.0)], 1.0)  # NumPy's API table and the mapping test are ready before the cap
        with open("/proc/self/statm") as statm:
            pages = int(statm.read().split()[0])
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        resource.setrlimit(resource.RLIMIT_AS, (pages * resource.getpagesize() + (48 << 20), hard))
        try:
            run(itertools.repeat((1.0, 2.0), 1 << 23), 1.0)  # 128 MiB of entries
        except MemoryError as error:
            print("MemoryError", repr(str(error)))
        print(run([(1.0, 3.0)], 1.0))
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.splitlines() == ["MemoryError ''", "[3.0]"]


# ---- PanicException raised by the caller's code ----

@pytest.fixture(scope="module")
def panic_type():
    # A value with no text is the module's own internal fault: it yields the exception type.
    with pytest.raises(BaseException) as info:
        convert(np.zeros(1, np.int8), "int8", [(NoText(), 0)])
    kind = type(info.value)
    assert (kind.__module__, kind.__qualname__) == ("pyo3_runtime", "PanicException")
    assert kind.__bases__ == (BaseException,)
    return kind


class HookRaises:
    """Objects whose hook raises the given exception instance from Python code."""

    def __init__(self, error):
        self.error = error

    def raiser(self, *args):
        raise self.error

    def value(self, hook):
        return type("PanicValue", (), {hook: self.raiser, "__repr__": lambda s: "PanicValue()"})()

    def text(self, *hooks):
        return type("PanicText", (), {hook: self.raiser for hook in hooks})()


CALLER_CODE_POINTS = [
    pytest.param("int8", "int8", lambda p: [(p.value("__index__"), 0)], id="source __index__"),
    pytest.param("uint64", "int8", lambda p: [(p.value("__index__"), 0)], id="uint64 source __index__"),
    pytest.param("int8", "float64", lambda p: [(0, p.value("__float__"))], id="target __float__"),
    pytest.param("int8", "int8", lambda p: [(p.text("__repr__"), 0)], id="repr of a bad value"),
    pytest.param("int8", "int8", lambda p: [(type("T", (), {"__repr__": lambda s: 1 / 0, "__str__": p.raiser})(), 0)],
                 id="str after repr raised"),
    pytest.param("int8", "int8", lambda p: IterRaises(p.error), id="iter()"),
    pytest.param("int8", "int8", lambda p: NextRaises([(1, 2)], p.error), id="next()"),
    pytest.param("int8", "int8", lambda p: [LenRaises(p.error)], id="len() of an entry"),
    pytest.param("int8", "int8", lambda p: [GetitemRaises(p.error)], id="entry[0]"),
    pytest.param("int8", "int8", lambda p: ItemsMapping([], length=p.error), id="len() of a mapping"),
    pytest.param("int8", "int8", lambda p: ItemsMapping(p.error), id="items()"),
    pytest.param("int8", "int8", lambda p: BrokenClassAttribute(p.error), id="mapping test"),
]


@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("source, target, make", CALLER_CODE_POINTS)
def test_panic_from_caller_code_is_resumed(panic_type, source, target, make, via):
    raised = panic_type("boom from caller code")
    error = raises_exactly(panic_type, "boom from caller code",
                           lambda: convert(np.zeros(1, dtype=source), target, make(HookRaises(raised)), via))
    assert error is not raised  # a new exception carrying the same text


# Exceptions that are not Exception subclasses (a Ctrl-C, an exit) reach the caller as they are,
# even where an ordinary exception is replaced by the map's own TypeError or ValueError.
@pytest.mark.parametrize("via", VIAS)
@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit, GeneratorExit])
@pytest.mark.parametrize("source, target, make", CALLER_CODE_POINTS)
def test_non_exception_from_caller_code_passes_through(source, target, make, kind, via):
    raised = kind("from caller code")
    with pytest.raises(BaseException) as info:
        convert(np.zeros(1, dtype=source), target, make(HookRaises(raised)), via)
    assert info.value is raised


# ---- Reference counts (CPython) ----

def refcount_cases():
    big = [2**40 + i for i in range(4)]
    floats = [float(f"{i}.25") for i in range(4)]
    yield pytest.param("int64", "int64", lambda: {big[0]: big[1], big[2]: big[3]}, None, id="dict")
    yield pytest.param("int64", "int64", lambda: [(big[0], big[1]), [big[2], big[3]]], None, id="list of pairs")
    yield pytest.param("float64", "float32", lambda: ItemsMapping([(floats[0], floats[1])], length=2**40), None,
                       id="mapping with absurd length")
    yield pytest.param("uint64", "uint64", lambda: [(Index(2**63), Index(2**64 - 1))], None, id="index objects")
    yield pytest.param("float64", "float16", lambda: [(Float(1.5), FloatSubclass(2.5))], None, id="float objects")
    yield pytest.param("int8", "int8", lambda: IterRaises(RuntimeError("iter")), TypeError, id="not iterable")
    yield pytest.param("int8", "int8", lambda: [(big[0],)], ValueError, id="bad entry")
    yield pytest.param("int8", "int8", lambda: [LenRaises(RuntimeError("len"))], ValueError, id="len raises")
    yield pytest.param("int8", "int8", lambda: [(big[0], 1)], TypeError, id="source value")
    yield pytest.param("int8", "uint64", lambda: {1: big[0], 2: -big[1]}, TypeError, id="target value")
    yield pytest.param("int8", "int8", lambda: [(ReprRaises(), 1)], TypeError, id="repr raises")
    yield pytest.param("int8", "int8", lambda: [(Surrogate(), 1)], TypeError, id="surrogate text")
    yield pytest.param("int8", "int8", lambda: [(NoText(), 1)], BaseException, id="no text")
    yield pytest.param("int8", "int8", lambda: ItemsMapping([], length=RuntimeError("len")), TypeError,
                       id="mapping len raises")
    yield pytest.param("int8", "int8", lambda: ItemsMapping(KeyError("items")), KeyError, id="items raises")
    yield pytest.param("int8", "int8", lambda: ItemsMapping([[big[0], big[1]]]), TypeError, id="item not a tuple")
    yield pytest.param("int8", "int8", lambda: ItemsMapping([(big[0], big[1], big[2])]), ValueError,
                       id="3-tuple item")
    yield pytest.param("int8", "int8", lambda: NextRaises([(1, 2)], ValueError("stop")), ValueError,
                       id="next raises")
    yield pytest.param("int8", "int8", lambda: [GetitemRaises(IndexError("getitem"))], IndexError,
                       id="getitem raises")
    yield pytest.param("int8", "int8", lambda: BrokenClassAttribute(LookupError("class")), None,
                       id="mapping test raises")


def watched_objects(entries):
    """The map and every object reachable from it through containers, entries and items."""
    found, stack = [], [entries]
    while stack:
        obj = stack.pop()
        found.append(obj)
        kind = type(obj)  # not isinstance(): one of these objects makes that raise
        if issubclass(kind, dict):
            stack.extend(obj.keys())
            stack.extend(obj.values())
        elif issubclass(kind, (list, tuple)):
            stack.extend(obj)
        elif kind is ItemsMapping:
            stack.extend([obj._items, obj._length])
        elif kind in (IterRaises, NextRaises, LenRaises, GetitemRaises, BrokenClassAttribute):
            # The attribute values only: the interned attribute names are everyone's.
            stack.extend(vars(obj).values())
    return found


@cpython_only
@pytest.mark.parametrize("source, target, make, exc_type", list(refcount_cases()))
def test_reference_counts_unchanged(source, target, make, exc_type, monkeypatch):
    monkeypatch.setattr(sys, "unraisablehook", lambda report: None)
    entries = make()
    arr = np.zeros(2, dtype=source)
    watched = watched_objects(entries)

    def call():
        try:
            convert(arr, target, entries)
        except BaseException as error:  # noqa: BLE001 - the expected type is checked below
            if exc_type is None or not isinstance(error, exc_type):
                raise
        # Raising the same exception object again adds to its traceback, whose frames hold
        # the caller's objects: start each call afresh.
        for obj in watched:
            if issubclass(type(obj), BaseException):
                obj.__traceback__ = None

    call()  # first call: one-time state (cached classes, interned names) is made here
    before = [sys.getrefcount(obj) for obj in watched]
    for _ in range(1000):
        call()
    assert [sys.getrefcount(obj) for obj in watched] == before
