// Integer-to-integer widening: every S value is a T value, so each element converts as it is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "element_types.h"

namespace vextrel {

template <IntElement S, IntElement T>
void widen_int_to_int(std::span<const S> input, std::span<T> output) {
  const std::size_t n = std::min(input.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) output[i] = static_cast<T>(input[i]);
}

}  // namespace vextrel
