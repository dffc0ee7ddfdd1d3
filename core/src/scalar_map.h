// Scalar-map lookup: entries in order, first match wins; NaN matches the first NaN key.
#pragma once

#include <span>

#include "settings.h"

namespace vextrel {

template <Element S>
constexpr bool is_nan_value(S x) {
  if constexpr (std::is_same_v<S, float16>) {
    return x.is_nan();
  } else if constexpr (is_float_type<S>) {
    return x != x;
  } else {
    return false;
  }
}

// The target of the first entry whose source matches x, or null. Float keys compare under
// IEEE equality (0.0 matches -0.0), except that a NaN element matches the first NaN key.
template <Element S, Element T>
constexpr const T* lookup_scalar_map(std::span<const MapEntry<S, T>> map, S x) {
  if constexpr (is_float_type<S>) {
    if (is_nan_value(x)) {
      for (const auto& entry : map) {
        if (is_nan_value(entry.source)) return &entry.target;
      }
      return nullptr;
    }
  }
  for (const auto& entry : map) {
    if (entry.source == x) return &entry.target;
  }
  return nullptr;
}

}  // namespace vextrel
