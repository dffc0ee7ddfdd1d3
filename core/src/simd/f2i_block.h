// The block-wise float-to-integer conversion behind every F2iForms table. Each translation unit
// that includes this header compiles its own copy for its instruction set: everything here has
// internal linkage and calls only compiler builtins, so no out-of-line copy built for one
// instruction set can be picked by the linker for code that runs on another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "bounds.h"
#include "element_types.h"
#include "settings.h"
#include "simd/f2i_forms.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
// GCC 12 reports the deliberately undefined pass-through operand of its own AVX-512 intrinsics
// as maybe used uninitialised (a known false positive); the rest of this file builds with the
// warning on everywhere else.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define VEXTREL_F2I_AVX512 1
#elif defined(__AVX2__) && defined(__F16C__)
#include <immintrin.h>
#define VEXTREL_F2I_AVX2 1
#endif
#if defined(VEXTREL_F2I_AVX512) || defined(VEXTREL_F2I_AVX2)
#include "simd/f2i_vec.h"
#include "simd/rounding_immediate.h"
#include "simd/vec_x86.h"
#endif

namespace vextrel::simd {
namespace {

// The one-pass forms read this far ahead of the element they convert: the hardware prefetcher
// alone leaves a float64 input streamed from memory well below the bandwidth of the same loop
// on float32.
inline constexpr std::size_t kF2iPrefetchBytes = 4096;

// The address `bytes` past p, formed in integer arithmetic: near the end of the input it lies
// beyond it, where pointer arithmetic would be undefined. A prefetch of it never faults.
inline const void* f2i_prefetch_address(const void* p, std::size_t bytes) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + bytes);
}

// float16 is checked and converted in float32, which holds every float16 exactly.
template <class S>
using F2iWide = std::conditional_t<std::is_same_v<S, float16>, float32, S>;

constexpr float64 f2i_power_of_two(int bits) {
  float64 p = 1.0;
  for (int i = 0; i < bits; ++i) p *= 2.0;
  return p;
}

template <class S>
constexpr F2iWide<S> f2i_widen_constant(S x) {
  if constexpr (std::is_same_v<S, float16>) {
    return x.to_f32();
  } else {
    return x;
  }
}

// The pair's constants in the wide type.
template <class S, class T>
struct F2iLimits {
  using W = F2iWide<S>;
  // The range test's bounds: T's extremes rounded into S (possibly infinite for float16).
  static constexpr W min = f2i_widen_constant(PairBounds<S, T>::min);
  static constexpr W max = f2i_widen_constant(PairBounds<S, T>::max);
  // T's lowest value and one past its largest: powers of two or zero, exact in W.
  static constexpr W low = static_cast<W>(f2i_power_of_two(type_bits<T> - 1) * (std::is_signed_v<T> ? -1.0 : 0.0));
  static constexpr W high_exclusive = static_cast<W>(f2i_power_of_two(type_bits<T> - (std::is_signed_v<T> ? 1 : 0)));
  // The largest W below high_exclusive: the clamp's upper end before the conversion. Where it
  // is below T's maximum (float32 2147483520 for int32), values from high_exclusive up are
  // given T's maximum by a separate select.
  static constexpr W high_step = high_exclusive / f2i_power_of_two(std::numeric_limits<W>::digits) > W(1)
                                     ? high_exclusive / static_cast<W>(f2i_power_of_two(std::numeric_limits<W>::digits))
                                     : W(1);
  static constexpr W high_below = high_exclusive - high_step;
  static constexpr bool needs_max_select = high_below + W(1) != high_exclusive;
  // Named constants rather than calls: at -O0 a call would emit an out-of-line copy built for
  // this file's instruction set, which the linker could pick for every other caller.
  static constexpr T target_max = std::numeric_limits<T>::max();
  static constexpr W finite_max = std::numeric_limits<W>::max();
  // The Wrap modulus 2^bits in S and its inverse (both powers of two, so exact).
  static constexpr W modulus = static_cast<W>(f2i_power_of_two(type_bits<T>));
  static constexpr W inverse_modulus = static_cast<W>(1.0 / f2i_power_of_two(type_bits<T>));
  // Wrap from float32 and float64 into targets of up to 16 bits, and from float64 into 32-bit
  // targets (M = 2^bits): of the steps of the reduction in S only the first, y = r - min, can
  // round. y is integral (r is, and min is 0 or -2^(bits-1)); the remainder of y by M is always
  // exact; a negative remainder lies in (-M, 0), and plus M in (0, M), integers exact in S
  // (M <= 2^16 < 2^24 in float32, M <= 2^32 < 2^53 in float64); adding min gives a value of
  // T's range, exact as well. So the element loop's result is (y mod M) + min for y computed
  // in S, which f2i_wrap_floor gives as y - floor(y / M) * M + min, each step exact, for every
  // finite r (in range or not: there y is exact and the result is r). Not so for float32 into
  // 32-bit targets, where a negative remainder plus 2^32 rounds.
  static constexpr bool has_wrap_floor =
      !std::is_same_v<S, float16> && (sizeof(T) <= 2 || (std::is_same_v<S, float64> && sizeof(T) == 4));
  // Cheaper still for 8- and 16-bit targets: for |r| <= wrap_int_limit, y = r - min is exact
  // too, so the result is the exact residue of r modulo 2^bits: the low bits of r converted to
  // int32, which the truncating stores keep. float32: |y| <= |r| + 2^(bits-1) <= 2^24 for signed
  // targets; y = r for unsigned ones, whose limit 2147483520 (the largest float32 below 2^31)
  // only keeps the int32 conversion exact. float64: 2^31 - 1, for the conversion.
  static constexpr bool has_wrap_int_path = sizeof(T) <= 2 && !std::is_same_v<S, float16>;
  static constexpr W wrap_int_limit =
      !has_wrap_int_path                 ? W(0)
      : std::is_same_v<W, float64>       ? W(2147483647.0)
      : std::is_signed_v<T>              ? static_cast<W>(f2i_power_of_two(24) - f2i_power_of_two(type_bits<T> - 1))
                                         : W(2147483520.0f);
};

