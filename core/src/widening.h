// Widening conversions with an empty scalar map: the pairs whose every source value is a value
// of the target type (int64/uint64 to float64 round to nearest even), converted without checks.
#pragma once

#include <span>

#include "element_types.h"
#include "int_to_float_widening.h"
#include "int_to_int_widening.h"

namespace vextrel {

// Converts the common prefix of the two slices.
template <IntElement S, Element T>
void widen_slice(std::span<const S> input, std::span<T> output) {
  if constexpr (is_int_type<T>) {
    widen_int_to_int<S, T>(input, output);
  } else {
    widen_int_to_float<S, T>(input, output);
  }
}

}  // namespace vextrel
