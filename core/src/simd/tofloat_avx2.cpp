// AVX2 forms of the conversions into float types, with the F16C float16 conversions: for CPUs
// without AVX-512; every pair has one. F16C rounds float32 to float16 in any of the four
// hardware modes. float64 and 32/64-bit integer sources convert to float32 to nearest even, and
// the other modes step from that result against the float64 value, as the kernel does (AVX2 has
// no per-instruction rounding, and the floating-point unit's mode is never changed). A NaN lane
// (rare) is rebuilt with the kernel's own NaN rule.
#include "simd/tofloat_fast_paths.h"
#include "simd/tofloat_read_ahead.h"
#include "simd/tofloat_table.h"
#include "simd/tofloat_x86.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__F16C__)
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vextrel::simd {
// Everything here has internal linkage and nothing from the kernels' headers is called: an
// out-of-line copy of a shared function built with this file's instruction set (unoptimised
// builds emit them) could otherwise stand in for the portable one on CPUs without AVX2.
namespace {

using Ps = Ymm<float>;
using Pd = Ymm<double>;

template <class F>
bool bits_are_nan(FloatBits<F> bits) {
  return (bits & Encoding<F>::magnitude) > Encoding<F>::infinity;
}
template <class F>
bool bits_are_finite(FloatBits<F> bits) {
  return (bits & Encoding<F>::infinity) != Encoding<F>::infinity;
}

// The kernel's NaN rule: the sign kept, the payload's leading bits aligned (extended with zeros
// or cut at the low end), the quiet bit set, except from float32 to float64, which keeps it as
// it was.
template <class S, class T>
FloatBits<T> nan_bits(FloatBits<S> bits) {
  using ES = Encoding<S>;
  using ET = Encoding<T>;
  const FloatBits<T> sign = (bits & ES::sign) != 0 ? ET::sign : FloatBits<T>{0};
  const FloatBits<S> payload = bits & static_cast<FloatBits<S>>((FloatBits<S>{1} << ES::fraction_bits) - 1);
  FloatBits<T> aligned;
  if constexpr (ET::fraction_bits >= ES::fraction_bits) {
    aligned = static_cast<FloatBits<T>>(static_cast<FloatBits<T>>(payload) << (ET::fraction_bits - ES::fraction_bits));
  } else {
    aligned = static_cast<FloatBits<T>>(payload >> (ES::fraction_bits - ET::fraction_bits));
  }
  constexpr bool keeps_quiet_bit = std::is_same_v<S, float32> && std::is_same_v<T, float64>;
  constexpr FloatBits<T> quiet = keeps_quiet_bit ? FloatBits<T>{0} : ET::quiet;
  return static_cast<FloatBits<T>>(sign | ET::infinity | quiet | aligned);
}

// Lanes of eight float16 results that are NaN, as byte-pair bit masks, and that are infinite,
// one bit a lane.
int nan_half_lanes(__m128i h) {
  return _mm_movemask_epi8(_mm_cmpgt_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7FFF)), _mm_set1_epi16(0x7C00)));
}
int infinite_half_lanes(__m128i h) {
  const __m128i infinite = _mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7FFF)), _mm_set1_epi16(0x7C00));
  return _mm_movemask_epi8(_mm_packs_epi16(infinite, _mm_setzero_si128()));
}
// Lanes of eight float32 results (as bits) that are infinite, one bit a lane.
int infinite_single_lanes(__m256i y) {
  return _mm256_movemask_ps(_mm256_castsi256_ps(
      _mm256_cmpeq_epi32(_mm256_and_si256(y, _mm256_set1_epi32(0x7FFFFFFF)), _mm256_set1_epi32(0x7F800000))));
}

// Rewrites the NaN lanes of a stored block from the input's bits (the kernel's NaN rule).
template <class S, class T>
void rebuild_nan_lanes(const S* input, T* output, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    FloatBits<S> bits;
    std::memcpy(&bits, input + k, sizeof(S));
    if (bits_are_nan<S>(bits)) {
      const FloatBits<T> result = nan_bits<S, T>(bits);
      std::memcpy(static_cast<void*>(output + k), &result, sizeof(T));
    }
  }
}

