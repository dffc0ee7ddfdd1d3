// Whole-slice integer-to-integer loops behind the I2iForms tables, written for the compiler to
// vectorise. Each translation unit that includes this header compiles its own copy for its
// instruction set: everything here has internal linkage and calls no standard-library function,
// so no out-of-line copy built for one instruction set can be picked by the linker for code that
// runs on another.
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "bounds.h"
#include "element_types.h"
#include "simd/i2i_forms.h"

namespace vextrel::simd {
namespace {

// The pair's bounds as S values, and the sides of S's range that lie outside T's.
template <class S, class T>
struct I2iRange {
  static constexpr S lo = PairBounds<S, T>::min;
  static constexpr S hi = PairBounds<S, T>::max;
  static constexpr bool below_possible = std::cmp_less(std::numeric_limits<S>::lowest(), lo);
  static constexpr bool above_possible = std::cmp_greater(std::numeric_limits<S>::max(), hi);
  static constexpr bool is_kernel_pair =
      std::cmp_less(std::numeric_limits<S>::lowest(), std::numeric_limits<T>::lowest()) ||
      std::cmp_greater(std::numeric_limits<S>::max(), std::numeric_limits<T>::max());

  // [lo, hi] holds 2^range_bits values and starts at 0 or at -2^(range_bits-1), so x is in range
  // exactly when (x - lo), taken as unsigned, has no bit from range_bits up. Subtraction and a
  // logical shift vectorise at every lane width, where a 64-bit unsigned compare may not.
  using Unsigned = std::make_unsigned_t<S>;
  static constexpr int range_bits = std::bit_width(static_cast<std::uint64_t>(
      static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)));
  static Unsigned outside_bits(S x) {
    const auto offset = static_cast<Unsigned>(static_cast<Unsigned>(x) - static_cast<Unsigned>(lo));
    if constexpr (range_bits >= type_bits<S>) {
      return 0;
    } else {
      return static_cast<Unsigned>(offset >> range_bits);
    }
  }
  static bool in_range(S x) {
    bool ok = true;
    if constexpr (below_possible) ok &= x >= lo;
    if constexpr (above_possible) ok &= x <= hi;
    return ok;
  }
  // The bounds are T values, so the clamped value converts exactly.
  static T clamp(S x) {
    S y = x;
    if constexpr (below_possible) y = y < lo ? lo : y;
    if constexpr (above_possible) y = y > hi ? hi : y;
    return static_cast<T>(y);
  }
};

// Elements before the first 64-byte boundary of `out` (at most n). The loops convert these on
// their own so that the vector stores after them never straddle two cache lines: NumPy's large
// arrays start 16 bytes past a page boundary, where every other 256-bit and every 512-bit store
// would be split, which costs up to twice the time of an aligned one.
template <class T>
std::size_t i2i_head(const T* out, std::size_t n) {
  const auto misalignment = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(out) % 64);
  const std::size_t head = misalignment == 0 ? 0 : (64 - misalignment) / sizeof(T);
  return head < n ? head : n;
}

// Input and output never overlap (a read-only and a writable slice of the caller), which the
// loops tell the compiler, so it needs no run-time overlap tests between vector steps.
template <class S, class T>
std::size_t i2i_clamp_loop(const void* input, void* output, std::size_t n) {
  const S* __restrict in = static_cast<const S*>(input);
  T* __restrict out = static_cast<T*>(output);
  const std::size_t head = i2i_head(out, n);
  for (std::size_t i = 0; i < head; ++i) out[i] = I2iRange<S, T>::clamp(in[i]);
  for (std::size_t i = head; i < n; ++i) out[i] = I2iRange<S, T>::clamp(in[i]);
  return n;
}

// Truncation to T's width, reinterpretation, or sign extension: the modular conversion, and the
// exact one of a widening pair.
template <class S, class T>
std::size_t i2i_convert_loop(const void* input, void* output, std::size_t n) {
  const S* __restrict in = static_cast<const S*>(input);
  T* __restrict out = static_cast<T*>(output);
  const std::size_t head = i2i_head(out, n);
  for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<T>(in[i]);
  for (std::size_t i = head; i < n; ++i) out[i] = static_cast<T>(in[i]);
  return n;
}

