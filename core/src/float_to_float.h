// Float-to-float kernel: float16 to float16/32/64, float32 to float16/64, float64 to float16/32,
// with the NaN rule, rounding by mode and the overflow rule of the narrowing pairs.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "bounds.h"
#include "element_types.h"
#include "float16_bulk.h"
#include "int_to_float.h"
#include "scalar_map.h"
#include "settings.h"
#include "simd/tofloat_fast_paths.h"

namespace vextrel {
namespace float_encoding {

// The NaN of T written for a NaN element of S, built from the element's bits (a hardware
// conversion may quiet a signalling NaN on one machine and not on another). The sign is kept
// and the payload's leading bits are aligned, so they are extended with zeros or cut at the
// low end. float16 to float16 keeps the bits; float32 to float64 keeps the quiet bit as it was
// (a signalling NaN stays signalling); every other pair sets the quiet bit.
template <FloatElement S, FloatElement T>
constexpr FloatBits<T> nan_bits(FloatBits<S> bits) {
  using LS = FloatLayout<S>;
  using LT = FloatLayout<T>;
  if constexpr (std::is_same_v<S, T>) {
    return bits;
  } else {
    const FloatBits<T> sign = (bits & LS::sign) != 0 ? LT::sign : FloatBits<T>{0};
    const FloatBits<S> payload = bits & static_cast<FloatBits<S>>((FloatBits<S>{1} << LS::fraction_bits) - 1);
    FloatBits<T> aligned;
    if constexpr (LT::fraction_bits >= LS::fraction_bits) {
      aligned = static_cast<FloatBits<T>>(static_cast<FloatBits<T>>(payload) << (LT::fraction_bits - LS::fraction_bits));
    } else {
      aligned = static_cast<FloatBits<T>>(payload >> (LS::fraction_bits - LT::fraction_bits));
    }
    constexpr bool keeps_quiet_bit = std::is_same_v<S, float32> && std::is_same_v<T, float64>;
    const FloatBits<T> quiet = keeps_quiet_bit ? FloatBits<T>{0} : LT::quiet;
    return static_cast<FloatBits<T>>(sign | LT::infinity | quiet | aligned);
  }
}

// float64 to float32 for the straight loop: to nearest even, overflowing to infinity, a NaN
// built from its bits. Every choice is made on the encoding, so the loop has no branch and the
// compiler can vectorise it; the hardware conversion only ever sees a finite value within
// float32's range (those between the largest float32 and the overflow tie round to the
// largest anyway).
inline std::uint32_t narrow_lane(std::uint64_t bits) {
  constexpr std::uint64_t kSign = 0x8000000000000000ull;
  constexpr std::uint64_t kInfinity = 0x7FF0000000000000ull;
  constexpr std::uint64_t kTie = 0x47EFFFFFF0000000ull;  // halfway between the largest float32 and 2^128
  constexpr std::uint64_t kMax = 0x47EFFFFFE0000000ull;  // the largest float32
  const std::uint64_t magnitude = bits & ~kSign;
  const auto sign = static_cast<std::uint32_t>((bits & kSign) >> 32);
  const std::uint64_t in_range = magnitude > kMax ? ((bits & kSign) | kMax) : bits;
  const std::uint32_t narrowed = std::bit_cast<std::uint32_t>(static_cast<float32>(std::bit_cast<float64>(in_range)));
  const std::uint32_t overflowed = sign | 0x7F800000u;
  const std::uint32_t result = magnitude >= kTie ? overflowed : narrowed;
  return magnitude > kInfinity ? nan_bits<float64, float32>(bits) : result;
}

}  // namespace float_encoding

// The seven float-to-float kernel pairs (float32 to float32 and float64 to float64 are copied
// by their drivers). Only the three narrowing pairs round, and only they can fail: a finite
// element whose result is infinite is OutOfRange unless the mode is Clamp, under which the
// rounded result, an infinity included, is stored. Wrap errs exactly like no mode.
template <FloatElement S, FloatElement T>
  requires(!std::is_same_v<S, T> || std::is_same_v<S, float16>)
CastResult convert_slice_float_to_float(std::span<const S> input, std::span<T> output,
                                        const CastConfig<S, T>& config) {
  using namespace float_encoding;
  constexpr bool narrowing = sizeof(T) < sizeof(S);
  const std::size_t n = std::min(input.size(), output.size());
  const RoundingMode mode = config.rounding;
  const bool clamp = config.out_of_range == OptionalOutOfRangeMode::Clamp;

  // With an empty map, the CPU's whole-block form converts a leading run of the slice (all
  // of it but the tail, unless a block would overflow under the error rule); the loops below
  // carry on from there.
  std::size_t start = 0;
  if constexpr (!std::is_same_v<S, T>) {
    if (config.scalar_map.empty()) {
      start = simd::tofloat_prefix_form<S, T>(simd::tofloat_forms())(input.data(), output.data(), n, mode,
                                                                    narrowing && !clamp);
    }
  }

  if (config.scalar_map.empty() && (!narrowing || (clamp && mode == RoundingMode::NearestEven))) {
    // Exact pairs in every mode, and narrowing under Clamp to nearest even: no lookup, no
    // adjustment, no error. A NaN lane takes the NaN built from its bits, and is never handed
    // to the hardware conversion (which would quiet it, or not, depending on the machine).
    if constexpr (std::is_same_v<S, T>) {
      // float16 to float16 keeps every bit, NaNs included: one block copy (a move, should
      // the caller hand over the very same memory).
      if (n != 0) std::memmove(static_cast<void*>(output.data()), input.data(), n * sizeof(T));  // empty spans may hold null
      return CastResult::success();
    }
    if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float32>) {
      for (std::size_t i = start; i < n; ++i) store_bits(output, i, narrow_lane(load_bits(input, i)));
      return CastResult::success();
    }
    for (std::size_t i = start; i < n; ++i) {
      const FloatBits<S> bits = load_bits(input, i);
      const bool nan = bits_are_nan<S>(bits);
      FloatBits<T> converted;
      if constexpr (std::is_same_v<T, float16>) {
        // to float32 first (float64 rounds there once), then the branch-free float16 rounding
        std::uint32_t single;
        if constexpr (std::is_same_v<S, float64>) {
          single = narrow_lane(bits);
        } else {
          single = bits;
        }
        converted = f32_bits_to_f16_bits(single);
      } else {
        const S number = float_from_bits<S>(nan ? FloatBits<S>{0} : bits);
        converted = float_bits(to_nearest_float<T>(number));
      }
      store_bits(output, i, nan ? nan_bits<S, T>(bits) : converted);
    }
    return CastResult::success();
  }

  for (std::size_t i = start; i < n; ++i) {
    const FloatBits<S> bits = load_bits(input, i);
    const S x = float_from_bits<S>(bits);
    if (!config.scalar_map.empty()) {
      if (const T* target = lookup_scalar_map(config.scalar_map, x)) {
        store_element(output, i, *target);  // bit for bit, a NaN target included
        continue;
      }
    }
    // NaN before any rounding: no adjustment, no error, whatever the modes.
    if (bits_are_nan<S>(bits)) {
      store_bits(output, i, nan_bits<S, T>(bits));
      continue;
    }
    // float64 to float16 rounds twice, through float32, each time to nearest even.
    T f = to_nearest_float<T>(x);
    if constexpr (narrowing) {
      if (mode != RoundingMode::NearestEven) f = adjust_to_mode(f, to_f64(x), mode);
      if (!clamp && bits_are_finite<S>(bits) && !bits_are_finite<T>(float_bits(f))) {
        return CastError::out_of_range(to_f64(x), PairBounds<S, T>::min_f64, PairBounds<S, T>::max_f64);
      }
    }
    output[i] = f;
  }
  return CastResult::success();
}

}  // namespace vextrel
