"""An independent reference for cast_array, element by element, written with Python's exact
integers and fractions and NumPy's own typed scalar arithmetic (never through the module)."""
import math
from decimal import Decimal
from fractions import Fraction

import numpy as np

INT_BITS = {"int8": 8, "int16": 16, "int32": 32, "int64": 64,
            "uint8": 8, "uint16": 16, "uint32": 32, "uint64": 64}
FLOAT_FORMATS = {  # significand bits (with the hidden one), minimum normal exponent, maximum exponent
    "float16": (11, -14, 15),
    "float32": (24, -126, 127),
    "float64": (53, -1022, 1023),
}

# The pair kinds. Rows: source; columns: target, in the order of the header.
# I identity (a copy), W widening (converted by the driver, no mode read), K kernel.
PAIR_MATRIX = """
          int8 int16 int32 int64 uint8 uint16 uint32 uint64 float16 float32 float64
int8       I    W     W     W     K     K      K      K      K       W       W
int16      K    I     W     W     K     K      K      K      K       W       W
int32      K    K     I     W     K     K      K      K      K       K       W
int64      K    K     K     I     K     K      K      K      K       K       W
uint8      K    W     W     W     I     W      W      W      K       W       W
uint16     K    K     W     W     K     I      W      W      K       W       W
uint32     K    K     K     W     K     K      I      W      K       K       W
uint64     K    K     K     K     K     K      K      I      K       K       W
float16    K    K     K     K     K     K      K      K      K       K       K
float32    K    K     K     K     K     K      K      K      K       I       K
float64    K    K     K     K     K     K      K      K      K       K       I
"""


def parse_matrix(text):
    lines = [line.split() for line in text.strip().splitlines()]
    header = lines[0]
    return {(row[0], target): kind for row in lines[1:] for target, kind in zip(header, row[1:])}


PAIR_KINDS = parse_matrix(PAIR_MATRIX)


def is_int(name):
    return name in INT_BITS


def int_range(name):
    bits = INT_BITS[name]
    if name.startswith("u"):
        return 0, 2 ** bits - 1
    return -(2 ** (bits - 1)), 2 ** (bits - 1) - 1


def modes_read(source, target):
    """Which settings the pair's driver reads: 'rounding' and/or 'out_of_range'."""
    if PAIR_KINDS[source, target] != "K":
        return set()
    if is_int(source) and is_int(target):
        return {"out_of_range"}
    if is_int(source):
        return {"rounding"}
    return {"rounding", "out_of_range"}


# ---- number text of the conversion errors ----

def number_text(value):
    value = float(value)
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    text = format(Decimal(repr(value)), "f")  # shortest digits, laid out without exponent
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def out_of_range_text(value, low, high):
    return (f"Value {number_text(value)} out of range [{number_text(low)}, {number_text(high)}]. "
            "Set out_of_range='clamp' or out_of_range='wrap' to handle this.")


def non_finite_text(value):
    return f"Cannot cast {number_text(value)} to integer type without scalar_map"


class Failure(Exception):
    """The reference's conversion error, carrying the module's expected message."""


# ---- rounding an exact value to a float format ----

def round_exact(value, target, mode):
    """value (Fraction) rounded to the float type under an IEEE rounding mode, as a Python float
    (float16 and float32 values are exact in a Python float)."""
    digits, emin, emax = FLOAT_FORMATS[target]
    if value == 0:
        return 0.0
    sign = -1 if value < 0 else 1
    magnitude = abs(value)
    exponent = max(math.floor(math.log2(magnitude)), emin)
    # Correct the floating estimate of the exponent.
    while Fraction(2) ** exponent > magnitude and exponent > emin:
        exponent -= 1
    while Fraction(2) ** (exponent + 1) <= magnitude:
        exponent += 1
    quantum = Fraction(2) ** (max(exponent, emin) - digits + 1)
    scaled = magnitude / quantum
    low = math.floor(scaled)
    remainder = scaled - low
    if mode == "nearest-even":
        up = remainder > Fraction(1, 2) or (remainder == Fraction(1, 2) and low % 2 == 1)
    elif mode == "nearest-away":
        up = remainder >= Fraction(1, 2)
    elif mode == "towards-zero":
        up = False
    elif mode == "towards-positive":
        up = remainder > 0 and sign > 0
    else:  # towards-negative
        up = remainder > 0 and sign < 0
    result = (low + (1 if up else 0)) * quantum
    largest = (2 - Fraction(2) ** (1 - digits)) * Fraction(2) ** emax
    if result > largest:
        # Beyond the largest finite value: an infinity, or the largest value in the modes that
        # round towards it.
        stays_finite = mode == "towards-zero" or (mode == "towards-positive" and sign < 0) or (
            mode == "towards-negative" and sign > 0)
        return sign * float(largest) if stays_finite else sign * math.inf
    return sign * float(result)


