"""Argument matching and conversion of both functions: every check, its text, type and order."""
import numpy as np
import pytest

import _vextrel
from conftest import cast, raises_exactly

A = np.arange(6, dtype=np.int16).reshape(2, 3)
CA = _vextrel.cast_array
CI = _vextrel.cast_array_into
NE = "nearest-even"

# (call, exception type, message); each row is one rejected argument list or argument.
REJECTED = [
    # Argument-list matching, in its order of rules.
    pytest.param(lambda: CA(A, 2, target_dtype="int8", rounding_mode=NE), TypeError,
                 "cast_array() takes 1 positional arguments but 2 were given", id="too-many-positional"),
    pytest.param(lambda: CI(A, A, 3, rounding_mode=NE), TypeError,
                 "cast_array_into() takes 2 positional arguments but 3 were given", id="into-too-many-positional"),
    pytest.param(lambda: CA(A, 2, arr=A), TypeError,
                 "cast_array() takes 1 positional arguments but 2 were given", id="too-many-before-keywords"),
    pytest.param(lambda: CA(A, arr=A, target_dtype="int8", rounding_mode=NE), TypeError,
                 "cast_array() got multiple values for argument 'arr'", id="multiple-values"),
    pytest.param(lambda: CI(A, A, out=A, rounding_mode=NE), TypeError,
                 "cast_array_into() got multiple values for argument 'out'", id="into-multiple-values"),
    pytest.param(lambda: CA(A, dtype="int8", rounding_mode=NE), TypeError,
                 "cast_array() got an unexpected keyword argument 'dtype'", id="unexpected-before-missing"),
    pytest.param(lambda: CI(A, A, target_dtype="int8", rounding_mode=NE), TypeError,
                 "cast_array_into() got an unexpected keyword argument 'target_dtype'", id="into-unexpected"),
    pytest.param(lambda: CA(A, Target_dtype="int8", rounding_mode=NE), TypeError,
                 "cast_array() got an unexpected keyword argument 'Target_dtype'", id="keyword-case-sensitive"),
    pytest.param(lambda: CA(A, **{"\ud800": 1}), TypeError,
                 "cast_array() got an unexpected keyword argument '\ud800'", id="keyword-without-utf8"),
    pytest.param(lambda: CA(A, bogus=1, arr=A), TypeError,
                 "cast_array() got an unexpected keyword argument 'bogus'", id="keywords-in-given-order"),
    pytest.param(lambda: CA(), TypeError,
                 "cast_array() missing 1 required positional argument: 'arr'", id="missing-arr"),
    pytest.param(lambda: CA(A), TypeError,
                 "cast_array() missing 2 required keyword arguments: 'target_dtype' and 'rounding_mode'",
                 id="missing-keywords"),
    pytest.param(lambda: CA(A, rounding_mode=NE), TypeError,
                 "cast_array() missing 1 required keyword argument: 'target_dtype'", id="missing-target"),
    pytest.param(lambda: CI(), TypeError,
                 "cast_array_into() missing 2 required positional arguments: 'arr' and 'out'", id="into-missing-both"),
    pytest.param(lambda: CI(out=A, rounding_mode=NE), TypeError,
                 "cast_array_into() missing 1 required positional argument: 'arr'", id="into-missing-arr"),
    pytest.param(lambda: CI(A, A), TypeError,
                 "cast_array_into() missing 1 required keyword argument: 'rounding_mode'", id="into-missing-mode"),
    # Conversion, in slot order; a TypeError names its parameter, other errors pass unchanged.
    pytest.param(lambda: CA([1, 2], target_dtype="int8", rounding_mode="bogus"), TypeError,
                 "argument 'arr': 'list' object cannot be converted to 'PyUntypedArray'", id="arr-before-mode"),
    pytest.param(lambda: CA(None, target_dtype="int8", rounding_mode=NE), TypeError,
                 "argument 'arr': 'NoneType' object cannot be converted to 'PyUntypedArray'", id="arr-none"),
    pytest.param(lambda: CA(np.int16(3), target_dtype="int8", rounding_mode=NE), TypeError,
                 "argument 'arr': 'int16' object cannot be converted to 'PyUntypedArray'", id="arr-numpy-scalar"),
    pytest.param(lambda: CI(A, [1], rounding_mode=NE), TypeError,
                 "argument 'out': 'list' object cannot be converted to 'PyUntypedArray'", id="out-not-array"),
    pytest.param(lambda: CI((1,), [1], rounding_mode="bogus"), TypeError,
                 "argument 'arr': 'tuple' object cannot be converted to 'PyUntypedArray'", id="into-arr-first"),
    pytest.param(lambda: CA(A, target_dtype=8, rounding_mode="bogus"), TypeError,
                 "argument 'target_dtype': 'int' object cannot be converted to 'PyString'", id="target-not-str"),
    pytest.param(lambda: CA(A, target_dtype=b"int8", rounding_mode=NE), TypeError,
                 "argument 'target_dtype': 'bytes' object cannot be converted to 'PyString'", id="target-bytes"),
    pytest.param(lambda: CA(A, target_dtype=1.5, rounding_mode=NE), TypeError,
                 "argument 'target_dtype': 'float' object cannot be converted to 'PyString'", id="target-float"),
    pytest.param(lambda: CA(A, target_dtype="int8", rounding_mode="Nearest-Even"), ValueError,
                 "Unknown rounding mode: Nearest-Even", id="rounding-unknown"),
    pytest.param(lambda: CA(A, target_dtype="int8", rounding_mode=""), ValueError,
                 "Unknown rounding mode: ", id="rounding-empty"),
    pytest.param(lambda: CA(A, target_dtype="int8", rounding_mode=None), TypeError,
                 "argument 'rounding_mode': 'NoneType' object cannot be converted to 'PyString'", id="rounding-none"),
    pytest.param(lambda: CI(A, A, rounding_mode=2), TypeError,
                 "argument 'rounding_mode': 'int' object cannot be converted to 'PyString'", id="into-rounding-int"),
    pytest.param(lambda: CA(A, target_dtype="int8", rounding_mode=NE, out_of_range_mode="CLAMP"), ValueError,
                 "Unknown out_of_range mode: CLAMP", id="out-of-range-unknown"),
    pytest.param(lambda: CA(A, target_dtype="int8", rounding_mode="x", out_of_range_mode="y"), ValueError,
                 "Unknown rounding mode: x", id="rounding-before-out-of-range"),
    pytest.param(lambda: CA(A, target_dtype="int8", rounding_mode=NE, out_of_range_mode=1), TypeError,
                 "argument 'out_of_range_mode': 'int' object cannot be converted to 'PyString'",
                 id="out-of-range-not-str"),
    pytest.param(lambda: CI(A, A, rounding_mode=NE, out_of_range_mode=["clamp"]), TypeError,
                 "argument 'out_of_range_mode': 'list' object cannot be converted to 'PyString'",
                 id="into-out-of-range-list"),
    # After the arguments: the dtype of arr, then the target text (cast_array).
    pytest.param(lambda: CA(A.astype(bool), target_dtype="int8", rounding_mode="bogus"), ValueError,
                 "Unknown rounding mode: bogus", id="mode-before-dtype"),
    pytest.param(lambda: CA(A.astype(bool), target_dtype="Int8", rounding_mode=NE), TypeError,
                 "Unsupported numpy dtype: bool", id="dtype-before-target"),
    pytest.param(lambda: CA(A, target_dtype="Int8", rounding_mode=NE, scalar_map_entries=5), TypeError,
                 "Unsupported target dtype: Int8", id="target-before-map"),
    pytest.param(lambda: CA(A.T, target_dtype="int8", rounding_mode=NE, scalar_map_entries=5), ValueError,
                 "Input array must be row-major (C-contiguous)", id="layout-before-map"),
]