// Whether a block of results holds an overflow: an infinity (the lanes `infinite`, one bit a
// lane) from a finite input.
template <class S>
bool overflows(const S* input, int infinite) {
  for (; infinite != 0; infinite &= infinite - 1) {
    FloatBits<S> bits;
    std::memcpy(&bits, input + std::countr_zero(static_cast<unsigned>(infinite)), sizeof(S));
    if (bits_are_finite<S>(bits)) return true;
  }
  return false;
}

// The two float64 halves of eight float32 lanes (exact).
__m256d lower_doubles(__m256 y) { return _mm256_cvtps_pd(_mm256_castps256_ps128(y)); }
__m256d upper_doubles(__m256 y) { return _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1)); }

// float16 or float32 to a wider float type, exact but for NaNs (the hardware quiets them).
template <class S, class T>
std::size_t widen_float_loop(const S* input, T* output, std::size_t n, RoundingMode, bool) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    __m256 y;
    if constexpr (std::is_same_v<S, float16>) {
      y = Ps::from_halves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)));
    } else {
      y = Ps::load(input + i);
    }
    if constexpr (std::is_same_v<T, float32>) {
      Ps::store(output + i, y);
    } else {
      Pd::store(output + i, lower_doubles(y));
      Pd::store(output + i + 4, upper_doubles(y));
    }
    if (Ps::test<_CMP_UNORD_Q>(y, y) != 0) rebuild_nan_lanes(input + i, output + i, 8);
  }
  return i;
}

template <int R>
std::size_t f32_to_f16_loop(const float32* input, float16* output, std::size_t n, bool stop_on_overflow) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m128i h = halves<Ps, R>(Ps::load(input + i));
    if (stop_on_overflow && overflows(input + i, infinite_half_lanes(h))) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), h);
    if (nan_half_lanes(h) != 0) rebuild_nan_lanes(input + i, output + i, 8);
  }
  return i;
}

// ---- to float32: nearest even, and the kernel's step to the other modes ----

// The lane masks of two float64 comparisons (lanes 0-3 and 4-7) as eight 32-bit lanes.
__m256i narrow_lanes(__m256d low, __m256d high) {
  const __m256 pairs = _mm256_shuffle_ps(_mm256_castpd_ps(low), _mm256_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(pairs), _MM_SHUFFLE(3, 1, 2, 0));
}

// Lanes (all ones) of eight float32 values against eight float64 ones under predicate P, as
// 32-bit lanes; a NaN on either side compares false.
template <int P>
__m256i lanes_where(__m256d a0, __m256d a1, __m256d b0, __m256d b1) {
  return narrow_lanes(Pd::cmp<P>(a0, b0), Pd::cmp<P>(a1, b1));
}

// Where eight float64 references r0 (lanes 0-3) and r1 (lanes 4-7) lie against their float32
// results y, as all-ones 32-bit lanes, by exact comparisons in float64 (y widens exactly; so do
// the sum and the half of two adjacent float32 values). A NaN compares false.
struct DoubleReferences {
  __m256d r0, r1, b0, b1;
  __m256 y;
  DoubleReferences(__m256 y_, __m256d r0_, __m256d r1_)
      : r0(r0_), r1(r1_), b0(lower_doubles(y_)), b1(upper_doubles(y_)), y(y_) {}
  __m256i smaller_magnitude() const {
    return lanes_where<_CMP_LT_OQ>(Pd::abs(r0), Pd::abs(r1), Pd::abs(b0), Pd::abs(b1));
  }
  __m256i above() const { return lanes_where<_CMP_GT_OQ>(r0, r1, b0, b1); }
  __m256i below() const { return lanes_where<_CMP_LT_OQ>(r0, r1, b0, b1); }
  // halfway between y and the next value away from zero (beyond the largest finite value,
  // infinite: never a finite reference)
  __m256i tie_away() const {
    const __m256 away = _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(y), _mm256_set1_epi32(1)));
    const __m256d half = Pd::set1(0.5);
    const __m256d mid0 = Pd::mul(Pd::add(b0, lower_doubles(away)), half);
    const __m256d mid1 = Pd::mul(Pd::add(b1, upper_doubles(away)), half);
    return lanes_where<_CMP_EQ_OQ>(r0, r1, mid0, mid1);
  }
};

