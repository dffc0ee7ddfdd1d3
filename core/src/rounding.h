// CastFloat: rounding to an integral value by RoundingMode, and the Euclidean remainder, for
// float16, float32 and float64.
#pragma once

#include <cmath>
#include <type_traits>

#include "element_types.h"
#include "settings.h"

namespace vextrel {

// The two operations that conversion to an integer type needs from a float element type.
// float32 and float64 use the IEEE round-to-integral operations of their own precision;
// float16 works in float32 (exact for every float16) and narrows the result back.
template <FloatElement F>
struct CastFloat {
  // Rounds x to an integral value of F under the mode given at compile time. Infinities come
  // back unchanged, a NaN stays NaN, and a zero result keeps the sign of x.
  template <RoundingMode::Value mode>
  static F round(F x) {
    if constexpr (std::is_same_v<F, float16>) {
      return float16::from_f32(CastFloat<float32>::template round<mode>(x.to_f32()));
    } else if constexpr (mode == RoundingMode::NearestEven) {
      // The default floating-point environment rounds to nearest even, and it is never changed.
      return std::rint(x);
    } else if constexpr (mode == RoundingMode::TowardsZero) {
      return std::trunc(x);
    } else if constexpr (mode == RoundingMode::TowardsPositive) {
      return std::ceil(x);
    } else if constexpr (mode == RoundingMode::TowardsNegative) {
      return std::floor(x);
    } else {
      // Not std::round: |x| + 0.5 is one addition rounded in F, so the largest value below 0.5
      // rounds to 1 and odd integers in [2^23, 2^24) (float32) or [2^52, 2^53) (float64) move
      // one step away from zero. This is the defined behaviour of the mode.
      return std::copysign(std::floor(std::fabs(x) + F(0.5)), x);
    }
  }

  static F round_with_mode(F x, RoundingMode mode) {
    switch (mode.value) {
      case RoundingMode::NearestEven:
        return round<RoundingMode::NearestEven>(x);
      case RoundingMode::TowardsZero:
        return round<RoundingMode::TowardsZero>(x);
      case RoundingMode::TowardsPositive:
        return round<RoundingMode::TowardsPositive>(x);
      case RoundingMode::TowardsNegative:
        return round<RoundingMode::TowardsNegative>(x);
      case RoundingMode::NearestAway:
        break;
    }
    return round<RoundingMode::NearestAway>(x);
  }

  // The remainder of x by the modulus m (a positive power of two, or +inf for float16), made
  // non-negative by adding m; that addition rounds in F, so the sum can come out as m itself
  // (float64: -1 + 2^64 gives 2^64). x is never infinite here: the kernel rejects infinities
  // before it reduces.
  static F rem_euclid(F x, F m) {
    if constexpr (std::is_same_v<F, float16>) {
      // fmodf is exact; with m = +inf it gives x itself, and a negative x then becomes +inf.
      float32 r = std::fmod(x.to_f32(), m.to_f32());
      if (r < 0.0f) r = r + m.to_f32();
      return float16::from_f32(r);
    } else {
      // 1/m is a power of two, so the product is exact; the fused multiply-add is exact too,
      // which makes r the remainder of the truncated division, as fmod would give it.
      const F q = std::trunc(x * (F(1) / m));
      F r = std::fma(-q, m, x);
      r = std::copysign(r, x);  // a zero remainder of a negative x is -0.0, not below zero
      if (r < F(0)) r = r + m;
      return r;
    }
  }
};

template <FloatElement F>
F round_with_mode(F x, RoundingMode mode) {
  return CastFloat<F>::round_with_mode(x, mode);
}

template <FloatElement F>
F rem_euclid(F x, F m) {
  return CastFloat<F>::rem_euclid(x, m);
}

}  // namespace vextrel