@pytest.mark.parametrize("call, exc_type, message", REJECTED)
def test_rejected_arguments(call, exc_type, message):
    raises_exactly(exc_type, message, call)


class Text(str):
    pass


class Array(np.ndarray):
    pass


@pytest.mark.parametrize("call", [
    pytest.param(lambda: CA(arr=A, target_dtype="int32", rounding_mode=NE), id="all-keywords"),
    pytest.param(lambda: CA(A, rounding_mode=NE, target_dtype="int32"), id="keywords-any-order"),
    pytest.param(lambda: CA(A, target_dtype=Text("int32"), rounding_mode=Text(NE),
                            out_of_range_mode=Text("clamp")), id="str-subclasses"),
    pytest.param(lambda: CA(A.view(Array), target_dtype="int32", rounding_mode=NE), id="ndarray-subclass"),
    pytest.param(lambda: CA(A, target_dtype="int32", rounding_mode=NE, out_of_range_mode=None,
                            scalar_map_entries=None), id="explicit-none"),
])
def test_accepted_argument_lists(call):
    result = call()
    assert type(result) is np.ndarray
    assert result.dtype == np.int32 and result.tolist() == A.tolist()


def test_into_arguments_all_by_keyword_reach_the_driver():
    # Every check of the argument list passes; what follows is the driver's business.
    out = np.zeros_like(A)
    assert CI(arr=A, out=out, rounding_mode=NE) is None
    assert out.tolist() == A.tolist()


def test_unencodable_target_text_passes_the_interpreter_error():
    with pytest.raises(UnicodeEncodeError):
        CA(A, target_dtype="int8\ud800", rounding_mode=NE)


def test_unencodable_rounding_text_passes_the_interpreter_error():
    with pytest.raises(UnicodeEncodeError):
        CA(A, target_dtype="int8", rounding_mode="\udc80")


@pytest.mark.parametrize("mode", ["nearest-even", "towards-zero", "towards-positive", "towards-negative",
                                  "nearest-away"])
@pytest.mark.parametrize("out_of_range", [None, "clamp", "wrap"])
def test_every_mode_text_is_accepted(mode, out_of_range):
    assert cast(A, "int64", mode, out_of_range_mode=out_of_range).tolist() == A.tolist()


def test_omitted_and_none_settings_behave_alike():
    arr = np.array([300, -1], dtype=np.int16)
    for kwargs in ({}, {"out_of_range_mode": None}, {"scalar_map_entries": None},
                   {"out_of_range_mode": None, "scalar_map_entries": None}):
        raises_exactly(ValueError, "Value 300 out of range [0, 255]. Set out_of_range='clamp' or "
                       "out_of_range='wrap' to handle this.", lambda: cast(arr, "uint8", **kwargs))


def test_scalar_map_is_examined_only_by_the_driver():
    # 5 is not a scalar map, but nothing before the driver looks at it: an unsupported
    # target is reported first, and a supported pair reaches scalar-map parsing.
    raises_exactly(TypeError, "Unsupported target dtype: f8", lambda: cast(A, "f8", scalar_map_entries=5))
    raises_exactly(TypeError, "scalar_map_entries must be a dict or an iterable of (source, target) pairs",
                   lambda: cast(A, "int8", scalar_map_entries=5))