// The same for eight int32 or uint32 references x (S), in the integers: y converted back is
// exact modulo 2^32 (int32's 2^31 comes back as -2^31, uint32's values from 2^31 on, multiples
// of 2^8, are converted less 2^31 and 2^32 comes back as 0), and x - y is small, so the wrapping
// difference x - y and |x| - |y| are exact. The next value away from zero is one unit in the
// last place of y further, 2^(e-23) for y in [2^e, 2^(e+1)); below 2^24 every integer is exact,
// and nothing is a tie.
template <class S>
struct Int32References {
  __m256i bits, difference, beyond;
  Int32References(__m256 y, __m256i x) : bits(_mm256_castps_si256(y)) {
    __m256i back;
    if constexpr (std::is_same_v<S, int32>) {
      back = _mm256_cvttps_epi32(y);
    } else {
      const __m256 high = _mm256_cmp_ps(y, _mm256_set1_ps(0x1p31f), _CMP_GE_OQ);
      const __m256 less = _mm256_and_ps(high, _mm256_set1_ps(0x1p31f));
      back = _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_sub_ps(y, less)),
                              _mm256_and_si256(_mm256_castps_si256(high), _mm256_set1_epi32(INT32_MIN)));
    }
    difference = _mm256_sub_epi32(x, back);
    const __m256i negative = _mm256_srai_epi32(bits, 31);
    beyond = _mm256_sub_epi32(_mm256_xor_si256(difference, negative), negative);
  }
  __m256i smaller_magnitude() const { return _mm256_cmpgt_epi32(_mm256_setzero_si256(), beyond); }
  __m256i above() const { return _mm256_cmpgt_epi32(difference, _mm256_setzero_si256()); }
  __m256i below() const { return _mm256_cmpgt_epi32(_mm256_setzero_si256(), difference); }
  __m256i tie_away() const {
    // 1 << (biased exponent - 151), zero below 2^24, where the count wraps past 31
    const __m256i exponent = _mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF));
    const __m256i half = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_sub_epi32(exponent, _mm256_set1_epi32(151)));
    return _mm256_andnot_si256(_mm256_cmpeq_epi32(half, _mm256_setzero_si256()), _mm256_cmpeq_epi32(beyond, half));
  }
};

// The kernel's step (adjust_rounded_bits) from eight nearest-even float32 results y to rounding
// R, against their references (DoubleReferences or Int32References): at most one unit on the
// encoding. y has its reference's sign, a zero included, so a unit on the encoding is a unit on
// the magnitude: the largest finite value steps up to infinity and infinity down to it, which
// is the directed modes' overflow. A NaN reference keeps y. Adding an all-ones lane subtracts
// one.
template <int R, class References>
__m256 stepped_singles(__m256 y, const References& references) {
  if constexpr (R == kNearestEven) {
    return y;
  } else {
    const __m256i bits = _mm256_castps_si256(y);
    const __m256i negative = _mm256_srai_epi32(bits, 31);
    __m256i stepped;
    if constexpr (R == kTowardsZero) {
      // one down where the reference's magnitude is below the result's
      stepped = _mm256_add_epi32(bits, references.smaller_magnitude());
    } else if constexpr (R == kTowardsPositive) {
      // where the reference is above: one up if positive, one down if negative
      const __m256i positive = _mm256_xor_si256(negative, _mm256_set1_epi32(-1));
      stepped = _mm256_add_epi32(bits, _mm256_sub_epi32(_mm256_xor_si256(references.above(), positive), positive));
    } else if constexpr (R == kTowardsNegative) {
      // where the reference is below: one down if positive, one up if negative
      stepped = _mm256_add_epi32(bits, _mm256_sub_epi32(_mm256_xor_si256(references.below(), negative), negative));
    } else {
      // ties away from zero: a tie takes the next value away from zero
      stepped = _mm256_sub_epi32(bits, references.tie_away());
    }
    return _mm256_castsi256_ps(stepped);
  }
}