inline float f2i_rint(float x) { return __builtin_rintf(x); }
inline double f2i_rint(double x) { return __builtin_rint(x); }
inline float f2i_trunc(float x) { return __builtin_truncf(x); }
inline double f2i_trunc(double x) { return __builtin_trunc(x); }
inline float f2i_ceil(float x) { return __builtin_ceilf(x); }
inline double f2i_ceil(double x) { return __builtin_ceil(x); }
inline float f2i_floor(float x) { return __builtin_floorf(x); }
inline double f2i_floor(double x) { return __builtin_floor(x); }
inline float f2i_fabs(float x) { return __builtin_fabsf(x); }
inline double f2i_fabs(double x) { return __builtin_fabs(x); }
inline float f2i_copysign(float x, float y) { return __builtin_copysignf(x, y); }
inline double f2i_copysign(double x, double y) { return __builtin_copysign(x, y); }

// Rounding to an integral value exactly as CastFloat::round does it (NearestAway included: one
// addition of 0.5 in W, then floor, then the sign of x).
template <RoundingMode::Value mode, class W>
inline W f2i_round(W x) {
  if constexpr (mode == RoundingMode::NearestEven) {
    return f2i_rint(x);
  } else if constexpr (mode == RoundingMode::TowardsZero) {
    return f2i_trunc(x);
  } else if constexpr (mode == RoundingMode::TowardsPositive) {
    return f2i_ceil(x);
  } else if constexpr (mode == RoundingMode::TowardsNegative) {
    return f2i_floor(x);
  } else {
    return f2i_copysign(f2i_floor(f2i_fabs(x) + W(0.5)), x);
  }
}

// A float16 given by its bits, widened exactly to float32 without branches: exponent and
// mantissa moved into float32's place and scaled by 2^112 (exact for normal and subnormal
// values), infinities and NaNs rebuilt with float32's all-ones exponent.
inline float f2i_half_to_float(std::uint16_t h) {
  const std::uint32_t magnitude = h & 0x7FFFu;
  const std::uint32_t shifted = magnitude << 13;
  const float scaled = __builtin_bit_cast(float, shifted) * 0x1p112f;
  const std::uint32_t finite_bits = __builtin_bit_cast(std::uint32_t, scaled);
  const std::uint32_t bits = magnitude >= 0x7C00u ? (shifted | 0x7F800000u) : finite_bits;
  return __builtin_bit_cast(float, bits | (static_cast<std::uint32_t>(h & 0x8000u) << 16));
}

// Conversion of an integral value c of W inside [low, high_below] to T; each step keeps the
// value inside the range of the conversion it makes. Unsigned 32- and 64-bit targets convert
// through their signed half: values from 2^(bits-1) up are lowered by it and have it added
// back as an integer.
template <class T, class W>
inline T f2i_to_int(W c) {
  if constexpr (sizeof(T) <= 2) {
    return static_cast<T>(static_cast<std::int32_t>(c));
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(c);
  } else {
    using Signed = std::make_signed_t<T>;
    constexpr W half = static_cast<W>(f2i_power_of_two(type_bits<T> - 1));
    const bool upper = c >= half;
    const W lowered = upper ? c - half : c;
    const T top = upper ? static_cast<T>(T{1} << (type_bits<T> - 1)) : T{0};
    return static_cast<T>(static_cast<T>(static_cast<Signed>(lowered)) + top);
  }
}

// The saturating conversion of a rounded value r that is not NaN: clamped in W to the values
// the conversion takes exactly, then converted; from high_exclusive up, T's maximum.
template <class S, class T, class W>
inline T f2i_saturate(W r) {
  using L = F2iLimits<S, T>;
  W c = r < L::low ? L::low : r;
  c = c > L::high_below ? L::high_below : c;
  T v = f2i_to_int<T>(c);
  if constexpr (L::needs_max_select) {
    v = r >= L::high_exclusive ? L::target_max : v;
  }
  return v;
}

// The Wrap reduction in S of a finite rounded r outside [min, max] (float32 and float64): the
// remainder is exact, and y - q * m gives it without a fused multiply-add because q * m is
// exact and so is their difference.
template <class S, class T, class W>
inline W f2i_wrap_in_s(W r) {
  using L = F2iLimits<S, T>;
  const W y = r - L::min;
  const W q = f2i_trunc(y * L::inverse_modulus);
  W remainder = f2i_copysign(y - q * L::modulus, y);
  remainder = remainder < W(0) ? remainder + L::modulus : remainder;
  return remainder + L::min;
}

