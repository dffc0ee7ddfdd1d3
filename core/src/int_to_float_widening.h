// Integer-to-float widening with an empty map: int8..uint32 to float64 and int8..uint16 to
// float32 are exact; int64/uint64 to float64 round to nearest even. The CPU's whole-block form
// converts a run from the output's first 64-byte boundary on, a portable straight loop the rest.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "element_types.h"
#include "simd/tofloat_fast_paths.h"

namespace vextrel {

// The float64 nearest to a 64-bit integer (ties to even), by integer operations and two float64
// operations that vectorise without a 64-bit integer conversion (x86-64 before AVX-512DQ has
// none; VSX has one, and this form vectorises there too).
//
// Split x into a high half h and a low half l (32 bits each), x = h * 2^32 + l, h signed for
// int64. Both halves are placed in the fraction of a float64 by bit operations alone:
//   L = 2^52 + l                       (fraction bits 0..31 under the exponent of 2^52)
//   H = 2^84 + (h + b) * 2^32          (fraction bits 0..31 under the exponent of 2^84)
// where b = 2^31 for int64 (h + b, in 0 .. 2^32 - 1, is h's bit pattern with the top bit
// flipped) and b = 0 for uint64. Both are exact float64 values (at most 53 significant bits).
// With K = 2^84 + b * 2^32 + 2^52 (three bits within 33 places: exact), H - K = h * 2^32 - 2^52
// = 2^32 * (h - 2^20), a multiple of 2^32 whose quotient has magnitude below 2^32: it has at
// most 32 significant bits, so the subtraction is exact. Then (H - K) + L = h * 2^32 + l = x
// exactly before rounding, so the one rounding of that addition gives the float64 nearest to x,
// ties to even, the same as the hardware conversion. x = 0 gives -2^52 + 2^52 = +0.
template <IntElement S>
  requires(sizeof(S) == 8)
constexpr float64 int64_to_nearest_float64(S x) {
  constexpr bool is_signed = std::is_signed_v<S>;
  constexpr std::uint64_t kLowExponent = 0x4330000000000000ull;   // 2^52
  constexpr std::uint64_t kHighExponent = 0x4530000000000000ull;  // 2^84
  constexpr std::uint64_t kBias = is_signed ? 0x80000000ull : 0;   // b, at the place of h
  constexpr float64 kOffset = 0x1p84 + (is_signed ? 0x1p63 : 0.0) + 0x1p52;  // K
  const auto bits = static_cast<std::uint64_t>(x);
  const float64 low = std::bit_cast<float64>(kLowExponent | (bits & 0xFFFFFFFFull));
  const float64 high = std::bit_cast<float64>(kHighExponent | ((bits >> 32) ^ kBias));
  return (high - kOffset) + low;
}

// The widening of one element: the hardware conversion where it is exact, and the same result
// for 64-bit integers by the split above.
template <IntElement S, FloatElement T>
constexpr T widen_value(S x) {
  if constexpr (sizeof(S) == 8) {
    static_assert(std::is_same_v<T, float64>);
    return int64_to_nearest_float64(x);
  } else {
    static_assert(sizeof(S) <= (std::is_same_v<T, float64> ? 4u : 2u), "not a widening pair");
    return static_cast<T>(x);
  }
}

// The portable straight loop over elements [start, n): no branch per element, so the compiler
// vectorises it (VSX on ppc64le).
template <IntElement S, FloatElement T>
void widen_int_to_float_portable(const S* input, T* output, std::size_t start, std::size_t n) {
  for (std::size_t i = start; i < n; ++i) output[i] = widen_value<S, T>(input[i]);
}

// Converts the common prefix of the two slices.
template <IntElement S, FloatElement T>
void widen_int_to_float(std::span<const S> input, std::span<T> output) {
  const std::size_t n = std::min(input.size(), output.size());
  const std::size_t head = simd::line_head(output.data(), n);
  widen_int_to_float_portable<S, T>(input.data(), output.data(), 0, head);
  const std::size_t start =
      head + simd::widen_prefix_form<S, T>(simd::tofloat_forms())(input.data() + head, output.data() + head, n - head);
  widen_int_to_float_portable<S, T>(input.data(), output.data(), start, n);
}

}  // namespace vextrel
