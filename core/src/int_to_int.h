// Integer-to-integer kernel: clamp, wrap or range-checked conversion, scalar map first.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "bounds.h"
#include "element_types.h"
#include "scalar_map.h"
#include "settings.h"
#include "simd/i2i_forms.h"

namespace vextrel {

// The integer pairs that need a kernel: some value of S is not a value of T. The other pairs
// (a type with itself, and every widening that keeps all values) are converted by the drivers.
template <class S, class T>
concept IntKernelPair =
    IntElement<S> && IntElement<T> &&
    (std::cmp_less(std::numeric_limits<S>::lowest(), std::numeric_limits<T>::lowest()) ||
     std::cmp_greater(std::numeric_limits<S>::max(), std::numeric_limits<T>::max()));

namespace int_to_int_detail {

template <class List>
struct KernelPairCount;
template <class... Ss>
struct KernelPairCount<TypeList<Ss...>> {
  template <class S, class... Ts>
  static constexpr std::size_t row(TypeList<Ts...>) {
    return (std::size_t{0} + ... + (IntKernelPair<S, Ts> ? 1u : 0u));
  }
  static constexpr std::size_t value = (std::size_t{0} + ... + row<Ss>(IntTypes{}));
};
static_assert(KernelPairCount<IntTypes>::value == 38);

// Elements checked per step by the range-checked whole-slice form: large enough for the
// vector loops to pay off, small enough that a failing block is cheap to redo element by element.
inline constexpr std::size_t kCheckBlock = 256;

template <IntElement S, IntElement T>
struct IntPair {
  using Bounds = PairBounds<S, T>;
  // Which side of S's range lies outside T's; a side that cannot be exceeded is not tested,
  // so no comparison is always true or always false.
  static constexpr bool below_possible = std::cmp_less(std::numeric_limits<S>::lowest(), Bounds::min);
  static constexpr bool above_possible = std::cmp_greater(std::numeric_limits<S>::max(), Bounds::max);

  static constexpr bool in_range(S x) {
    bool ok = true;
    if constexpr (below_possible) ok &= x >= Bounds::min;
    if constexpr (above_possible) ok &= x <= Bounds::max;
    return ok;
  }

  // The range [min, max] always holds 2^range_bits values and starts at 0 or at -2^(range_bits-1),
  // so x is in range exactly when (x - min), taken as unsigned, has no bit from range_bits up.
  // Subtraction and a logical shift vectorise at every lane width (a 64-bit signed compare
  // does not on baseline x86-64), so the block scan ORs these together.
  using Unsigned = std::make_unsigned_t<S>;
  static constexpr int range_bits = std::bit_width(static_cast<std::uint64_t>(
      static_cast<std::uint64_t>(Bounds::max) - static_cast<std::uint64_t>(Bounds::min)));
  static_assert(static_cast<std::uint64_t>(Bounds::max) - static_cast<std::uint64_t>(Bounds::min) ==
                (std::uint64_t{1} << range_bits) - 1);
  static constexpr Unsigned outside_bits(S x) {
    const auto offset = static_cast<Unsigned>(static_cast<Unsigned>(x) - static_cast<Unsigned>(Bounds::min));
    return static_cast<Unsigned>(offset >> range_bits);
  }

  // The bounds are T values, so the clamped value converts exactly.
  static constexpr T clamp(S x) {
    if constexpr (sizeof(S) == 8) {
      return clamp_by_mask(x);
    } else {
      S y = x;
      if constexpr (below_possible) y = std::max(y, Bounds::min);
      if constexpr (above_possible) y = std::min(y, Bounds::max);
      return static_cast<T>(y);
    }
  }

  // Baseline x86-64 has no 64-bit vector compare, minimum or maximum, so a min/max clamp of
  // 64-bit elements stays scalar (and branchy). This form selects with masks built from
  // subtraction and logical shifts only, which vectorise at every lane width: x when in range,
  // else the bound on x's side (below the range means negative, as the lower bound is 0 or less).
  static constexpr T clamp_by_mask(S x) {
    static_assert(Bounds::min <= 0 && Bounds::max > 0);
    constexpr int top = type_bits<S> - 1;
    const auto u = static_cast<Unsigned>(x);
    const Unsigned t = outside_bits(x);
    const auto outside = static_cast<Unsigned>(Unsigned{0} - ((t | (Unsigned{0} - t)) >> top));  // all ones or 0
    auto bound = static_cast<Unsigned>(Bounds::max);
    if constexpr (below_possible) {
      const auto negative = static_cast<Unsigned>(Unsigned{0} - (u >> top));
      bound ^= (bound ^ static_cast<Unsigned>(Bounds::min)) & negative;
    }
    return static_cast<T>((u & ~outside) | (bound & outside));
  }

  // Integer conversion is modular: truncation to T's width when T is narrower,
  // reinterpretation at equal widths, sign extension when T is wider.
  static constexpr T wrap(S x) { return static_cast<T>(x); }

