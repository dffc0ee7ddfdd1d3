// Integer-to-integer widening: every S value is a T value, so each element converts as it is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "element_types.h"
#include "simd/i2i_forms.h"

namespace vextrel {

// Converts the common prefix of the two slices. The portable loop vectorises with baseline
// instructions; where the CPU has wider vectors (AVX2, AVX-512) the accelerated form runs.
template <IntElement S, IntElement T>
void widen_int_to_int(std::span<const S> input, std::span<T> output) {
  const std::size_t n = std::min(input.size(), output.size());
  if (const simd::I2iForms* forms = simd::i2i_forms_selected()) {
    if (const simd::I2iFn widen = forms->widen[index_of<S, IntTypes>][index_of<T, IntTypes>]) {
      widen(input.data(), output.data(), n);
      return;
    }
  }
  for (std::size_t i = 0; i < n; ++i) output[i] = static_cast<T>(input[i]);
}

}  // namespace vextrel
