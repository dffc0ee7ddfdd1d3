// Test reference: rounds an exact value m * 2^e to a binary float format under a rounding mode,
// in integer arithmetic only, and encodes the result as the format's bits.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "element_types.h"
#include "settings.h"

namespace vextrel::exact {

using u128 = unsigned __int128;

// A value (-1)^negative * magnitude * 2^exponent, exactly.
struct Value {
  bool negative = false;
  u128 magnitude = 0;
  int exponent = 0;
};

// A binary format: significand precision, the exponent of the smallest subnormal's unit and
// the exponent of one unit in the last place of the top binade.
struct Format {
  int precision;
  int min_exponent;
  int max_exponent;
  int total_bits;
};
inline constexpr Format kHalf{11, -24, 5, 16};
inline constexpr Format kSingle{24, -149, 104, 32};
inline constexpr Format kDouble{53, -1074, 971, 64};

template <FloatElement F>
constexpr Format format_of() {
  if constexpr (std::is_same_v<F, float16>) {
    return kHalf;
  } else if constexpr (std::is_same_v<F, float32>) {
    return kSingle;
  } else {
    return kDouble;
  }
}

// What the dropped part of the value is worth against half a unit of the result.
enum class Rest { Exact, BelowHalf, Half, AboveHalf };

inline Rest rest_of(u128 dropped, u128 half) {
  return dropped == 0 ? Rest::Exact : dropped < half ? Rest::BelowHalf : dropped == half ? Rest::Half : Rest::AboveHalf;
}

// Whether a value whose magnitude truncates to a significand with the given parity rounds up
// to the next one under `mode`, from what was dropped and the value's sign.
inline bool rounds_up(RoundingMode mode, Rest rest, bool odd, bool negative) {
  switch (mode.value) {
    case RoundingMode::NearestEven:
      return rest == Rest::AboveHalf || (rest == Rest::Half && odd);
    case RoundingMode::NearestAway:
      return rest == Rest::AboveHalf || rest == Rest::Half;
    case RoundingMode::TowardsZero:
      break;
    case RoundingMode::TowardsPositive:
      return !negative && rest != Rest::Exact;
    case RoundingMode::TowardsNegative:
      return negative && rest != Rest::Exact;
  }
  return false;
}

struct Rounded {
  bool negative = false;
  bool infinite = false;
  u128 significand = 0;  // below 2^precision
  int exponent = 0;
  Rest rest = Rest::Exact;  // of the value before rounding
};

inline int bit_length(u128 x) {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  const auto low = static_cast<std::uint64_t>(x);
  if (high != 0) return 128 - std::countl_zero(high);
  return 64 - std::countl_zero(low);
}

// Rounds v to `format` under `mode`, as IEEE 754 does: to the precision first with an
// unbounded exponent, then an overflow to infinity or to the largest finite value.
inline Rounded round_value(const Value& v, const Format& format, RoundingMode mode) {
  Rounded r;
  r.negative = v.negative;
  if (v.magnitude == 0) return r;
  const int length = bit_length(v.magnitude);
  int unit = v.exponent + length - format.precision;
  if (unit < format.min_exponent) unit = format.min_exponent;
  u128 q;
  Rest rest;
  if (unit <= v.exponent) {
    q = v.magnitude << (v.exponent - unit);
    rest = Rest::Exact;
  } else {
    const int shift = unit - v.exponent;
    if (shift > length) {
      q = 0;
      rest = Rest::BelowHalf;
    } else {
      q = v.magnitude >> shift;
      const u128 dropped = v.magnitude & ((u128{1} << shift) - 1);
      rest = rest_of(dropped, u128{1} << (shift - 1));
    }
  }
  if (rounds_up(mode, rest, (q & 1) != 0, v.negative)) ++q;
  if (q == (u128{1} << format.precision)) {
    q >>= 1;
    ++unit;
  }
  r.rest = rest;
  if (unit > format.max_exponent) {
    const bool away = mode == RoundingMode::NearestEven || mode == RoundingMode::NearestAway ||
                      (mode == RoundingMode::TowardsPositive && !v.negative) ||
                      (mode == RoundingMode::TowardsNegative && v.negative);
    if (away) {
      r.infinite = true;
      return r;
    }
    q = (u128{1} << format.precision) - 1;
    unit = format.max_exponent;
  }
  r.significand = q;
  r.exponent = unit;
  return r;
}

inline Value to_value(const Rounded& r) { return {r.negative, r.significand, r.exponent}; }

// The encoding of a rounded result in its format.
inline std::uint64_t encode(const Rounded& r, const Format& format) {
  const int fraction_bits = format.precision - 1;
  const std::uint64_t sign = r.negative ? std::uint64_t{1} << (format.total_bits - 1) : 0;
  const std::uint64_t exponent_mask = (std::uint64_t{1} << (format.total_bits - 1 - fraction_bits)) - 1;
  if (r.infinite) return sign | (exponent_mask << fraction_bits);
  const auto q = static_cast<std::uint64_t>(r.significand);
  const std::uint64_t hidden = std::uint64_t{1} << fraction_bits;
  if (q < hidden) return sign | q;  // subnormal or zero: the unit is the smallest one
  const auto biased = static_cast<std::uint64_t>(r.exponent - format.min_exponent + 1);
  return sign | (biased << fraction_bits) | (q - hidden);
}

// Decodes a finite float encoding of `format` into its exact value.
inline Value decode(std::uint64_t bits, const Format& format) {
  const int fraction_bits = format.precision - 1;
  Value v;
  v.negative = ((bits >> (format.total_bits - 1)) & 1) != 0;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << fraction_bits) - 1);
  const std::uint64_t biased = (bits >> fraction_bits) & ((std::uint64_t{1} << (format.total_bits - 1 - fraction_bits)) - 1);
  if (biased == 0) {
    v.magnitude = fraction;
    v.exponent = format.min_exponent;
  } else {
    v.magnitude = fraction | (std::uint64_t{1} << fraction_bits);
    v.exponent = format.min_exponent + static_cast<int>(biased) - 1;
  }
  return v;
}

