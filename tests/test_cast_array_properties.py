"""Property checks: random elements of random pairs under random settings agree with the
independent reference, element by element, and errors name the first failing element."""
import numpy as np
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import DTYPE_NAMES, OUT_OF_RANGE_MODES, ROUNDING_MODES, cast, raises_exactly
from reference import Failure, convert, float16_wrap_is_implementers_choice, int_range, is_int

BIT_TYPES = {"float16": np.uint16, "float32": np.uint32, "float64": np.uint64}


@st.composite
def elements(draw, source):
    """A list of values of the source type: integers over the whole range, floats from any
    bit pattern (NaNs, infinities, subnormals included) or from small halves and integers."""
    if is_int(source):
        low, high = int_range(source)
        return draw(st.lists(st.integers(low, high), min_size=1, max_size=12))
    bits = 8 * np.dtype(source).itemsize
    patterns = st.integers(0, 2**bits - 1).map(
        lambda b: np.array([b], dtype=BIT_TYPES[source]).view(source)[0].item())
    halves = st.integers(-1000, 1000).map(lambda k: k / 2)
    return draw(st.lists(st.one_of(patterns, halves), min_size=1, max_size=12))


# Derandomized: the same examples on every run and host, so a failure is always reproducible.
@settings(max_examples=400, deadline=None, derandomize=True)
@given(data=st.data())
def test_random_elements_match_the_reference(data):
    source = data.draw(st.sampled_from(DTYPE_NAMES), label="source")
    target = data.draw(st.sampled_from(DTYPE_NAMES), label="target")
    rounding = data.draw(st.sampled_from(ROUNDING_MODES), label="rounding")
    out_of_range = data.draw(st.sampled_from(OUT_OF_RANGE_MODES), label="out_of_range")
    values = data.draw(elements(source), label="values")
    arr = np.array(values, dtype=source)
    expected = []
    for x in arr:
        if (source == "float16" and is_int(target) and out_of_range == "wrap"
                and float16_wrap_is_implementers_choice(float(x), target, rounding)):
            return  # left to the kernel; covered by its own tests
        try:
            expected.append(convert(x.item(), source, target, rounding, out_of_range))
        except Failure as failure:
            raises_exactly(ValueError, str(failure), lambda: cast(arr, target, rounding, out_of_range_mode=out_of_range))
            return
    result = cast(arr, target, rounding, out_of_range_mode=out_of_range)
    assert result.dtype == np.dtype(target) and result.shape == arr.shape
    for got, want in zip(result.tolist(), expected):
        if isinstance(want, float) and want != want:
            assert got != got
        else:
            assert got == want and (not isinstance(want, float) or np.copysign(1, got) == np.copysign(1, want))
