// Branch-free float16 conversion for whole-slice loops: the same results as float16::from_f32,
// written with selects only, so a compiler can vectorise the loop (VSX on ppc64le).
#pragma once

#include <cstdint>

#include "float16.h"

namespace vextrel {

// The float16 bits nearest (ties to even) to the float32 with bits x, exactly as
// float16::from_f32: infinity from 65520 on, a NaN keeps its sign and leading payload bits and
// gets the quiet bit. Every path is computed and the right one selected; integer arithmetic
// only, so the floating-point unit's rounding mode plays no part.
constexpr std::uint16_t f32_bits_to_f16_bits(std::uint32_t x) {
  const std::uint32_t sign = (x >> 16) & 0x8000u;
  const std::uint32_t ax = x & 0x7FFFFFFFu;
  // float16 normal range: rebias and round the 13 dropped bits (65520 and up carry into 0x7C00)
  const std::uint32_t normal = (ax + 0x0FFFu + ((ax >> 13) & 1u) - 0x38000000u) >> 13;
  // below 2^-14: the significand (implicit bit included) shifted to a multiple of 2^-24 and
  // rounded to nearest even; the shift is held to 1..31 so it is always defined (anything
  // below 2^-25 shifts out whole and rounds to zero)
  const std::uint32_t exponent = ax >> 23;
  const std::uint32_t significand = (ax & 0x007FFFFFu) | 0x00800000u;
  const std::uint32_t wanted = exponent >= 125u ? 1u : 126u - exponent;
  const std::uint32_t shift = wanted > 31u ? 31u : wanted;
  const std::uint32_t q = significand >> shift;
  const std::uint32_t rest = significand & ((1u << shift) - 1u);
  const std::uint32_t half = 1u << (shift - 1u);
  const std::uint32_t subnormal = q + ((rest > half || (rest == half && (q & 1u) != 0)) ? 1u : 0u);
  const std::uint32_t nan = 0x7E00u | ((ax >> 13) & 0x03FFu);
  std::uint32_t r = ax < 0x38800000u ? subnormal : normal;
  r = ax >= 0x477FF000u ? 0x7C00u : r;
  r = ax > 0x7F800000u ? nan : r;
  return static_cast<std::uint16_t>(sign | r);
}

}  // namespace vextrel
