// Integer-to-float widening: int8..uint32 to float64 and int8..uint16 to float32 are exact;
// int64/uint64 to float64 round to nearest even.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "element_types.h"

namespace vextrel {

template <IntElement S, FloatElement T>
void widen_int_to_float(std::span<const S> input, std::span<T> output) {
  const std::size_t n = std::min(input.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) output[i] = static_cast<T>(input[i]);
}

}  // namespace vextrel
