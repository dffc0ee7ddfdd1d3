// What the AVX2 and AVX-512 forms into float types share, written once over the vector
// operations of vec_x86.h: the rounding of a form, float32 to float16 with ties away from zero,
// small integers to float16, the widening pairs, and the dispatch on the rounding mode.
#pragma once

#include "simd/tofloat_fast_paths.h"
#include "simd/tofloat_read_ahead.h"
#include "simd/vec_x86.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__F16C__)
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vextrel::simd {
// Internal linkage: each instruction-set file compiles its own copy, so no out-of-line copy
// built with one file's instruction set can stand in for another's.
namespace {

// The rounding of a form: the hardware's own four, and ties away from zero, which the
// hardware lacks and which is made from the nearest-even result and a tie test.
enum Rounding : int {
  kNearestEven = _MM_FROUND_TO_NEAREST_INT,
  kTowardsNegative = _MM_FROUND_TO_NEG_INF,
  kTowardsPositive = _MM_FROUND_TO_POS_INF,
  kTowardsZero = _MM_FROUND_TO_ZERO,
  kNearestAway = -1,
};

// The encoding of the float types: float16, float32, float64.
template <class F>
struct Encoding {
  using Bits = std::conditional_t<sizeof(F) == 2, std::uint16_t, std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>>;
  static constexpr int fraction_bits = sizeof(F) == 2 ? 10 : sizeof(F) == 4 ? 23 : 52;
  static constexpr Bits sign = static_cast<Bits>(Bits{1} << (8 * sizeof(F) - 1));
  static constexpr Bits magnitude = static_cast<Bits>(sign - 1);
  static constexpr Bits infinity = static_cast<Bits>(magnitude & ~((Bits{1} << fraction_bits) - 1));
  static constexpr Bits quiet = static_cast<Bits>(Bits{1} << (fraction_bits - 1));
};
template <class F>
using FloatBits = typename Encoding<F>::Bits;

// Ties away from zero from the nearest-even halves h of float32 lanes y (of the lanes `among`,
// where given): y exactly halfway between its truncation t and the next value away from zero
// (t's encoding plus one) takes that value. The midpoint is exact in float32; beyond the
// largest finite value it is infinite (or NaN), so no finite y matches it and the nearest-even
// infinity stays.
template <class F, class... Among>
typename F::Halves ties_away_halves(typename F::V y, typename F::Halves h, Among... among) {
  const typename F::Halves t = F::template to_halves<kTowardsZero>(y);
  const typename F::Halves u = F::next_halves(t);
  const typename F::V mid = F::mul(F::add(F::from_halves(t), F::from_halves(u)), F::set1(0.5f));
  return F::select_halves(F::template cmp<_CMP_EQ_OQ>(y, mid, among...), h, u);
}

// float32 lanes to float16 in rounding R.
template <class F, int R>
typename F::Halves halves(typename F::V y) {
  if constexpr (R == kNearestAway) {
    return ties_away_halves<F>(y, F::template to_halves<kNearestEven>(y));
  } else {
    return F::template to_halves<R>(y);
  }
}

// A vector of integers to float32 in the hardware rounding R (integers of at most 16 bits are
// exact; wider ones only where the width has a conversion with its own rounding).
template <class F, class S, int R>
typename F::V singles(const S* p) {
  if constexpr (sizeof(S) <= 2) {
    return F::from_int32(F::load_int32(p));
  } else {
    return F::template from_ints<S, R | _MM_FROUND_NO_EXC>(p);
  }
}

// Integer to float16 through float32. Integers of at most 16 bits are exact in float32, so the
// float16 rounding decides alone. In a directed mode both roundings are directed, which
// composes into the directed rounding of the integer, the kernel's one-step adjustment against
// its float64 reference (for 64-bit integers beyond 2^53 the reference is rounded, but only
// values far past float16's range are). Ties away from zero: a tie is exact in float32.
template <class F, class S, int R>
std::size_t int_to_f16_loop(const S* input, float16* output, std::size_t n) {
  constexpr int first = R == kNearestAway ? kNearestEven : R;
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + F::lanes <= n; i += F::lanes) {
    read_ahead.step(input + i, F::lanes);
    F::store_halves(output + i, halves<F, R>(singles<F, S, first>(input + i)));
  }
  return i;
}

// The widening pairs, a float32 vector's worth of elements per step (F: float32 lanes, D:
// float64 lanes of the same width). The conversions follow the floating-point unit's rounding
// mode, nearest even, as the portable loop's do; only the 64-bit ones ever round.
template <class F, class D, class S, class T>
std::size_t widen_loop(const S* input, T* output, std::size_t n) {
  constexpr std::size_t step = F::lanes;
  static_assert(step == 2 * D::lanes);
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + step <= n; i += step) {
    read_ahead.step(input + i, step);
    if constexpr (std::is_same_v<T, float32>) {
      F::store(output + i, F::from_int32(F::load_int32(input + i)));
    } else if constexpr (sizeof(S) == 8) {
      // both halves read before either is written: the output may overlap the input
      const typename D::Int64 a = D::load_int64(input + i);
      const typename D::Int64 b = D::load_int64(input + i + D::lanes);
      D::store(output + i, D::template from_int64<S>(a));
      D::store(output + i + D::lanes, D::template from_int64<S>(b));
    } else if constexpr (sizeof(S) == 4) {
      const typename D::Int32Half a = D::load_int32(input + i);
      const typename D::Int32Half b = D::load_int32(input + i + D::lanes);
      D::store(output + i, D::template from_int32<S>(a));
      D::store(output + i + D::lanes, D::template from_int32<S>(b));
    } else {
      const typename F::Int32 w = F::load_int32(input + i);
      D::store(output + i, D::template from_int32<int32>(F::lower(w)));
      D::store(output + i + D::lanes, D::template from_int32<int32>(F::upper(w)));
    }
  }
  return i;
}

// One instantiation of a loop per rounding mode: Loop<R>::run(input, output, n, stop_on_overflow).
template <template <int> class Loop, class S, class T>
std::size_t by_mode(const S* input, T* output, std::size_t n, RoundingMode mode, bool stop_on_overflow) {
  switch (mode.value) {
    case RoundingMode::NearestEven:
      return Loop<kNearestEven>::run(input, output, n, stop_on_overflow);
    case RoundingMode::TowardsZero:
      return Loop<kTowardsZero>::run(input, output, n, stop_on_overflow);
    case RoundingMode::TowardsPositive:
      return Loop<kTowardsPositive>::run(input, output, n, stop_on_overflow);
    case RoundingMode::TowardsNegative:
      return Loop<kTowardsNegative>::run(input, output, n, stop_on_overflow);
    case RoundingMode::NearestAway:
      return Loop<kNearestAway>::run(input, output, n, stop_on_overflow);
  }
  return 0;
}

// The by_mode loop of integer-to-float16 pairs.
template <class F, class S>
struct IntToF16 {
  template <int R>
  struct Loop {
    static std::size_t run(const S* in, float16* out, std::size_t n, bool) { return int_to_f16_loop<F, S, R>(in, out, n); }
  };
};

}  // namespace
}  // namespace vextrel::simd
#endif
