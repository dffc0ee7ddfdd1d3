// Integer-to-float kernel (every integer type to float16; int32/uint32/int64/uint64 to float32)
// and adjust_to_mode, which turns a nearest-even float result into any other rounding mode.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "element_types.h"
#include "float_bits.h"
#include "float16_bulk.h"
#include "scalar_map.h"
#include "settings.h"
#include "simd/tofloat_fast_paths.h"

namespace vextrel {
namespace float_encoding {

// Layout of each float type: the sign bit and the exponent field (all ones for inf and NaN).
template <FloatElement F>
struct FloatLayout {
  static constexpr int bits = type_bits<F>;
  static constexpr FloatBits<F> sign = FloatBits<F>{1} << (bits - 1);
  static constexpr FloatBits<F> magnitude = static_cast<FloatBits<F>>(sign - 1);
  static constexpr int fraction_bits = std::numeric_limits<F>::digits - 1;
  static constexpr FloatBits<F> infinity = static_cast<FloatBits<F>>(magnitude & ~((FloatBits<F>{1} << fraction_bits) - 1));
  static constexpr FloatBits<F> quiet = FloatBits<F>{1} << (fraction_bits - 1);
};

template <FloatElement F>
constexpr bool bits_are_nan(FloatBits<F> bits) {
  return (bits & FloatLayout<F>::magnitude) > FloatLayout<F>::infinity;
}
template <FloatElement F>
constexpr bool bits_are_finite(FloatBits<F> bits) {
  return (bits & FloatLayout<F>::infinity) != FloatLayout<F>::infinity;
}

// Element i of a slice read as bits, and a value stored from bits, without a float register.
template <Element T>
inline void store_element(std::span<T> output, std::size_t i, const T& value) {
  std::memcpy(static_cast<void*>(&output[i]), &value, sizeof(T));
}
template <FloatElement F>
inline FloatBits<F> load_bits(std::span<const F> input, std::size_t i) {
  FloatBits<F> bits;
  std::memcpy(&bits, &input[i], sizeof(F));
  return bits;
}
template <FloatElement F>
inline void store_bits(std::span<F> output, std::size_t i, FloatBits<F> bits) {
  std::memcpy(static_cast<void*>(&output[i]), &bits, sizeof(F));
}

// IEEE nextUp on the encoding: the adjacent value toward +inf. Both zeros step to the smallest
// positive subnormal, the largest finite value to +inf, +inf stays, -inf steps to the lowest
// finite value; a NaN is returned unchanged.
template <FloatElement F>
constexpr F next_up(F value) {
  using L = FloatLayout<F>;
  const FloatBits<F> bits = float_bits(value);
  if (bits_are_nan<F>(bits) || bits == L::infinity) return value;
  if ((bits & L::magnitude) == 0) return float_from_bits<F>(1);
  if ((bits & L::sign) == 0) return float_from_bits<F>(static_cast<FloatBits<F>>(bits + 1));
  return float_from_bits<F>(static_cast<FloatBits<F>>(bits - 1));
}

// IEEE nextDown: the mirror image of next_up.
template <FloatElement F>
constexpr F next_down(F value) {
  using L = FloatLayout<F>;
  const FloatBits<F> bits = float_bits(value);
  if (bits_are_nan<F>(bits) || bits == (L::infinity | L::sign)) return value;
  if ((bits & L::magnitude) == 0) return float_from_bits<F>(static_cast<FloatBits<F>>(L::sign | 1));
  if ((bits & L::sign) != 0) return float_from_bits<F>(static_cast<FloatBits<F>>(bits + 1));
  return float_from_bits<F>(static_cast<FloatBits<F>>(bits - 1));
}

}  // namespace float_encoding

// Turns f, a result rounded to nearest with ties to even, into the result of `mode` by at most
// one step to an adjacent value of f's type, decided against the float64 reference r. The
// float64 sum and product below are exact for two adjacent float16 or float32 values, so the
// tie test recognises exactly the references halfway between f and its neighbour.
template <class F>
  requires(std::is_same_v<F, float16> || std::is_same_v<F, float32>)
constexpr F adjust_to_mode(F f, float64 r, RoundingMode mode) {
  using float_encoding::next_down;
  using float_encoding::next_up;
  const float64 big_f = to_f64(f);
  if (r == big_f) return f;
  switch (mode.value) {
    case RoundingMode::TowardsZero:
      if (std::fabs(r) < std::fabs(big_f)) return r >= 0.0 ? next_down(f) : next_up(f);
      return f;
    case RoundingMode::TowardsPositive:
      return r > big_f ? next_up(f) : f;
    case RoundingMode::TowardsNegative:
      return r < big_f ? next_down(f) : f;
    case RoundingMode::NearestAway: {
      const F c = r > big_f ? next_up(f) : next_down(f);
      const float64 big_c = to_f64(c);
      if (r == (big_f + big_c) * 0.5 && std::fabs(big_c) > std::fabs(big_f)) return c;
      return f;
    }
    case RoundingMode::NearestEven:
      break;
  }
  return f;
}

// The nearest value of T to the integer x, ties to even. To float32 in one rounding, straight
// from the integer (a float64 step first could round twice: 2^60 + 2^36 + 1). To float16
// through float32: exact up to 2^24 in magnitude, and far beyond float16's range otherwise,
// so the second rounding decides alone.
// 64-bit integers to float32: a vectorised loop may convert through float64 (two roundings:
// GCC does so for ppc64le's VSX), so the integer is first made exact in float64 without
// changing its float32 rounding. From 2^53 on, float32's rounding bit lies at bit 29 or
// above: the eleven low bits are folded into one sticky bit at bit 11, which leaves at most 53
// significant bits and the same nearest float32. Branch-free, so the loop still vectorises.
template <IntElement S>
  requires(sizeof(S) == 8)
constexpr float32 int64_to_nearest_float32(S x) {
  // all ones for a negative x, else zero: magnitude and sign by masks, without branches
  std::uint64_t negative = 0;
  if constexpr (std::is_signed_v<S>) negative = static_cast<std::uint64_t>(x >> 63);
  const std::uint64_t magnitude = (static_cast<std::uint64_t>(x) ^ negative) - negative;
  const std::uint64_t sticky = static_cast<std::uint64_t>((magnitude & 0x7FFu) != 0) << 11;
  const std::uint64_t folded = (magnitude | sticky) & ~std::uint64_t{0x7FF};
  const std::uint64_t exact = magnitude >= (std::uint64_t{1} << 53) ? folded : magnitude;
  const auto f = std::bit_cast<std::uint32_t>(static_cast<float32>(static_cast<float64>(exact)));
  return std::bit_cast<float32>(f | (static_cast<std::uint32_t>(negative) & 0x80000000u));
}

template <IntElement S, FloatElement T>
constexpr T int_to_nearest_float(S x) {
  if constexpr (std::is_same_v<T, float16>) {
    return float16::from_f32(static_cast<float32>(x));
  } else if constexpr (sizeof(S) == 8) {
    return int64_to_nearest_float32(x);
  } else {
    return static_cast<T>(x);
  }
}

// A float16 that is not a NaN, widened to float64 without branches (subnormals through their
// integer significand, exactly).
constexpr float64 half_bits_to_f64(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t magnitude = h & 0x7FFFu;
  std::uint32_t single = (magnitude << 13) + 0x38000000u;  // exponent bias 15 to 127
  single = magnitude >= 0x7C00u ? 0x7F800000u : single;
  const auto subnormal = std::bit_cast<std::uint32_t>(static_cast<float32>(magnitude) * 0x1p-24f);
  single = magnitude < 0x0400u ? subnormal : single;
  return static_cast<float64>(std::bit_cast<float32>(single | sign));
}

// adjust_to_mode for the straight loops, on the encoding of a float16 or float32 result f
// (nearest even) and its float64 reference r: the same step, chosen with selects instead of
// branches, so that the loop vectorises (VSX on ppc64le). Valid where f is not a NaN and has
// r's sign (a zero included: a tiny negative reference rounds to -0), which holds for every
// conversion here; then nextUp and nextDown are a plus or minus one on the magnitude bits (the
// largest finite value steps up to infinity and infinity down to it, as they should).
template <RoundingMode::Value M, class F>
  requires(std::is_same_v<F, float16> || std::is_same_v<F, float32>)
constexpr float_encoding::FloatBits<F> adjust_rounded_bits(float_encoding::FloatBits<F> bits, float64 r) {
  using Bits = float_encoding::FloatBits<F>;
  const auto widen = [](Bits b) {
    if constexpr (std::is_same_v<F, float16>) {
      return half_bits_to_f64(b);
    } else {
      return static_cast<float64>(std::bit_cast<float32>(b));
    }
  };
  const float64 big_f = widen(bits);
  const float64 r_magnitude = std::fabs(r);
  const float64 f_magnitude = std::fabs(big_f);
  const bool negative = (bits & float_encoding::FloatLayout<F>::sign) != 0;
  constexpr Bits kUp = 1;
  constexpr Bits kDown = static_cast<Bits>(~Bits{0});  // minus one, modulo the width
  Bits step = 0;  // added to the encoding
  if constexpr (M == RoundingMode::TowardsZero) {
    step = r_magnitude < f_magnitude ? kDown : Bits{0};
  } else if constexpr (M == RoundingMode::TowardsPositive) {
    step = r > big_f ? (negative ? kDown : kUp) : Bits{0};
  } else if constexpr (M == RoundingMode::TowardsNegative) {
    step = r < big_f ? (negative ? kUp : kDown) : Bits{0};
  } else if constexpr (M == RoundingMode::NearestAway) {
    // a tie between f and the next value away from zero takes that value
    const float64 away = std::fabs(widen(static_cast<Bits>(bits + 1)));
    step = r_magnitude > f_magnitude && r_magnitude == (f_magnitude + away) * 0.5 ? kUp : Bits{0};
  }
  return static_cast<Bits>(bits + step);
}

// The nearest value of T to x for the straight loops (float16: the branch-free rounding of the
// nearest float32, as float16::from_f32 gives it).
template <IntElement S, FloatElement T>
constexpr T int_to_nearest_float_straight(S x) {
  if constexpr (std::is_same_v<T, float16>) {
    return float16::from_bits(f32_bits_to_f16_bits(std::bit_cast<std::uint32_t>(static_cast<float32>(x))));
  } else {
    return int_to_nearest_float<S, T>(x);
  }
}

template <IntElement S, FloatElement T, RoundingMode::Value M>
void convert_int_to_float_straight_in(const S* input, T* output, std::size_t start, std::size_t n) {
  for (std::size_t i = start; i < n; ++i) {
    const S x = input[i];
    if constexpr (M == RoundingMode::NearestEven) {
      output[i] = int_to_nearest_float_straight<S, T>(x);
    } else {
      // the reference: x rounded to float64, as in the element loop (exact up to 32 bits)
      // (an integer's result has the integer's sign)
      const T f = int_to_nearest_float_straight<S, T>(x);
      output[i] = float_encoding::float_from_bits<T>(adjust_rounded_bits<M, T>(float_encoding::float_bits(f), static_cast<float64>(x)));
    }
  }
}

// The straight loop of an empty map over elements [start, n) in any rounding mode: the element
// loop's results with no lookup and no branch per element.
template <IntElement S, FloatElement T>
void convert_int_to_float_straight(const S* input, T* output, std::size_t start, std::size_t n, RoundingMode mode) {
  switch (mode.value) {
    case RoundingMode::NearestEven:
      return convert_int_to_float_straight_in<S, T, RoundingMode::NearestEven>(input, output, start, n);
    case RoundingMode::TowardsZero:
      return convert_int_to_float_straight_in<S, T, RoundingMode::TowardsZero>(input, output, start, n);
    case RoundingMode::TowardsPositive:
      return convert_int_to_float_straight_in<S, T, RoundingMode::TowardsPositive>(input, output, start, n);
    case RoundingMode::TowardsNegative:
      return convert_int_to_float_straight_in<S, T, RoundingMode::TowardsNegative>(input, output, start, n);
    case RoundingMode::NearestAway:
      return convert_int_to_float_straight_in<S, T, RoundingMode::NearestAway>(input, output, start, n);
  }
}

// The twelve integer-to-float kernel pairs. Never fails: every integer has a float16 or
// float32 result (an infinity or the largest finite value beyond float16's range).
template <IntElement S, FloatElement T>
  requires(std::is_same_v<T, float16> || (std::is_same_v<T, float32> && sizeof(S) >= 4))
CastResult convert_slice_int_to_float(std::span<const S> input, std::span<T> output,
                                      const CastConfig<S, T>& config) {
  const std::size_t n = std::min(input.size(), output.size());
  const RoundingMode mode = config.rounding;
  if (config.scalar_map.empty()) {
    // The CPU's whole-block form converts all of the slice but its tail (and, where the output
    // is the wider side, its head before the first 64-byte boundary); the straight loop does
    // the rest. One conversion per element (and in the other modes one step), no lookup.
    const std::size_t head = sizeof(T) >= sizeof(S) ? simd::line_head(output.data(), n) : 0;
    convert_int_to_float_straight<S, T>(input.data(), output.data(), 0, head, mode);
    const std::size_t start = head + simd::tofloat_prefix_form<S, T>(simd::tofloat_forms())(
                                         input.data() + head, output.data() + head, n - head, mode, false);
    convert_int_to_float_straight<S, T>(input.data(), output.data(), start, n, mode);
    return CastResult::success();
  }
  for (std::size_t i = 0; i < n; ++i) {
    const S x = input[i];
    if (const T* target = lookup_scalar_map(config.scalar_map, x)) {
      float_encoding::store_element(output, i, *target);  // bit for bit, a NaN target included
      continue;
    }
    T f = int_to_nearest_float<S, T>(x);
    if (mode != RoundingMode::NearestEven) {
      // The reference is x rounded to float64: exact except for int64/uint64 beyond 2^53,
      // where the step follows the rounded reference.
      f = adjust_to_mode(f, static_cast<float64>(x), mode);
    }
    output[i] = f;
  }
  return CastResult::success();
}

}  // namespace vextrel