template <Element T>
std::uint64_t bits_of(T value) {
  if constexpr (std::is_same_v<T, float16>) {
    return value.to_bits();
  } else {
    static_assert(sizeof(T) <= 8);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));  // little-endian: the low bytes
    return bits;
  }
}

template <FloatElement F>
F from_bits(std::uint64_t bits) {
  if constexpr (std::is_same_v<F, float16>) {
    return float16::from_bits(static_cast<std::uint16_t>(bits));
  } else {
    F value;
    std::memcpy(static_cast<void*>(&value), &bits, sizeof(F));
    return value;
  }
}

template <FloatElement F>
bool is_nan_bits(std::uint64_t bits) {
  const Format f = format_of<F>();
  const std::uint64_t magnitude = bits & ((std::uint64_t{1} << (f.total_bits - 1)) - 1);
  return magnitude > (((std::uint64_t{1} << (f.total_bits - f.precision)) - 1) << (f.precision - 1));
}
template <FloatElement F>
bool is_infinite_bits(std::uint64_t bits) {
  const Format f = format_of<F>();
  const std::uint64_t magnitude = bits & ((std::uint64_t{1} << (f.total_bits - 1)) - 1);
  return magnitude == (((std::uint64_t{1} << (f.total_bits - f.precision)) - 1) << (f.precision - 1));
}

// The exact value of an integer.
template <IntElement I>
Value int_value(I x) {
  Value v;
  v.negative = x < 0;
  const auto wide = static_cast<__int128>(x);
  v.magnitude = static_cast<u128>(wide < 0 ? -wide : wide);
  return v;
}

// The exact value of a finite float.
template <FloatElement F>
Value float_value(F x) {
  return decode(bits_of(x), format_of<F>());
}

// The encoding in T of an exact value rounded to T under a mode.
template <FloatElement T>
std::uint64_t round_to_bits(const Value& v, RoundingMode mode) {
  return encode(round_value(v, format_of<T>(), mode), format_of<T>());
}

}  // namespace vextrel::exact
