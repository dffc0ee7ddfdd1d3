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

// The result bits of one element of a narrowing pair in mode M, for the straight loops: the
// element loop's result (its NaN rule, its two roundings from float64 to float16, its step in
// the other modes against the element itself), computed with selects only so that the loop
// vectorises. Overflow is not judged here.
template <FloatElement S, FloatElement T, RoundingMode::Value M>
  requires(sizeof(T) < sizeof(S))
constexpr float_encoding::FloatBits<T> narrow_straight_lane(float_encoding::FloatBits<S> bits) {
  using namespace float_encoding;
  // to nearest even; both branch-free forms give a NaN element the NaN rule's result
  FloatBits<T> nearest;
  if constexpr (std::is_same_v<T, float32>) {
    nearest = narrow_lane(bits);
  } else if constexpr (std::is_same_v<S, float64>) {
    nearest = f32_bits_to_f16_bits(narrow_lane(bits));
  } else {
    nearest = f32_bits_to_f16_bits(bits);
  }
  if constexpr (M == RoundingMode::NearestEven) {
    return nearest;
  } else {
    // the rounded result has the element's sign, a zero included, so the step applies; a NaN
    // keeps the NaN rule's result (its reference is replaced by zero, never read)
    const bool nan = bits_are_nan<S>(bits);
    const float64 reference = to_f64(float_from_bits<S>(nan ? FloatBits<S>{0} : bits));
    const FloatBits<T> adjusted = adjust_rounded_bits<M, T>(nearest, reference);
    return nan ? nearest : adjusted;
  }
}

// Elements per block of the straight narrowing loop under the error rule: converted into a
// buffer, and stored only when none of them overflows.
inline constexpr std::size_t kNarrowingBlock = 256;

// The exact pairs' straight loop over elements [start, n) with an empty map: a NaN takes the
// NaN built from its bits and is never handed to the hardware conversion (which would quiet it,
// or not, depending on the machine).
template <FloatElement S, FloatElement T>
  requires(sizeof(S) < sizeof(T))
void convert_exact_straight(std::span<const S> input, std::span<T> output, std::size_t start, std::size_t n) {
  using namespace float_encoding;
  for (std::size_t i = start; i < n; ++i) {
    const FloatBits<S> bits = load_bits(input, i);
    const bool nan = bits_are_nan<S>(bits);
    const S number = float_from_bits<S>(nan ? FloatBits<S>{0} : bits);
    const FloatBits<T> converted = float_bits(to_nearest_float<T>(number));
    store_bits(output, i, nan ? nan_bits<S, T>(bits) : converted);
  }
}

// The straight loop of a narrowing pair with an empty map over elements [start, n), mode M.
// Under Clamp every result is stored. Otherwise each block is converted into a buffer while
// its overflows (a finite element, an infinite result) are counted, and stored only when it
// has none; the index of the first block that has one is returned (n when none has), and that
// block and the rest are left untouched for the element loop, which reports the error.
template <FloatElement S, FloatElement T, RoundingMode::Value M>
std::size_t convert_narrowing_straight_in(const S* input, T* output, std::size_t start, std::size_t n, bool clamp) {
  using namespace float_encoding;
  const auto bits_at = [input](std::size_t i) {
    FloatBits<S> bits;
    std::memcpy(&bits, input + i, sizeof(S));
    return bits;
  };
  if (clamp) {
    for (std::size_t i = start; i < n; ++i) {
      const FloatBits<T> result = narrow_straight_lane<S, T, M>(bits_at(i));
      std::memcpy(static_cast<void*>(output + i), &result, sizeof(T));
    }
    return n;
  }
  FloatBits<T> buffer[kNarrowingBlock];
  for (std::size_t begin = start; begin < n; begin += kNarrowingBlock) {
    const std::size_t count = std::min(kNarrowingBlock, n - begin);
    unsigned overflows = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const FloatBits<S> bits = bits_at(begin + k);
      const FloatBits<T> result = narrow_straight_lane<S, T, M>(bits);
      overflows |= bits_are_finite<S>(bits) && (result & FloatLayout<T>::magnitude) == FloatLayout<T>::infinity ? 1u : 0u;
      buffer[k] = result;
    }
    if (overflows != 0) return begin;
    std::memcpy(static_cast<void*>(output + begin), buffer, count * sizeof(T));
  }
  return n;
}

template <FloatElement S, FloatElement T>
std::size_t convert_narrowing_straight(const S* input, T* output, std::size_t start, std::size_t n, RoundingMode mode,
                                       bool clamp) {
  switch (mode.value) {
    case RoundingMode::NearestEven:
      return convert_narrowing_straight_in<S, T, RoundingMode::NearestEven>(input, output, start, n, clamp);
    case RoundingMode::TowardsZero:
      return convert_narrowing_straight_in<S, T, RoundingMode::TowardsZero>(input, output, start, n, clamp);
    case RoundingMode::TowardsPositive:
      return convert_narrowing_straight_in<S, T, RoundingMode::TowardsPositive>(input, output, start, n, clamp);
    case RoundingMode::TowardsNegative:
      return convert_narrowing_straight_in<S, T, RoundingMode::TowardsNegative>(input, output, start, n, clamp);
    case RoundingMode::NearestAway:
      return convert_narrowing_straight_in<S, T, RoundingMode::NearestAway>(input, output, start, n, clamp);
  }
  return start;
}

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
      // A widening's form starts at the output's first 64-byte boundary; the exact loop converts
      // the elements before it.
      std::size_t head = 0;
      if constexpr (!narrowing) {
        head = simd::line_head(output.data(), n);
        convert_exact_straight<S, T>(input, output, 0, head);
      }
      start = head + simd::tofloat_prefix_form<S, T>(simd::tofloat_forms())(input.data() + head, output.data() + head,
                                                                           n - head, mode, narrowing && !clamp);
    }
  }

  if constexpr (narrowing) {
    if (config.scalar_map.empty()) {
      // Straight loops in every mode; under the error rule they stop before the block that
      // holds the first overflow, and the element loop below goes on from there.
      start = convert_narrowing_straight<S, T>(input.data(), output.data(), start, n, mode, clamp);
      if (start == n) return CastResult::success();
    }
  }

  if (config.scalar_map.empty() && !narrowing) {
    // Exact pairs in every mode: no lookup, no adjustment, no error.
    if constexpr (std::is_same_v<S, T>) {
      // float16 to float16 keeps every bit, NaNs included: one block copy (a move, should
      // the caller hand over the very same memory).
      if (n != 0) std::memmove(static_cast<void*>(output.data()), input.data(), n * sizeof(T));  // empty spans may hold null
      return CastResult::success();
    } else if constexpr (!narrowing) {
      convert_exact_straight<S, T>(input, output, start, n);
      return CastResult::success();
    }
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