// Eight float64 lanes to float32, to nearest even (the floating-point unit's mode, as the
// portable loop's conversion).
__m256 nearest_singles(__m256d x0, __m256d x1) { return _mm256_set_m128(_mm256_cvtpd_ps(x1), _mm256_cvtpd_ps(x0)); }

// Eight float64 lanes to float32 in rounding R: nearest even, then the kernel's step.
template <int R>
__m256 singles_in_mode(__m256d x0, __m256d x1) {
  const __m256 nearest = nearest_singles(x0, x1);
  return stepped_singles<R>(nearest, DoubleReferences(nearest, x0, x1));
}

template <int R>
std::size_t f64_to_f32_loop(const float64* input, float32* output, std::size_t n, bool stop_on_overflow) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m256d x0 = Pd::load(input + i);
    const __m256d x1 = Pd::load(input + i + 4);
    // A NaN comes out of the conversion with the kernel's NaN rule already (quieted, its
    // payload's leading bits kept) and is never stepped.
    const __m256 y = singles_in_mode<R>(x0, x1);
    if (stop_on_overflow && overflows(input + i, infinite_single_lanes(_mm256_castps_si256(y)))) break;
    Ps::store(output + i, y);
  }
  return i;
}

// float64 to float16 in rounding R, twice through float32 as the kernel rounds to nearest even.
// In a directed mode both roundings are directed, which composes into the directed rounding of
// the input, the kernel's one-step adjustment. Ties away from zero: a float16 tie is exact in
// float32, so only an input that its float32 equals can be one.
template <int R>
std::size_t f64_to_f16_loop(const float64* input, float16* output, std::size_t n, bool stop_on_overflow) {
  constexpr int first = R == kNearestAway ? kNearestEven : R;
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m256d x0 = Pd::load(input + i);
    const __m256d x1 = Pd::load(input + i + 4);
    const __m256 y = singles_in_mode<first>(x0, x1);
    __m128i h = Ps::to_halves<first>(y);
    if constexpr (R == kNearestAway) {
      const __m256 exact = _mm256_castsi256_ps(lanes_where<_CMP_EQ_OQ>(lower_doubles(y), upper_doubles(y), x0, x1));
      h = Ps::select_halves(exact, h, ties_away_halves<Ps>(y, h));
    }
    if (stop_on_overflow && overflows(input + i, infinite_half_lanes(h))) break;
    Ps::store_halves(output + i, h);
    if (nan_half_lanes(h) != 0) rebuild_nan_lanes(input + i, output + i, 8);
  }
  return i;
}

// uint32 to the nearest float32 (AVX2 has no unsigned conversion): the high half times 2^16 and
// the low half are exact, so their sum rounds once.
__m256 nearest_singles_u32(__m256i x) {
  const __m256 high = _mm256_cvtepi32_ps(_mm256_srli_epi32(x, 16));
  const __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(x, _mm256_set1_epi32(0xFFFF)));
  return _mm256_add_ps(_mm256_mul_ps(high, _mm256_set1_ps(65536.0f)), low);
}

// Four 64-bit integers to the nearest float32 in one rounding, as the kernel's
// int64_to_nearest_float32 does it: from 2^53 on, the magnitude's eleven low bits are folded
// into a sticky bit at bit 11, which leaves it exact in float64 with the same nearest float32.
// The sign is put back in float64, where it is exact and the rounding symmetric.
template <class S>
__m128 nearest_singles_int64(__m256i x) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i negative = zero;  // all ones in a negative lane
  if constexpr (std::is_same_v<S, int64>) negative = _mm256_cmpgt_epi64(zero, x);
  const __m256i magnitude = _mm256_sub_epi64(_mm256_xor_si256(x, negative), negative);  // int64's minimum: 2^63
  const __m256i low = _mm256_set1_epi64x(0x7FF);
  const __m256i sticky =
      _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_and_si256(magnitude, low), zero), _mm256_set1_epi64x(0x800));
  const __m256i folded = _mm256_andnot_si256(low, _mm256_or_si256(magnitude, sticky));
  const __m256i below_2p53 = _mm256_cmpeq_epi64(_mm256_srli_epi64(magnitude, 53), zero);
  const __m256d exact = Pd::from_int64<uint64>(_mm256_blendv_epi8(folded, magnitude, below_2p53));
  return _mm256_cvtpd_ps(_mm256_xor_pd(exact, _mm256_castsi256_pd(_mm256_slli_epi64(negative, 63))));
}

