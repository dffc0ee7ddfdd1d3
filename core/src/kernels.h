// The kernel of a pair's family: one call for any (S, T), chosen at compile time.
#pragma once

#include <span>

#include "element_types.h"
#include "float_to_float.h"
#include "float_to_int.h"
#include "int_to_float.h"
#include "int_to_int.h"
#include "settings.h"

namespace vextrel {

// convert_slice_int_to_int, _int_to_float, _float_to_int or _float_to_float, by the types.
template <Element S, Element T>
CastResult convert_slice(std::span<const S> input, std::span<T> output, const CastConfig<S, T>& config) {
  if constexpr (is_int_type<S> && is_int_type<T>) {
    return convert_slice_int_to_int<S, T>(input, output, config);
  } else if constexpr (is_int_type<S>) {
    return convert_slice_int_to_float<S, T>(input, output, config);
  } else if constexpr (is_int_type<T>) {
    return convert_slice_float_to_int<S, T>(input, output, config);
  } else {
    return convert_slice_float_to_float<S, T>(input, output, config);
  }
}

}  // namespace vextrel