def numpy_nearest(value, target):
    """NumPy's own nearest-even conversion of a float64 (or float16/float32) scalar."""
    return np.array([value]).astype(target)[0]


# ---- the adjustment of a nearest-even float result to another mode ----

def step_up(value, target):
    with np.errstate(over="ignore"):
        return np.nextafter(np.array(value, dtype=target), np.array(np.inf, dtype=target))


def step_down(value, target):
    with np.errstate(over="ignore"):
        return np.nextafter(np.array(value, dtype=target), np.array(-np.inf, dtype=target))


def comparable(value):
    """A float as an exact Fraction when finite (infinities stay floats, which compare fine)."""
    if isinstance(value, Fraction):
        return value
    value = float(value)
    return Fraction(value) if math.isfinite(value) else value


def adjust_to_mode(nearest, reference, target, mode):
    """The result under mode, given the nearest-even result of the type and the reference value
    (exact): at most one step to the adjacent value, towards the reference."""
    f = float(nearest)
    if mode == "nearest-even" or math.isnan(f):
        return f
    F, r = comparable(f), comparable(reference)
    up, down = float(step_up(f, target)), float(step_down(f, target))
    if mode == "towards-zero":
        return (down if r >= 0 else up) if abs(r) < abs(F) else f
    if mode == "towards-positive":
        return up if r > F else f
    if mode == "towards-negative":
        return down if r < F else f
    neighbour = up if r > F else down
    C = comparable(neighbour)
    if math.isfinite(f) and math.isfinite(neighbour) and abs(C) > abs(F) and r == (F + C) / 2:
        return neighbour
    return f


# ---- the four families ----

def int_to_int(x, target, out_of_range):
    """An integer outside the target's range under "clamp" or "wrap"."""
    low, high = int_range(target)
    if out_of_range == "clamp":
        return min(max(x, low), high)
    bits = INT_BITS[target]
    wrapped = x % (2 ** bits)
    return wrapped - 2 ** bits if wrapped > high else wrapped


def int_to_int_error(x, source, target):
    s_low, s_high = int_range(source)
    t_low, t_high = int_range(target)
    return out_of_range_text(float(x), max(s_low, t_low), min(s_high, t_high))


def to_float_from_int(x, source, target, rounding):
    kind = PAIR_KINDS[source, target]
    if kind == "W":
        return float(np.array([x], dtype=source).astype(target)[0])  # exact or nearest-even
    if target == "float16":
        nearest = round_exact(Fraction(round_exact(Fraction(x), "float32", "nearest-even")), "float16",
                              "nearest-even")
    else:
        nearest = round_exact(Fraction(x), target, "nearest-even")
    return adjust_to_mode(nearest, Fraction(float(x)), target, rounding)


def float_bounds(source, target):
    """The target's extremes converted into the source type to nearest, as float64."""
    if is_int(target):
        low, high = int_range(target)
        if source == "float16":
            with np.errstate(over="ignore"):
                return tuple(float(np.float16(np.float32(v))) for v in (low, high))
        return tuple(float(np.array([v], dtype=np.float64).astype(source)[0]) if source == "float32"
                     else float(v) for v in (low, high))
    info = np.finfo(target)
    return tuple(float(numpy_nearest(float(v), source)) for v in (info.min, info.max))