// float16 under Wrap: the exact residue of a finite rounded r outside [min, max] modulo
// 2^bits, as the element loop computes it (|r| <= 65504 fits int32).
template <class T, class W>
inline T f2i_wrap_half(W r) {
  const W bounded = r < W(-65504.0f) ? W(-65504.0f) : (r > W(65504.0f) ? W(65504.0f) : r);
  return static_cast<T>(static_cast<std::int32_t>(bounded));
}

// Whether an element needs the element loop (an error or an inexact reduction), as 0 or 1 in
// an integer of W's width so that the scan vectorises as a reduction.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range, class W>
inline bool f2i_needs_loop(W x) {
  using L = F2iLimits<S, T>;
  if constexpr (range == OptionalOutOfRangeMode::Clamp) {
    return x != x;
  } else if constexpr (range == OptionalOutOfRangeMode::NoMode) {
    const W r = f2i_round<mode>(x);
    return !(r >= L::min && r <= L::max);  // true for NaN
  } else {
    // Every finite value is reduced here; NaN and infinities fail. Rounding keeps a finite
    // value finite (the largest finite values are integral), so x is tested as it is.
    return !(f2i_fabs(x) <= L::finite_max);
  }
}

template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range, class W>
inline T f2i_convert(W x) {
  using L = F2iLimits<S, T>;
  const W r = f2i_round<mode>(x);
  if constexpr (range == OptionalOutOfRangeMode::Wrap) {
    if constexpr (std::is_same_v<S, float16>) {
      // Every finite float16 fits int32, and inside the range its value fits T, so the exact
      // residue (the low bits of its int32 conversion) is also the saturated value there; the
      // one exception is a maximum rounded up into the range (32768 for int16), which gives
      // T's maximum. One select at most, so the loop vectorises for every target.
      const T wrapped = f2i_wrap_half<T>(r);
      if constexpr (L::max >= L::high_exclusive) {
        return r >= L::high_exclusive && r <= L::max ? L::target_max : wrapped;
      } else {
        return wrapped;
      }
    } else {
      const bool in_range = r >= L::min && r <= L::max;
      // float32 and float64: each step of the reduction rounds in S (r - min, the remainder
      // plus the modulus, the sum plus min), as defined; the remainder itself is exact.
      return f2i_saturate<S, T>(in_range ? r : f2i_wrap_in_s<S, T>(r));
    }
  } else {
    return f2i_saturate<S, T>(r);
  }
}

// The magnitude up to which the one-pass forms take their cheapest Wrap reduction: through
// int32 for 8- and 16-bit targets, else every finite value.
template <class S, class T>
constexpr F2iWide<S> f2i_wrap_fast_limit() {
  using L = F2iLimits<S, T>;
  return L::has_wrap_int_path ? L::wrap_int_limit : L::finite_max;
}

#if defined(VEXTREL_F2I_AVX512) || defined(VEXTREL_F2I_AVX2)
// The steps both widths share, over the vector operations Vec of vec_x86.h (Ymm<W> or Zmm<W>),
// with f2i_round_vector (f2i_vec.h). A clean block or vector has no NaN to reduce or clamp.

// The lanes of r inside [min, max] (not NaN).
template <class Vec, class S, class T>
inline typename Vec::M f2i_in_range(typename Vec::V r) {
  using L = F2iLimits<S, T>;
  return Vec::both(Vec::template cmp<_CMP_GE_OQ>(r, Vec::set1(L::min)), Vec::template cmp<_CMP_LE_OQ>(r, Vec::set1(L::max)));
}

// Wrap of float32 and float64 lanes: out-of-range values reduced as f2i_wrap_in_s does it (the
// sign of a zero remainder, which f2i_wrap_in_s copies, is lost in the addition of min).
template <class Vec, class S, class T, OptionalOutOfRangeMode range>
inline typename Vec::V f2i_wrap_vector(typename Vec::V r) {
  using L = F2iLimits<S, T>;
  using V = typename Vec::V;
  if constexpr (range != OptionalOutOfRangeMode::Wrap || std::is_same_v<S, float16>) {
    return r;
  } else {
    const V m = Vec::set1(L::modulus);
    const V y = Vec::sub(r, Vec::set1(L::min));
    const V q = Vec::template round<_MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC>(Vec::mul(y, Vec::set1(L::inverse_modulus)));
    V remainder = Vec::sub(y, Vec::mul(q, m));
    remainder = Vec::add_where(Vec::template cmp<_CMP_LT_OQ>(remainder, Vec::zero()), remainder, m);
    const V wrapped = Vec::add(remainder, Vec::set1(L::min));
    return Vec::select(f2i_in_range<Vec, S, T>(r), wrapped, r);
  }
}

// The Wrap reduction of integral lanes r where has_wrap_floor holds: y = r - min rounded in S
// as the element loop rounds it, then y - floor(y / M) * M + min, each step exact.
template <class Vec, class S, class T>
inline typename Vec::V f2i_wrap_floor(typename Vec::V r) {
  using L = F2iLimits<S, T>;
  const typename Vec::V min = Vec::set1(L::min);
  const typename Vec::V y = Vec::sub(r, min);
  const typename Vec::V q = Vec::floor(Vec::mul(y, Vec::set1(L::inverse_modulus)));
  return Vec::add(Vec::sub(y, Vec::mul(q, Vec::set1(L::modulus))), min);
}

// float16 lanes under Wrap bounded to the finite halves: the low bits of their int32 conversion
// are the exact residue, as f2i_wrap_half gives it.
template <class Vec>
inline typename Vec::V f2i_half_bounded(typename Vec::V r) {
  return Vec::min(Vec::max(r, Vec::set1(-65504.0f)), Vec::set1(65504.0f));
}
#endif