  static constexpr CastError out_of_range(S x) {
    return CastError::out_of_range(static_cast<float64>(x), Bounds::min_f64, Bounds::max_f64);
  }
};

// Element-by-element definition: map lookup, then the mode.
template <IntElement S, IntElement T>
CastResult convert_with_map(const S* in, T* out, std::size_t n, const CastConfig<S, T>& config) {
  using P = IntPair<S, T>;
  for (std::size_t i = 0; i < n; ++i) {
    const S x = in[i];
    if (const T* mapped = lookup_scalar_map(config.scalar_map, x)) {
      out[i] = *mapped;
      continue;
    }
    switch (config.out_of_range) {
      case OptionalOutOfRangeMode::Clamp:
        out[i] = P::clamp(x);
        break;
      case OptionalOutOfRangeMode::Wrap:
        out[i] = P::wrap(x);
        break;
      default:
        if (!P::in_range(x)) return P::out_of_range(x);
        out[i] = static_cast<T>(x);
        break;
    }
  }
  return CastResult::success();
}

// Empty-map whole-slice forms. Each gives the element loop's outputs exactly.
template <IntElement S, IntElement T>
void clamp_all(const S* in, T* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = IntPair<S, T>::clamp(in[i]);
}

template <IntElement S, IntElement T>
void wrap_all(const S* in, T* out, std::size_t n) {
  if constexpr (sizeof(S) == sizeof(T)) {
    // Same bits, other type: one block copy (memmove, as the driver may pass one buffer twice).
    if (n != 0) std::memmove(out, in, n * sizeof(T));
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = IntPair<S, T>::wrap(in[i]);
  }
}

// Range-checked form: each block is scanned for an out-of-range element without an early exit
// (a vectorisable reduction), then converted straight when clean. The block that holds a
// failure is redone element by element, so the outputs before the failure are written and the
// failing and later ones are left as they were.
template <IntElement S, IntElement T>
CastResult checked_all(const S* in, T* out, std::size_t n) {
  using P = IntPair<S, T>;
  for (std::size_t start = 0; start < n; start += kCheckBlock) {
    const std::size_t len = std::min(kCheckBlock, n - start);
    const S* block_in = in + start;
    T* block_out = out + start;
    typename P::Unsigned outside = 0;
    for (std::size_t i = 0; i < len; ++i) outside |= P::outside_bits(block_in[i]);
    if (outside == 0) {
      for (std::size_t i = 0; i < len; ++i) block_out[i] = static_cast<T>(block_in[i]);
      continue;
    }
    for (std::size_t i = 0; i < len; ++i) {
      const S x = block_in[i];
      if (!P::in_range(x)) return P::out_of_range(x);
      block_out[i] = static_cast<T>(x);
    }
  }
  return CastResult::success();
}

}  // namespace int_to_int_detail

// Converts the first min(input.size(), output.size()) elements in index order. A scalar-map
// entry decides first; otherwise Clamp saturates to the pair's bounds, Wrap keeps the value
// modulo 2^(bits of T), and no mode stops at the first out-of-range element with OutOfRange,
// leaving that output and every later one untouched. Any mode byte other than Clamp or Wrap is
// treated as no mode, the strict reading.
template <IntElement S, IntElement T>
  requires IntKernelPair<S, T>
CastResult convert_slice_int_to_int(std::span<const S> input, std::span<T> output, const CastConfig<S, T>& config) {
  namespace d = int_to_int_detail;
  const std::size_t n = std::min(input.size(), output.size());
  const S* in = input.data();
  T* out = output.data();
  if (!config.scalar_map.empty()) return d::convert_with_map(in, out, n, config);
  // The portable loops below vectorise with baseline instructions only: x86-64's SSE2 lacks most
  // minimum and maximum widths, 64-bit compares and narrowing, so the accelerated form the CPU
  // has takes every mode it has an entry for.
  if (const simd::I2iForms* forms = simd::i2i_forms_selected()) {
    constexpr std::size_t row = index_of<S, IntTypes>;
    constexpr std::size_t column = index_of<T, IntTypes>;
    if (config.out_of_range == OptionalOutOfRangeMode::Clamp) {
      if (const simd::I2iFn clamp = forms->clamp[row][column]) {
        clamp(in, out, n);
        return CastResult::success();
      }
    } else if (config.out_of_range == OptionalOutOfRangeMode::Wrap) {
      if (const simd::I2iFn wrap = forms->wrap[row][column]) {
        wrap(in, out, n);
        return CastResult::success();
      }
    } else if (const simd::I2iFn checked = forms->checked[row][column]) {
      const std::size_t done = checked(in, out, n);
      if (done == n) return CastResult::success();
      return d::IntPair<S, T>::out_of_range(in[done]);
    }
  }
  switch (config.out_of_range) {
    case OptionalOutOfRangeMode::Clamp:
      d::clamp_all(in, out, n);
      return CastResult::success();
    case OptionalOutOfRangeMode::Wrap:
      d::wrap_all(in, out, n);
      return CastResult::success();
    default:
      return d::checked_all(in, out, n);
  }
}

}  // namespace vextrel