// Eight 32- or 64-bit integers to float32 in rounding R: the nearest float32, then the step to
// the other modes against the kernel's reference, the integer rounded to float64 (exact up to
// 2^53), compared in the integers for 32-bit integers and in float64 for 64-bit ones.
template <class S, int R>
__m256 int_singles(const S* p) {
  if constexpr (sizeof(S) == 4) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256 y = std::is_same_v<S, int32> ? _mm256_cvtepi32_ps(x) : nearest_singles_u32(x);
    return stepped_singles<R>(y, Int32References<S>(y, x));
  } else {
    const __m256i x0 = Pd::load_int64(p);
    const __m256i x1 = Pd::load_int64(p + 4);
    const __m256 y = _mm256_set_m128(nearest_singles_int64<S>(x1), nearest_singles_int64<S>(x0));
    return stepped_singles<R>(y, DoubleReferences(y, Pd::from_int64<S>(x0), Pd::from_int64<S>(x1)));
  }
}

template <class S, int R>
std::size_t int_to_f32_loop(const S* input, float32* output, std::size_t n) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    Ps::store(output + i, int_singles<S, R>(input + i));
  }
  return i;
}

// The float32 vector with conversions of 32- and 64-bit integers, for the shared
// integer-to-float16 loop. The rounding it asks for is not needed: an integer that float32 does
// not hold exactly (beyond 2^24) is far past float16's range whichever way it rounds, so the
// float16 rounding of its nearest float32 decides alone, as for the narrower integers.
struct PsWithInts : Ps {
  template <class S, int>
  static V from_ints(const S* p) {
    return int_singles<S, kNearestEven>(p);
  }
};

template <int R>
struct F32ToF16 {
  static std::size_t run(const float32* in, float16* out, std::size_t n, bool s) { return f32_to_f16_loop<R>(in, out, n, s); }
};

template <int R>
struct F64ToF16 {
  static std::size_t run(const float64* in, float16* out, std::size_t n, bool s) { return f64_to_f16_loop<R>(in, out, n, s); }
};
template <int R>
struct F64ToF32 {
  static std::size_t run(const float64* in, float32* out, std::size_t n, bool s) { return f64_to_f32_loop<R>(in, out, n, s); }
};
template <class S>
struct IntToF32 {
  template <int R>
  struct Loop {
    static std::size_t run(const S* in, float32* out, std::size_t n, bool) { return int_to_f32_loop<S, R>(in, out, n); }
  };
};

// The forms of this set: every pair.
struct Avx2Forms {
  template <class S, class T>
  static constexpr auto form() {
    if constexpr (is_float_type<S> && sizeof(S) < sizeof(T)) return widen_float_loop<S, T>;
    else if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float32>) return by_mode<F64ToF32, S, T>;
    else if constexpr (std::is_same_v<T, float32> && !is_widen_pair<S, T>) return by_mode<IntToF32<S>::template Loop, S, T>;
    else if constexpr (std::is_same_v<S, float32> && std::is_same_v<T, float16>) return by_mode<F32ToF16, S, T>;
    else if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float16>) return by_mode<F64ToF16, S, T>;
    else if constexpr (std::is_same_v<T, float16>) return by_mode<IntToF16<PsWithInts, S>::template Loop, S, T>;
    else return widen_loop<Ps, Pd, S, T>;
  }
};

}  // namespace

const ToFloatForms* tofloat_forms_avx2_compiled() {
  static constexpr ToFloatForms forms = make_tofloat_forms<Avx2Forms>("avx2");
  return &forms;
}

}  // namespace vextrel::simd

#else

namespace vextrel::simd {
const ToFloatForms* tofloat_forms_avx2_compiled() { return nullptr; }
}  // namespace vextrel::simd

#endif
