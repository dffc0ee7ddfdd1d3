// Integer-to-integer widening: every S value is a T value, so each element converts as it is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "element_types.h"
#include "simd/i2i_forms.h"

namespace vextrel {

// The portable loop over n elements; it vectorises with baseline instructions.
template <IntElement S, IntElement T>
void widen_int_to_int_portable(const S* input, T* output, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) output[i] = static_cast<T>(input[i]);
}

// Converts the common prefix of the two slices: by the accelerated form where the CPU has one
// with an entry for the pair (AVX2, AVX-512), else by the portable loop.
template <IntElement S, IntElement T>
void widen_int_to_int(std::span<const S> input, std::span<T> output) {
  const std::size_t n = std::min(input.size(), output.size());
  if (const simd::I2iForms* forms = simd::i2i_forms_selected()) {
    if (const simd::I2iFn widen = forms->widen[index_of<S, IntTypes>][index_of<T, IntTypes>]) {
      widen(input.data(), output.data(), n);
      return;
    }
  }
  widen_int_to_int_portable(input.data(), output.data(), n);
}

}  // namespace vextrel