// Range-checked conversion of one block of `len` elements: the block is tested as a whole (an OR
// of the out-of-range bits, no early exit) and stored straight when clean, so nothing is written
// from a block that holds a failure; that block goes element by element, which stops at the first
// failing element with its output and every later one unwritten. Returns len, or the index of the
// failing element.
template <class S, class T>
std::size_t i2i_checked_block(const S* __restrict in, T* __restrict out, std::size_t len) {
  using R = I2iRange<S, T>;
  typename R::Unsigned outside = 0;
  for (std::size_t k = 0; k < len; ++k) outside |= R::outside_bits(in[k]);
  if (outside == 0) {
    for (std::size_t k = 0; k < len; ++k) out[k] = static_cast<T>(in[k]);
    return len;
  }
  for (std::size_t k = 0; k < len; ++k) {
    if (!R::in_range(in[k])) return k;
    out[k] = static_cast<T>(in[k]);
  }
  return len;  // not reached: some element is outside
}

// Elements per step of the range-checked loop: a few vectors of any lane width, a fixed count so
// the step is unrolled whole.
inline constexpr std::size_t kI2iCheckedChunk = 256;

// Range-checked: the head before the output's alignment, whole chunks, then the tail, each a
// checked block.
template <class S, class T>
std::size_t i2i_checked_loop(const void* input, void* output, std::size_t n) {
  const S* __restrict in = static_cast<const S*>(input);
  T* __restrict out = static_cast<T*>(output);
  const std::size_t head = i2i_head(out, n);
  if (const std::size_t done = i2i_checked_block(in, out, head); done != head) return done;
  std::size_t i = head;
  for (; n - i >= kI2iCheckedChunk; i += kI2iCheckedChunk) {
    if (const std::size_t done = i2i_checked_block(in + i, out + i, kI2iCheckedChunk); done != kI2iCheckedChunk) {
      return i + done;
    }
  }
  return i + i2i_checked_block(in + i, out + i, n - i);
}

// Table entries from the generic loops: clamp, wrap and range-checked for the pairs that need a
// kernel, widen for the widening pairs; null elsewhere.
template <class S, class T>
struct I2iGenericEntries {
  using R = I2iRange<S, T>;
  static constexpr bool widening = !R::is_kernel_pair && !std::is_same_v<S, T>;
  static constexpr I2iFn clamp() { return R::is_kernel_pair ? &i2i_clamp_loop<S, T> : nullptr; }
  // Same widths are a block copy in the kernel already.
  static constexpr I2iFn wrap() {
    return R::is_kernel_pair && sizeof(S) != sizeof(T) ? &i2i_convert_loop<S, T> : nullptr;
  }
  static constexpr I2iFn checked() { return R::is_kernel_pair ? &i2i_checked_loop<S, T> : nullptr; }
  static constexpr I2iFn widen() { return widening ? &i2i_convert_loop<S, T> : nullptr; }
};

// Fills every slot of `forms` from Entries<S, T> (I2iGenericEntries, or a form's own entries
// that take some pairs by explicit vector code).
template <template <class, class> class Entries, std::size_t I, std::size_t... J>
constexpr void i2i_fill_row(I2iForms& forms, std::index_sequence<J...>) {
  using S = TypeAt<I, IntTypes>;
  ((forms.clamp[I][J] = Entries<S, TypeAt<J, IntTypes>>::clamp()), ...);
  ((forms.wrap[I][J] = Entries<S, TypeAt<J, IntTypes>>::wrap()), ...);
  ((forms.checked[I][J] = Entries<S, TypeAt<J, IntTypes>>::checked()), ...);
  ((forms.widen[I][J] = Entries<S, TypeAt<J, IntTypes>>::widen()), ...);
}

template <template <class, class> class Entries, std::size_t... I>
constexpr void i2i_fill(I2iForms& forms, std::index_sequence<I...>) {
  (i2i_fill_row<Entries, I>(forms, std::make_index_sequence<8>{}), ...);
}

}  // namespace
}  // namespace vextrel::simd