#if defined(VEXTREL_F2I_AVX2)
// Eight int32 lanes narrowed to T (the values fit T, so keeping the low bytes is exact) and
// stored.
template <class T>
inline void f2i_store_narrowed(T* out, __m256i v) {
  if constexpr (sizeof(T) == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
  } else {
    const __m256i pick = sizeof(T) == 1
                             ? _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                             : _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5,
                                                8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    if constexpr (sizeof(T) == 1) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                                                             packed, _mm256_setr_epi32(0, 2, 1, 3, 4, 5, 6, 7))));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    }
  }
}

// One-pass AVX2 form for float32 and float64 sources, sixteen elements at a time: the elements
// are rounded, tested and converted in registers and stored only when every one of them
// converts; a group holding one that fails (NaN; out of range without a mode; an infinity
// under Wrap) ends the form at the group's first element with nothing of the group stored.
// Rounded float32 lanes as int32 lanes holding T's bits (targets of 32 bits or fewer). c is
// integral and inside [low, high_exclusive], or (8- and 16-bit targets) any integral value
// below 2^31 in magnitude, whose low bits are then the ones kept; r >= high_exclusive gives
// T's maximum.
template <class S, class T>
inline __m256i f2i_int32_lanes(__m256 c, __m256 r) {
  using L = F2iLimits<S, T>;
  __m256i v;
  if constexpr (std::is_same_v<T, uint32>) {
    // Values from 2^31 up are lowered by it (exact: they are multiples of 256) and get the top
    // bit back as an integer.
    const __m256 half = _mm256_set1_ps(2147483648.0f);
    const __m256 upper = _mm256_cmp_ps(c, half, _CMP_GE_OQ);
    const __m256i lowered = _mm256_cvttps_epi32(_mm256_sub_ps(c, _mm256_and_ps(upper, half)));
    v = _mm256_xor_si256(lowered, _mm256_and_si256(_mm256_castps_si256(upper), _mm256_set1_epi32(INT32_MIN)));
  } else {
    v = _mm256_cvttps_epi32(c);
  }
  if constexpr (L::needs_max_select) {
    const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(r, _mm256_set1_ps(L::high_exclusive), _CMP_GE_OQ));
    v = _mm256_blendv_epi8(v, _mm256_set1_epi32(static_cast<int>(L::target_max)), above);
  }
  return v;
}

// The same for four float64 lanes (float64 holds the maxima of 32-bit targets exactly).
template <class S, class T>
inline __m128i f2i_int32_lanes(__m256d c, __m256d) {
  static_assert(!F2iLimits<S, T>::needs_max_select);
  if constexpr (std::is_same_v<T, uint32>) {
    // Lowered by 2^31 into int32's range (exact in float64), the top bit restored after.
    return _mm_xor_si128(_mm256_cvttpd_epi32(_mm256_sub_pd(c, _mm256_set1_pd(2147483648.0))), _mm_set1_epi32(INT32_MIN));
  } else {
    return _mm256_cvttpd_epi32(c);
  }
}

// AVX2: the saturating conversion of a clean block into targets of 32 bits or fewer, written
// with the instruction set's min and max for the reason given for AVX-512 below; 64-bit targets
// (which AVX2 cannot convert to in vectors) keep the portable loop. Converts the first
// len - len % 8 elements; returns how many.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range, class W>
inline std::size_t f2i_vector_saturate(const W* in, T* out, std::size_t len) {
  using L = F2iLimits<S, T>;
  std::size_t i = 0;
  if constexpr (sizeof(T) == 8) {
    return 0;
  } else if constexpr (std::is_same_v<W, float64>) {
    using Vec = Ymm<double>;
    const __m256d lo = _mm256_set1_pd(L::low);
    const __m256d hi = _mm256_set1_pd(L::high_below);
    for (; i + 8 <= len; i += 8) {
      __m128i halves[2];
      for (int h = 0; h < 2; ++h) {
        const __m256d r = f2i_wrap_vector<Vec, S, T, range>(f2i_round_vector<Vec, mode>(Vec::load(in + i + 4 * h)));
        halves[h] = f2i_int32_lanes<S, T>(_mm256_min_pd(_mm256_max_pd(r, lo), hi), r);
      }
      f2i_store_narrowed(out + i, _mm256_setr_m128i(halves[0], halves[1]));
    }
  } else {
    using Vec = Ymm<float>;
    const __m256 lo = _mm256_set1_ps(L::low);
    const __m256 hi = _mm256_set1_ps(L::high_below);
    for (; i + 8 <= len; i += 8) {
      const __m256 r = f2i_wrap_vector<Vec, S, T, range>(f2i_round_vector<Vec, mode>(Vec::load(in + i)));
      __m256i v = f2i_int32_lanes<S, T>(_mm256_min_ps(_mm256_max_ps(r, lo), hi), r);
      if constexpr (range == OptionalOutOfRangeMode::Wrap && std::is_same_v<S, float16>) {
        // float16 out of range: the exact residue.
        const __m256i in_range = _mm256_castps_si256(f2i_in_range<Vec, S, T>(r));
        v = _mm256_blendv_epi8(_mm256_cvttps_epi32(f2i_half_bounded<Vec>(r)), v, in_range);
      }
      f2i_store_narrowed(out + i, v);
    }
  }
  return i;
}

