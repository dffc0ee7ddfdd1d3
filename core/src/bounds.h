// Bounds of a pair: the target's smallest and largest value converted into the source type.
#pragma once

#include <algorithm>
#include <limits>
#include <utility>

#include "element_types.h"

namespace vextrel {

// T's finite extremes (lowest and max) for every element type.
template <Element T>
constexpr T lowest_value() {
  return std::numeric_limits<T>::lowest();
}
template <Element T>
constexpr T highest_value() {
  return std::numeric_limits<T>::max();
}

// Any element value converted to float type F, to nearest even, overflowing to infinity.
// float16 rounds through float32 (for integers that first step is exact or far beyond range).
template <FloatElement F, Element V>
constexpr F to_nearest_float(V value) {
  if constexpr (std::is_same_v<F, float16>) {
    if constexpr (std::is_same_v<V, float64>) {
      return float16::from_f64(value);
    } else if constexpr (std::is_same_v<V, float16>) {
      return value;
    } else if constexpr (std::is_same_v<V, float32>) {
      return float16::from_f32(value);
    } else {
      return float16::from_f32(static_cast<float32>(value));
    }
  } else if constexpr (std::is_same_v<V, float16>) {
    return static_cast<F>(value.to_f32());
  } else if constexpr (std::is_same_v<F, float32> && std::is_same_v<V, float64>) {
    return float16::narrow_f64_to_f32(value);
  } else {
    return static_cast<F>(value);
  }
}

// An integer value saturated into integer type S.
template <IntElement S, IntElement V>
constexpr S saturate_int(V value) {
  if (std::cmp_less(value, std::numeric_limits<S>::lowest())) return std::numeric_limits<S>::lowest();
  if (std::cmp_greater(value, std::numeric_limits<S>::max())) return std::numeric_limits<S>::max();
  return static_cast<S>(value);
}

// min and max of the pair (S, T), as values of S: by saturation for an integer S (the
// intersection of the two ranges), to nearest for a float S (possibly infinite).
template <Element S, Element T>
struct PairBounds {
  static constexpr S convert(T bound) {
    if constexpr (is_int_type<S>) {
      return saturate_int<S>(bound);
    } else {
      return to_nearest_float<S>(bound);
    }
  }
  static constexpr S min = convert(lowest_value<T>());
  static constexpr S max = convert(highest_value<T>());
  // As OutOfRange reports them: converted to float64 to nearest.
  static constexpr float64 min_f64 = to_f64(min);
  static constexpr float64 max_f64 = to_f64(max);
};

}  // namespace vextrel
