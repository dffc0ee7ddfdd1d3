// Float-to-integer kernel: float16, float32 and float64 into the eight integer types, with
// rounding by mode, the NaN rule, and Clamp, Wrap or an error for values out of range.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>

#include "bounds.h"
#include "element_types.h"
#include "rounding.h"
#include "scalar_map.h"
#include "settings.h"
#include "simd/clamp_fast_paths.h"
#include "simd/f2i_forms.h"

namespace vextrel {
namespace float_to_int_detail {

// The type a source value is compared and converted in: float16 widens exactly to float32.
template <FloatElement S>
using Wide = std::conditional_t<std::is_same_v<S, float16>, float32, S>;

template <FloatElement S>
constexpr Wide<S> widen(S x) {
  if constexpr (std::is_same_v<S, float16>) {
    return x.to_f32();
  } else {
    return x;
  }
}

// 2^bits as a float64 (exact for every width up to 64).
constexpr float64 power_of_two(int bits) {
  float64 p = 1.0;
  for (int i = 0; i < bits; ++i) p *= 2.0;
  return p;
}

// The per-pair constants, all derived from the type lists: the bounds of the range test (T's
// extremes rounded into S, possibly up to the next power of two or to infinity), the Wrap
// modulus 2^bits in S, and the exact limits of the final conversion.
template <FloatElement S, IntElement T>
struct PairConstants {
  static constexpr S min = PairBounds<S, T>::min;
  static constexpr S max = PairBounds<S, T>::max;
  static constexpr float64 min_f64 = PairBounds<S, T>::min_f64;
  static constexpr float64 max_f64 = PairBounds<S, T>::max_f64;
  static constexpr Wide<S> min_wide = widen(min);
  static constexpr Wide<S> max_wide = widen(max);
  static constexpr S modulus = to_nearest_float<S>(power_of_two(type_bits<T>));
  // T's smallest value and one past its largest, both powers of two or zero, hence exact in
  // Wide<S> (float32 holds 2^64).
  static constexpr Wide<S> low = static_cast<Wide<S>>(std::numeric_limits<T>::lowest());
  static constexpr Wide<S> high_exclusive =
      static_cast<Wide<S>>(power_of_two(type_bits<T> - (std::is_signed_v<T> ? 1 : 0)));
};

// The saturating conversion from S (given widened) to T: truncation toward zero, values below
// T's range give its minimum, values above its maximum, NaN gives 0. The bounds are tested
// first, so only values whose truncation fits T reach the conversion (anything else is
// undefined behaviour).
template <FloatElement S, IntElement T>
constexpr T saturate_wide(Wide<S> v) {
  using C = PairConstants<S, T>;
  if (v >= C::high_exclusive) return std::numeric_limits<T>::max();
  if (v > C::low) return static_cast<T>(v);
  if (v <= C::low) return std::numeric_limits<T>::lowest();
  return T{0};  // NaN
}

// The Wrap reduction of a finite rounded value r outside [min, max], given widened.
template <FloatElement S, IntElement T>
T wrap_out_of_range(Wide<S> r) {
  using C = PairConstants<S, T>;
  if constexpr (std::is_same_v<S, float16>) {
    // Reduced exactly: in float16 the modulus of 16-bit and wider targets is infinite and
    // r - min can round at binade boundaries, so float16 arithmetic would lose the residue.
    // Every finite float16 is an integer of at most 65504 in magnitude once rounded, and the
    // conversion of an int64 to T is taken modulo 2^bits, which is the residue sought.
    return static_cast<T>(static_cast<int64>(r));
  } else {
    // Each step rounds in S, as defined for float32 and float64 sources: where r - min or the
    // remainder plus the modulus needs more digits than S has, the result differs from the
    // exact residue (float32 4294967296 to int8 gives -128).
    const S reduced = CastFloat<S>::rem_euclid(r - C::min, C::modulus) + C::min;
    return saturate_wide<S, T>(reduced);
  }
}

// A float16 is rounded in float32 and kept there: the float32 result is integral and exact in
// float16, so narrowing it back and widening it again would change nothing.
template <FloatElement S, RoundingMode::Value rounding>
Wide<S> round_widened(S x) {
  return CastFloat<Wide<S>>::template round<rounding>(widen(x));
}

// One unmapped element under compile-time modes. Returns false with the error set when the
// element cannot be converted.
template <FloatElement S, IntElement T, RoundingMode::Value rounding, OptionalOutOfRangeMode out_of_range>
inline bool convert_element(S x, T& result, CastError& error) {
  using C = PairConstants<S, T>;
  // NaN is tested before rounding: it has no integer counterpart in any mode, Clamp included.
  if (is_nan_value(x)) {
    error = CastError::non_finite(to_f64(x));
    return false;
  }
  const Wide<S> r = round_widened<S, rounding>(x);
  if constexpr (out_of_range == OptionalOutOfRangeMode::Clamp) {
    // The bounds saturate to T's extremes, so clamping to them first changes nothing.
    result = saturate_wide<S, T>(r);
  } else if constexpr (out_of_range == OptionalOutOfRangeMode::NoMode) {
    // The test is against the bounds in S: a rounded-up maximum (float32 2^31 for int32)
    // passes and saturates.
    if (r < C::min_wide || r > C::max_wide) {
      error = CastError::out_of_range(static_cast<float64>(r), C::min_f64, C::max_f64);
      return false;
    }
    result = saturate_wide<S, T>(r);
  } else {
    if (r == std::numeric_limits<Wide<S>>::infinity() || r == -std::numeric_limits<Wide<S>>::infinity()) {
      error = CastError::non_finite(static_cast<float64>(r));
      return false;
    }
    result = (C::min_wide <= r && r <= C::max_wide) ? saturate_wide<S, T>(r) : wrap_out_of_range<S, T>(r);
  }
  return true;
}

// The element loop with the scalar map consulted for every element.
template <FloatElement S, IntElement T, RoundingMode::Value rounding, OptionalOutOfRangeMode out_of_range>
CastResult mapped_loop(std::span<const S> input, std::span<T> output, const ScalarMapView<S, T>& map) {
  const std::size_t n = std::min(input.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) {
    const S x = input[i];
    if (const T* target = lookup_scalar_map<S, T>(map, x)) {
      output[i] = *target;
      continue;
    }
    CastError error;
    if (!convert_element<S, T, rounding, out_of_range>(x, output[i], error)) return error;
  }
  return CastResult::success();
}

// The element loop for an empty map.
template <FloatElement S, IntElement T, RoundingMode::Value rounding, OptionalOutOfRangeMode out_of_range>
CastResult plain_loop(std::span<const S> input, std::span<T> output) {
  const std::size_t n = std::min(input.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) {
    CastError error;
    if (!convert_element<S, T, rounding, out_of_range>(input[i], output[i], error)) return error;
  }
  return CastResult::success();
}

template <FloatElement S, IntElement T, RoundingMode::Value rounding, OptionalOutOfRangeMode out_of_range>
CastResult element_loop_with(std::span<const S> input, std::span<T> output, const ScalarMapView<S, T>& map) {
  if (map.empty()) return plain_loop<S, T, rounding, out_of_range>(input, output);
  return mapped_loop<S, T, rounding, out_of_range>(input, output, map);
}

template <FloatElement S, IntElement T, RoundingMode::Value rounding>
CastResult element_loop_by_range(std::span<const S> input, std::span<T> output, const CastConfig<S, T>& config) {
  switch (config.out_of_range) {
    case OptionalOutOfRangeMode::Clamp:
      return element_loop_with<S, T, rounding, OptionalOutOfRangeMode::Clamp>(input, output, config.scalar_map);
    case OptionalOutOfRangeMode::Wrap:
      return element_loop_with<S, T, rounding, OptionalOutOfRangeMode::Wrap>(input, output, config.scalar_map);
    case OptionalOutOfRangeMode::NoMode:
      break;
  }
  return element_loop_with<S, T, rounding, OptionalOutOfRangeMode::NoMode>(input, output, config.scalar_map);
}

// The kernel's own element loop, without the fast paths: the settings are turned into
// compile-time constants once per call.
template <FloatElement S, IntElement T>
CastResult element_loop(std::span<const S> input, std::span<T> output, const CastConfig<S, T>& config) {
  switch (config.rounding.value) {
    case RoundingMode::NearestEven:
      return element_loop_by_range<S, T, RoundingMode::NearestEven>(input, output, config);
    case RoundingMode::TowardsZero:
      return element_loop_by_range<S, T, RoundingMode::TowardsZero>(input, output, config);
    case RoundingMode::TowardsPositive:
      return element_loop_by_range<S, T, RoundingMode::TowardsPositive>(input, output, config);
    case RoundingMode::TowardsNegative:
      return element_loop_by_range<S, T, RoundingMode::TowardsNegative>(input, output, config);
    case RoundingMode::NearestAway:
      break;
  }
  return element_loop_by_range<S, T, RoundingMode::NearestAway>(input, output, config);
}

// The conversion with an empty map, block by block: the form converts every block whose
// elements all convert without an error, and the element loop takes the first block that holds
// one, stopping at its first failing element, before the form resumes after it.
template <FloatElement S, IntElement T>
CastResult blockwise(std::span<const S> input, std::span<T> output, const CastConfig<S, T>& config,
                     const simd::F2iForms& forms) {
  const std::size_t n = std::min(input.size(), output.size());
  const simd::F2iPrefixFn form = simd::f2i_slot<S, T>(forms, config.rounding, config.out_of_range);
  std::size_t done = 0;
  while (true) {
    done += form(input.data() + done, output.data() + done, n - done);
    if (done >= n) return CastResult::success();
    const std::size_t len = std::min(n - done, simd::kF2iBlock);
    const CastResult block = element_loop<S, T>(input.subspan(done, len), output.subspan(done, len), config);
    if (!block.ok()) return block;
    done += len;
  }
}

template <FloatElement S, IntElement T>
inline constexpr bool has_clamp_fast_path = (std::is_same_v<S, float32> && std::is_same_v<T, uint8>) ||
                                            (std::is_same_v<S, float64> && std::is_same_v<T, uint8>) ||
                                            (std::is_same_v<S, float64> && std::is_same_v<T, int32>);

template <FloatElement S, IntElement T>
simd::FastPathResult clamp_fast_path(std::span<const S> input, std::span<T> output, RoundingMode rounding) {
  if constexpr (std::is_same_v<S, float32> && std::is_same_v<T, uint8>) {
    return simd::try_f32_to_u8_clamp(input, output, rounding);
  } else if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, uint8>) {
    return simd::try_f64_to_u8_clamp(input, output, rounding);
  } else {
    static_assert(std::is_same_v<S, float64> && std::is_same_v<T, int32>);
    return simd::try_f64_to_i32_clamp(input, output, rounding);
  }
}

}  // namespace float_to_int_detail

// Converts the first min(input.size(), output.size()) elements; at the first error the earlier
// outputs are written and the failing and later ones untouched. The spans must be aligned.
template <FloatElement S, IntElement T>
CastResult convert_slice_float_to_int(std::span<const S> input, std::span<T> output, const CastConfig<S, T>& config) {
  namespace detail = float_to_int_detail;
  if constexpr (detail::has_clamp_fast_path<S, T>) {
    if (config.scalar_map.empty() && config.out_of_range == OptionalOutOfRangeMode::Clamp &&
        config.rounding != RoundingMode::NearestAway) {
      const simd::FastPathResult fast = detail::clamp_fast_path<S, T>(input, output, config.rounding);
      if (fast.is_error()) return fast.error();
      if (fast.is_handled()) return CastResult::success();
    }
  }
  if (config.scalar_map.empty()) return detail::blockwise<S, T>(input, output, config, simd::f2i_forms_selected());
  return detail::element_loop<S, T>(input, output, config);
}

}  // namespace vextrel