// Four float64 lanes, integral and inside [low, high_exclusive], as 64-bit integers (AVX2 has
// no such conversion): c = hi * 2^32 + lo with hi = floor(c / 2^32) and lo in [0, 2^32), both
// exact in float64; each is placed in the low bits of a float64's significand by adding 2^52
// (lo) or 1.5 * 2^52 (hi, which may be negative), exact as both sums stay in [2^52, 2^53), and
// the two halves are joined as integers. r >= high_exclusive gives T's maximum.
template <class S, class T>
inline __m256i f2i_int64_lanes(__m256d c, __m256d r) {
  using L = F2iLimits<S, T>;
  const __m256d hi = _mm256_floor_pd(_mm256_mul_pd(c, _mm256_set1_pd(0x1p-32)));
  const __m256d lo = _mm256_sub_pd(c, _mm256_mul_pd(hi, _mm256_set1_pd(0x1p32)));
  const __m256i hi_bits = _mm256_castpd_si256(_mm256_add_pd(hi, _mm256_set1_pd(0x1.8p52)));
  const __m256i lo_bits = _mm256_castpd_si256(_mm256_add_pd(lo, _mm256_set1_pd(0x1p52)));
  const __m256i v = _mm256_blend_epi32(lo_bits, _mm256_slli_epi64(hi_bits, 32), 0xAA);
  const __m256d above = _mm256_cmp_pd(r, _mm256_set1_pd(static_cast<double>(L::high_exclusive)), _CMP_GE_OQ);
  return _mm256_castpd_si256(_mm256_blendv_pd(
      _mm256_castsi256_pd(v), _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(L::target_max))), above));
}

// Sixteen int32 lanes (a: elements 0 to 7, b: 8 to 15) stored as T. With truncate their low
// bits are kept (Wrap); otherwise they are inside T's range and packed with saturation.
template <class T, bool truncate>
inline void f2i_store16(T* out, __m256i a, __m256i b) {
  if constexpr (sizeof(T) == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), b);
  } else {
    if constexpr (truncate) {
      const __m256i low_bits = _mm256_set1_epi32(sizeof(T) == 1 ? 0xFF : 0xFFFF);
      a = _mm256_and_si256(a, low_bits);
      b = _mm256_and_si256(b, low_bits);
    }
    constexpr bool signed_pack = std::is_signed_v<T> && !truncate;
    // Per 128-bit half: a0-3 b0-3 | a4-7 b4-7.
    const __m256i words = signed_pack ? _mm256_packs_epi32(a, b) : _mm256_packus_epi32(a, b);
    if constexpr (sizeof(T) == 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute4x64_epi64(words, 0xD8));
    } else {
      // Per 128-bit half, in 32-bit units: a0-3 b0-3 (twice) | a4-7 b4-7 (twice).
      const __m256i bytes = signed_pack ? _mm256_packs_epi16(words, words) : _mm256_packus_epi16(words, words);
      const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(ordered));
    }
  }
}

// Converts the rounded (and, under Clamp, clamped) vectors c of one group of sixteen elements
// and stores them; r are the rounded vectors, for T's maximum.
template <class S, class T, bool truncate, class V, std::size_t k>
inline void f2i_store_group(T* out, const V (&c)[k], const V (&r)[k]) {
  if constexpr (sizeof(T) == 8) {
    if constexpr (std::is_same_v<S, float64>) {
      for (std::size_t j = 0; j < k; ++j) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j), f2i_int64_lanes<S, T>(c[j], r[j]));
      }
    } else {
      // float32 lanes widened exactly to float64, four at a time.
      for (std::size_t j = 0; j < k; ++j) {
        for (int h = 0; h < 2; ++h) {
          const __m256d cw = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(c[j]) : _mm256_extractf128_ps(c[j], 1));
          const __m256d rw = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(r[j]) : _mm256_extractf128_ps(r[j], 1));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * j + 4 * h), f2i_int64_lanes<S, T>(cw, rw));
        }
      }
    }
  } else if constexpr (std::is_same_v<S, float64>) {
    f2i_store16<T, truncate>(out, _mm256_set_m128i(f2i_int32_lanes<S, T>(c[1], r[1]), f2i_int32_lanes<S, T>(c[0], r[0])),
                             _mm256_set_m128i(f2i_int32_lanes<S, T>(c[3], r[3]), f2i_int32_lanes<S, T>(c[2], r[2])));
  } else {
    f2i_store16<T, truncate>(out, f2i_int32_lanes<S, T>(c[0], r[0]), f2i_int32_lanes<S, T>(c[1], r[1]));
  }
}