def round_in_source(x, source, rounding):
    """The source value rounded to an integral value of the source type. float16 rounds in
    float32 and narrows back, which is exact: |x| + 0.5 never rounds for a float16 x."""
    if source == "float16":
        return np.float16(round_in_source(x, "float32", rounding))
    s = np.dtype(source).type(x)
    if rounding == "nearest-even":
        return np.rint(s)
    if rounding == "towards-zero":
        return np.trunc(s)
    if rounding == "towards-positive":
        return np.ceil(s)
    if rounding == "towards-negative":
        return np.floor(s)
    # nearest-away: floor(|x| + 0.5) with the sign of x, the addition in the source type.
    return np.copysign(np.floor(np.abs(s) + s.dtype.type(0.5)), s)


def saturate(value, target):
    low, high = int_range(target)
    if math.isnan(value):
        return 0
    if math.isinf(value):
        return high if value > 0 else low
    return min(max(int(value), low), high)


def float_to_int(x, source, target, rounding, out_of_range):
    if math.isnan(x):
        raise Failure(non_finite_text(x))
    r = round_in_source(x, source, rounding)
    low, high = float_bounds(source, target)
    rf = float(r)
    inside = low <= rf <= high
    if out_of_range is None:
        if not inside:
            raise Failure(out_of_range_text(rf, low, high))
        return saturate(rf, target)
    if out_of_range == "clamp":
        return int_range(target)[0] if rf < low else int_range(target)[1] if rf > high else saturate(rf, target)
    if math.isinf(rf):
        raise Failure(non_finite_text(rf))
    if inside:
        return saturate(rf, target)
    # Reduction modulo 2^bits, each step an operation of the source type.
    t = np.dtype(source).type
    with np.errstate(over="ignore", invalid="ignore"):
        modulus = np.array([2.0 ** INT_BITS[target]]).astype(source)[0]
        shifted = t(r - t(low))
        remainder = np.fmod(shifted, modulus) if source != "float16" else t(np.fmod(np.float32(shifted),
                                                                                   np.float32(modulus)))
        if remainder < 0:
            remainder = t(remainder + modulus)
        wrapped = t(remainder + t(low))
    return saturate(float(wrapped), target)


def float16_wrap_is_implementers_choice(x, target, rounding):
    """float16 wraps whose reduction steps are not finite in float16 are left to the kernel."""
    r = float(round_in_source(x, "float16", rounding))
    low, high = float_bounds("float16", target)
    if low <= r <= high or math.isinf(r) or math.isnan(r):
        return False
    return INT_BITS[target] >= 16 or (target == "int8" and r >= 65408)


def float_to_float(x, source, target, rounding, out_of_range):
    if math.isnan(x):
        return math.nan
    if PAIR_KINDS[source, target] == "I":
        return x
    with np.errstate(over="ignore"):
        if source == "float64" and target == "float16":
            nearest = float(np.float32(x).astype(np.float16))  # two roundings, each to nearest
        else:
            nearest = float(numpy_nearest(np.dtype(source).type(x), target))
    rounds = (source, target) in {("float32", "float16"), ("float64", "float32"), ("float64", "float16")}
    result = adjust_to_mode(nearest, x, target, rounding) if rounds else nearest
    if out_of_range != "clamp" and math.isfinite(x) and math.isinf(result):
        low, high = float_bounds(source, target)
        raise Failure(out_of_range_text(x, low, high))
    return result


def convert(x, source, target, rounding, out_of_range):
    """One element: the expected value (a Python int or float) or Failure with its message."""
    if is_int(source) and is_int(target):
        low, high = int_range(target)
        if low <= x <= high:
            return x
        if out_of_range is None:
            raise Failure(int_to_int_error(x, source, target))
        return int_to_int(x, target, out_of_range)
    if is_int(source):
        return to_float_from_int(x, source, target, rounding)
    if is_int(target):
        return float_to_int(x, source, target, rounding, out_of_range)
    return float_to_float(x, source, target, rounding, out_of_range)
