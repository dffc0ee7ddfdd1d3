// A float's bits as the unsigned integer of its width, and back: the form in which floats are
// copied and compared bit for bit.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "element_types.h"

namespace vextrel {
namespace float_encoding {

// The unsigned integer of the same width as a float type; floats are copied as these so that
// NaN payloads (and the signalling bit) survive on every machine.
template <FloatElement F>
using FloatBits = std::conditional_t<sizeof(F) == 2, std::uint16_t,
                                     std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>>;

template <FloatElement F>
constexpr FloatBits<F> float_bits(F value) {
  if constexpr (std::is_same_v<F, float16>) {
    return value.to_bits();
  } else {
    return std::bit_cast<FloatBits<F>>(value);
  }
}

template <FloatElement F>
constexpr F float_from_bits(FloatBits<F> bits) {
  if constexpr (std::is_same_v<F, float16>) {
    return float16::from_bits(bits);
  } else {
    return std::bit_cast<F>(bits);
  }
}

}  // namespace float_encoding
}  // namespace vextrel