// One group of sixteen elements; false (nothing stored) when one of them needs the element loop.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
inline bool f2i_group_ymm(const S* in, T* out) {
  using Y = Ymm<S>;
  using V = typename Y::V;
  using L = F2iLimits<S, T>;
  constexpr std::size_t k = 16 / Y::lanes;
  V r[k];
  int flagged = 0;
  for (std::size_t j = 0; j < k; ++j) {
    const V x = Y::load(in + j * Y::lanes);
    r[j] = f2i_round_vector<Y, mode>(x);
    if constexpr (range == OptionalOutOfRangeMode::Clamp) {
      flagged |= Y::template test<_CMP_UNORD_Q>(x, x);
    } else if constexpr (range == OptionalOutOfRangeMode::NoMode) {
      // Below min, above max, or NaN.
      flagged |= Y::template test<_CMP_NGE_UQ>(r[j], Y::set1(L::min)) | Y::template test<_CMP_NLE_UQ>(r[j], Y::set1(L::max));
    } else {
      // Outside the range the fast form of Wrap takes (NaN included).
      flagged |= Y::template test<_CMP_NLE_UQ>(Y::abs(r[j]), Y::set1(f2i_wrap_fast_limit<S, T>()));
    }
  }
  if constexpr (range == OptionalOutOfRangeMode::Clamp) {
    if (flagged != 0) return false;
    V c[k];
    for (std::size_t j = 0; j < k; ++j) c[j] = Y::min(Y::max(r[j], Y::set1(L::low)), Y::set1(L::high_below));
    f2i_store_group<S, T, false>(out, c, r);
  } else if constexpr (range == OptionalOutOfRangeMode::NoMode) {
    if (flagged != 0) return false;
    f2i_store_group<S, T, false>(out, r, r);
  } else {
    if (flagged != 0) {
      // Some element is beyond the cheapest reduction: an infinity or NaN fails; anything else
      // takes the general one below.
      if constexpr (f2i_wrap_fast_limit<S, T>() == L::finite_max) {
        return false;
      } else {
        int non_finite = 0;
        for (std::size_t j = 0; j < k; ++j) {
          non_finite |= Y::template test<_CMP_NLE_UQ>(Y::abs(r[j]), Y::set1(L::finite_max));
        }
        if (non_finite != 0) return false;
      }
    }
    if (flagged != 0 || !L::has_wrap_int_path) {
      for (std::size_t j = 0; j < k; ++j) {
        if constexpr (L::has_wrap_floor) {
          r[j] = f2i_wrap_floor<Y, S, T>(r[j]);
        } else {
          r[j] = f2i_wrap_vector<Y, S, T, range>(r[j]);
        }
      }
    }
    f2i_store_group<S, T, true>(out, r, r);
  }
  return true;
}

// Converts input[0, n) group by group while every group converts; returns where it stopped:
// the start of a group that needs the element loop, or the start of the last n % 16 elements.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
inline std::size_t f2i_fused(const S* in, T* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::size_t line = 0; line < 16 * sizeof(S); line += 64) {
      __builtin_prefetch(f2i_prefetch_address(in + i, kF2iPrefetchBytes + line));
    }
    if (!f2i_group_ymm<S, T, mode, range>(in + i, out + i)) return i;
  }
  return i;
}
inline constexpr std::size_t kF2iFusedTail = 16;
#endif

#if defined(VEXTREL_F2I_AVX512)
// One-pass AVX-512 form for float32 and float64 sources, one vector at a time: the lanes are
// rounded, tested and converted in registers and stored only when every lane converts; a
// vector holding a lane that fails (NaN; out of range without a mode; an infinity under Wrap)
// ends the form at its first lane with nothing of it stored. The last partial vector is loaded
// and stored under a lane mask.
// Converts c (integral, inside [low, high_exclusive], or for 8- and 16-bit targets any
// integral value below 2^31 in magnitude, whose low bits are kept) and stores the lanes of m;
// r >= high_exclusive gives T's maximum. float16 under Wrap (widened, in a clean block): lanes
// of r outside [min, max] take the exact residue instead.
template <class S, class T, OptionalOutOfRangeMode range, bool masked>
inline void f2i_store_zmm(T* out, __m512 c, __m512 r, __mmask16 m) {
  using L = F2iLimits<S, T>;
  constexpr bool half_residue = range == OptionalOutOfRangeMode::Wrap && std::is_same_v<S, float16>;
  if constexpr (sizeof(T) == 8) {
    const __m256 c_low = _mm512_castps512_ps256(c);
    const __m256 c_high = _mm512_extractf32x8_ps(c, 1);
    __m512i v_low = std::is_signed_v<T> ? _mm512_cvttps_epi64(c_low) : _mm512_cvttps_epu64(c_low);
    __m512i v_high = std::is_signed_v<T> ? _mm512_cvttps_epi64(c_high) : _mm512_cvttps_epu64(c_high);
    const __m512i top = _mm512_set1_epi64(static_cast<long long>(L::target_max));
    const __mmask16 above = _mm512_cmp_ps_mask(r, _mm512_set1_ps(L::high_exclusive), _CMP_GE_OQ);
    v_low = _mm512_mask_mov_epi64(v_low, static_cast<__mmask8>(above), top);
    v_high = _mm512_mask_mov_epi64(v_high, static_cast<__mmask8>(above >> 8), top);
    if constexpr (half_residue) {
      // int32, sign-extended
      const __mmask16 in_range = f2i_in_range<Zmm<float>, S, T>(r);
      const __m512i residue = _mm512_cvttps_epi32(f2i_half_bounded<Zmm<float>>(r));
      v_low = _mm512_mask_blend_epi64(static_cast<__mmask8>(in_range),
                                      _mm512_cvtepi32_epi64(_mm512_castsi512_si256(residue)), v_low);
      v_high = _mm512_mask_blend_epi64(static_cast<__mmask8>(in_range >> 8),
                                       _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(residue, 1)), v_high);
    }
    if constexpr (masked) {
      _mm512_mask_storeu_epi64(out, static_cast<__mmask8>(m), v_low);
      _mm512_mask_storeu_epi64(out + 8, static_cast<__mmask8>(m >> 8), v_high);
    } else {
      _mm512_storeu_si512(out, v_low);
      _mm512_storeu_si512(out + 8, v_high);
    }
  } else {
    __m512i v = std::is_same_v<T, uint32> ? _mm512_cvttps_epu32(c) : _mm512_cvttps_epi32(c);
    if constexpr (L::needs_max_select) {
      const __mmask16 above = _mm512_cmp_ps_mask(r, _mm512_set1_ps(L::high_exclusive), _CMP_GE_OQ);
      v = _mm512_mask_mov_epi32(v, above, _mm512_set1_epi32(static_cast<int>(L::target_max)));
    }
    if constexpr (half_residue) {
      v = _mm512_mask_blend_epi32(f2i_in_range<Zmm<float>, S, T>(r), _mm512_cvttps_epi32(f2i_half_bounded<Zmm<float>>(r)), v);
    }
    if constexpr (sizeof(T) == 1) {
      if constexpr (masked) {
        _mm512_mask_cvtepi32_storeu_epi8(out, m, v);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(v));
      }
    } else if constexpr (sizeof(T) == 2) {
      if constexpr (masked) {
        _mm512_mask_cvtepi32_storeu_epi16(out, m, v);
      } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(v));
      }
    } else if constexpr (masked) {
      _mm512_mask_storeu_epi32(out, m, v);
    } else {
      _mm512_storeu_si512(out, v);
    }
  }
}

template <class S, class T, OptionalOutOfRangeMode, bool masked>
inline void f2i_store_zmm(T* out, __m512d c, __m512d r, __mmask8 m) {
  using L = F2iLimits<S, T>;
  if constexpr (sizeof(T) == 8) {
    __m512i v = std::is_signed_v<T> ? _mm512_cvttpd_epi64(c) : _mm512_cvttpd_epu64(c);
    const __mmask8 above = _mm512_cmp_pd_mask(r, _mm512_set1_pd(L::high_exclusive), _CMP_GE_OQ);
    v = _mm512_mask_mov_epi64(v, above, _mm512_set1_epi64(static_cast<long long>(L::target_max)));
    if constexpr (masked) {
      _mm512_mask_storeu_epi64(out, m, v);
    } else {
      _mm512_storeu_si512(out, v);
    }
  } else {
    static_assert(!L::needs_max_select);
    const __m256i v = std::is_same_v<T, uint32> ? _mm512_cvttpd_epu32(c) : _mm512_cvttpd_epi32(c);
    if constexpr (sizeof(T) == 1) {
      if constexpr (masked) {
        _mm256_mask_cvtepi32_storeu_epi8(out, m, v);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_cvtepi32_epi8(v));
      }
    } else if constexpr (sizeof(T) == 2) {
      if constexpr (masked) {
        _mm256_mask_cvtepi32_storeu_epi16(out, m, v);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_cvtepi32_epi16(v));
      }
    } else if constexpr (masked) {
      _mm256_mask_storeu_epi32(out, m, v);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }
  }
}

// AVX-512: the saturating conversion of a clean block into every target type, written with the
// instruction set's min and max (GCC does not make them from the compare-and-select of the
// portable form, whose NaN rules they do not share; a clean block has no NaN to round or clamp).
// The same roundings, bounds and conversions as f2i_saturate. Converts the first len - len % 16
// (float32) or len - len % 8 (float64) elements; returns how many.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range, class W>
inline std::size_t f2i_vector_saturate(const W* in, T* out, std::size_t len) {
  using Vec = Zmm<W>;
  using L = F2iLimits<S, T>;
  const typename Vec::V lo = Vec::set1(L::low);
  const typename Vec::V hi = Vec::set1(L::high_below);
  std::size_t i = 0;
  for (; i + Vec::lanes <= len; i += Vec::lanes) {
    const typename Vec::V r = f2i_wrap_vector<Vec, S, T, range>(f2i_round_vector<Vec, mode>(Vec::load(in + i)));
    f2i_store_zmm<S, T, range, false>(out + i, Vec::min(Vec::max(r, lo), hi), r, static_cast<typename Vec::M>(~0u));
  }
  return i;
}

// One vector (the lanes of m when masked); false (nothing stored) when one of them needs the
// element loop.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range, bool masked>
inline bool f2i_vector_zmm(const S* in, T* out, typename Zmm<S>::M m) {
  using Z = Zmm<S>;
  using L = F2iLimits<S, T>;
  const typename Z::V x = masked ? Z::load(in, m) : Z::load(in);
  const typename Z::V r = f2i_round_vector<Z, mode>(x);
  if constexpr (range == OptionalOutOfRangeMode::Clamp) {
    if ((Z::template test<_CMP_UNORD_Q>(x, x) & m) != 0) return false;
    f2i_store_zmm<S, T, range, masked>(out, Z::min(Z::max(r, Z::set1(L::low)), Z::set1(L::high_below)), r, m);
  } else if constexpr (range == OptionalOutOfRangeMode::NoMode) {
    // In range: not below min, not above max, not NaN.
    const auto in_range = f2i_in_range<Z, S, T>(r);
    if ((in_range & m) != m) return false;
    f2i_store_zmm<S, T, range, masked>(out, r, r, m);
  } else {
    if constexpr (L::has_wrap_int_path) {
      if ((Z::template test<_CMP_LE_OQ>(Z::abs(r), Z::set1(L::wrap_int_limit)) & m) == m) {
        f2i_store_zmm<S, T, range, masked>(out, r, r, m);
        return true;
      }
    }
    // An infinity or NaN fails; any other value is reduced as the element loop does it.
    if ((Z::template test<_CMP_LE_OQ>(Z::abs(r), Z::set1(L::finite_max)) & m) != m) return false;
    typename Z::V w;
    if constexpr (L::has_wrap_floor) {
      w = f2i_wrap_floor<Z, S, T>(r);
    } else {
      w = f2i_wrap_vector<Z, S, T, range>(r);
    }
    f2i_store_zmm<S, T, range, masked>(out, w, w, m);
  }
  return true;
}

// Converts input[0, n) vector by vector while every vector converts; returns n, or the start of
// the vector that needs the element loop.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
inline std::size_t f2i_fused(const S* in, T* out, std::size_t n) {
  using Z = Zmm<S>;
  std::size_t i = 0;
  for (; i + Z::lanes <= n; i += Z::lanes) {
    __builtin_prefetch(f2i_prefetch_address(in + i, kF2iPrefetchBytes));
    if (!f2i_vector_zmm<S, T, mode, range, false>(in + i, out + i, static_cast<typename Z::M>(~0u))) return i;
  }
  if (i < n) {
    const auto m = static_cast<typename Z::M>((1u << (n - i)) - 1u);
    if (!f2i_vector_zmm<S, T, mode, range, true>(in + i, out + i, m)) return i;
  }
  return n;
}
inline constexpr std::size_t kF2iFusedTail = 0;
#endif

template <class W>
using F2iFlag = std::conditional_t<sizeof(W) == 8, std::uint64_t, std::uint32_t>;

// The two-pass form: each block of kF2iBlock elements is scanned, then converted when clean.
template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
std::size_t f2i_blocks(const S* in, T* out, std::size_t n) {
  using W = F2iWide<S>;
  std::size_t done = 0;
  while (done < n) {
    const std::size_t len = n - done < kF2iBlock ? n - done : kF2iBlock;
    const W* block;
    [[maybe_unused]] alignas(64) W widened[std::is_same_v<S, float16> ? kF2iBlock : 1];
    if constexpr (std::is_same_v<S, float16>) {
      std::size_t i = 0;
#if defined(VEXTREL_F2I_AVX512)
      // The hardware conversion is exact for every float16 (NaNs only fail the scan here).
      for (; i + 16 <= len; i += 16) {
        _mm512_store_ps(widened + i, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done + i))));
      }
#elif defined(VEXTREL_F2I_AVX2)
      for (; i + 8 <= len; i += 8) {
        _mm256_store_ps(widened + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + i))));
      }
#endif
      for (; i < len; ++i) {
        std::uint16_t bits;
        __builtin_memcpy(&bits, &in[done + i], sizeof bits);
        widened[i] = f2i_half_to_float(bits);
      }
      block = widened;
    } else {
      block = in + done;
    }
    F2iFlag<W> flagged = 0;
    for (std::size_t i = 0; i < len; ++i) {
      flagged |= static_cast<F2iFlag<W>>(f2i_needs_loop<S, T, mode, range>(block[i]));
    }
    if (flagged != 0) return done;
    T* dest = out + done;
    std::size_t i = 0;
#if defined(VEXTREL_F2I_AVX512) || defined(VEXTREL_F2I_AVX2)
    i = f2i_vector_saturate<S, T, mode, range>(block, dest, len);
#endif
    for (; i < len; ++i) {
      dest[i] = f2i_convert<S, T, mode, range>(block[i]);
    }
    done += len;
  }
  return n;
}

template <class S, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
std::size_t f2i_prefix(const void* input, void* output, std::size_t n) {
  const auto* in = static_cast<const S*>(input);
  auto* out = static_cast<T*>(output);
#if defined(VEXTREL_F2I_AVX512) || defined(VEXTREL_F2I_AVX2)
  if constexpr (!std::is_same_v<S, float16>) {
    // The one-pass form up to its tail (if any), which the two-pass form finishes.
    const std::size_t done = f2i_fused<S, T, mode, range>(in, out, n);
    if (n - done > kF2iFusedTail || done == n) return done;
    return done + f2i_blocks<S, T, mode, range>(in + done, out + done, n - done);
  }
#endif
  return f2i_blocks<S, T, mode, range>(in, out, n);
}

template <class S, class T, std::size_t mode, std::size_t range>
constexpr F2iPrefixFn f2i_entry() {
  return &f2i_prefix<S, T, static_cast<RoundingMode::Value>(mode), static_cast<OptionalOutOfRangeMode>(range)>;
}

template <class S, class T, std::size_t... Ms>
constexpr void f2i_fill_pair(F2iPrefixFn (&slots)[5][3], std::index_sequence<Ms...>) {
  ((slots[Ms][0] = f2i_entry<S, T, Ms, 0>(), slots[Ms][1] = f2i_entry<S, T, Ms, 1>(),
    slots[Ms][2] = f2i_entry<S, T, Ms, 2>()),
   ...);
}

// The table of one form, built from the type lists.
constexpr F2iForms f2i_make_forms(const char* name) {
  F2iForms forms{name, {}};
  for_each_pair(FloatTypes{}, IntTypes{}, [&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    f2i_fill_pair<S, T>(forms.fn[index_of<S, FloatTypes>][index_of<T, IntTypes>], std::make_index_sequence<5>{});
  });
  return forms;
}

}  // namespace
}  // namespace vextrel::simd
