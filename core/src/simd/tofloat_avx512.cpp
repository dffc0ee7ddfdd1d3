// AVX-512 forms of the conversions into float types, with the hardware float16 conversions.
// Every result is the portable kernel's, bit for bit: NaN lanes are rebuilt from the input's
// bits (the hardware quiets signalling NaNs), float64 to float16 rounds twice through float32,
// and a block that would overflow under the error rule is left to the kernel's element loop.
#include "simd/tofloat_fast_paths.h"
#include "simd/tofloat_read_ahead.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && \
    defined(__AVX512DQ__) && defined(__F16C__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from _mm*_undefined_*() (a self-initialised variable) and
// warn about it once inlined here; the value is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstdint>
#include <type_traits>

#include "simd/tofloat_table.h"
#include "simd/tofloat_x86.h"

namespace vextrel::simd {
namespace {

using Ps = Zmm<float>;
using Pd = Zmm<double>;

__m512i splat32(std::uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
__m512i splat64(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }

// NaN lanes of float32 (sixteen) and float64 (eight) bit patterns.
__mmask16 nan_lanes32(__m512i bits) { return _mm512_cmpgt_epu32_mask(_mm512_and_si512(bits, splat32(0x7FFFFFFFu)), splat32(0x7F800000u)); }
__mmask8 nan_lanes64(__m512i bits) {
  return _mm512_cmpgt_epu64_mask(_mm512_and_si512(bits, splat64(0x7FFFFFFFFFFFFFFFull)), splat64(0x7FF0000000000000ull));
}
__mmask16 finite_lanes32(__m512i bits) { return _mm512_cmpneq_epu32_mask(_mm512_and_si512(bits, splat32(0x7F800000u)), splat32(0x7F800000u)); }
__mmask8 finite_lanes64(__m512i bits) {
  return _mm512_cmpneq_epu64_mask(_mm512_and_si512(bits, splat64(0x7FF0000000000000ull)), splat64(0x7FF0000000000000ull));
}
// NaN and infinite float16 lanes.
__mmask16 nan_halves(__m256i h) {
  return _mm256_cmpgt_epu16_mask(_mm256_and_si256(h, _mm256_set1_epi16(0x7FFF)), _mm256_set1_epi16(0x7C00));
}
__mmask16 infinite_halves(__m256i h) {
  return _mm256_cmpeq_epi16_mask(_mm256_and_si256(h, _mm256_set1_epi16(0x7FFF)), _mm256_set1_epi16(0x7C00));
}

// The kernel's NaN rule on the bits w of NaN lanes of S, each in a lane of the wider type's
// width: the sign moved to T's place, T's all-ones exponent, the payload's leading bits at the
// top of T's fraction (extended with zeros or cut at the low end), and the quiet bit set, except
// from float32 to float64, which keeps it as it was (the whole fraction moves up).
template <class S, class T>
__m512i nan_bits_as(__m512i w) {
  using ES = Encoding<S>;
  using ET = Encoding<T>;
  using I = VecOps<std::conditional_t<sizeof(S) == 8 || sizeof(T) == 8, std::uint64_t, std::uint32_t>, 512>;
  constexpr auto exponent = ET::infinity | (std::is_same_v<S, float32> && std::is_same_v<T, float64> ? 0 : ET::quiet);
  constexpr int sign_shift = 8 * static_cast<int>(sizeof(T) > sizeof(S) ? sizeof(T) - sizeof(S) : sizeof(S) - sizeof(T));
  if constexpr (sizeof(T) > sizeof(S)) {
    constexpr int fraction_shift = ET::fraction_bits - ES::fraction_bits;
    const auto fraction = (FloatBits<S>{1} << ES::fraction_bits) - 1;
    return I::bit_or(I::bit_or(I::template shift_left<sign_shift>(I::bit_and(w, I::set1(ES::sign))), I::set1(exponent)),
                     I::template shift_left<fraction_shift>(I::bit_and(w, I::set1(fraction))));
  } else {
    constexpr int fraction_shift = ES::fraction_bits - ET::fraction_bits;
    const auto fraction = (FloatBits<T>{1} << ET::fraction_bits) - 1;
    return I::bit_or(I::bit_or(I::bit_and(I::template shift_right<sign_shift>(w), I::set1(ET::sign)), I::set1(exponent)),
                     I::bit_and(I::template shift_right<fraction_shift>(w), I::set1(fraction)));
  }
}

// ---- widening: exact, only NaN lanes need their own encoding ----

// The source side of the widening float pairs: a vector's worth of S as bits, converted (the
// hardware quiets NaNs), its NaN lanes, and its bits zero-extended to T's lanes.
template <class S, class T>
struct WideningLanes;

template <>
struct WideningLanes<float16, float32> {
  static constexpr std::size_t lanes = 16;
  using Bits = __m256i;
  static Bits load(const float16* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static __m512i convert(Bits h) { return _mm512_castps_si512(_mm512_cvtph_ps(h)); }
  static __mmask16 nan(Bits h) { return nan_halves(h); }
  static __m512i extend(Bits h) { return _mm512_cvtepu16_epi32(h); }
};

template <>
struct WideningLanes<float16, float64> {
  static constexpr std::size_t lanes = 8;
  using Bits = __m128i;
  static Bits load(const float16* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static __m512i convert(Bits h) { return _mm512_castpd_si512(_mm512_cvtps_pd(_mm256_cvtph_ps(h))); }
  static __mmask8 nan(Bits h) { return _mm_cmpgt_epu16_mask(_mm_and_si128(h, _mm_set1_epi16(0x7FFF)), _mm_set1_epi16(0x7C00)); }
  static __m512i extend(Bits h) { return _mm512_cvtepu16_epi64(h); }
};

template <>
struct WideningLanes<float32, float64> {
  static constexpr std::size_t lanes = 8;
  using Bits = __m256i;
  static Bits load(const float32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static __m512i convert(Bits x) { return _mm512_castpd_si512(_mm512_cvtps_pd(_mm256_castsi256_ps(x))); }
  static __mmask8 nan(Bits x) {
    return _mm256_cmpgt_epu32_mask(_mm256_and_si256(x, _mm256_set1_epi32(0x7FFFFFFF)), _mm256_set1_epi32(0x7F800000));
  }
  static __m512i extend(Bits x) { return _mm512_cvtepu32_epi64(x); }
};

template <class S, class T>
std::size_t widen_float_loop(const S* input, T* output, std::size_t n, RoundingMode, bool) {
  using P = WideningLanes<S, T>;
  using I = VecOps<FloatBits<T>, 512>;
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + P::lanes <= n; i += P::lanes) {
    read_ahead.step(input + i, P::lanes);
    const typename P::Bits x = P::load(input + i);
    __m512i wide = P::convert(x);
    const auto nan = P::nan(x);
    if (nan != 0) wide = I::select(nan, wide, nan_bits_as<S, T>(P::extend(x)));  // rare
    _mm512_storeu_si512(output + i, wide);
  }
  return i;
}

// ---- narrowing to float16 ----

template <int R>
std::size_t f32_to_f16_loop(const float32* input, float16* output, std::size_t n, bool stop_on_overflow) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 16 <= n; i += 16) {
    read_ahead.step(input + i, 16);
    const __m512 y = _mm512_loadu_ps(input + i);
    const __m512i bits = _mm512_castps_si512(y);
    __m256i h = halves<Ps, R>(y);
    // A NaN comes out of the hardware as a NaN, and only a NaN does: rebuilt only then.
    // Infinities (common under Clamp) take no branch unless they are errors.
    if (nan_halves(h) != 0) {
      h = _mm256_mask_mov_epi16(h, nan_lanes32(bits), _mm512_cvtepi32_epi16(nan_bits_as<float32, float16>(bits)));
    }
    if (stop_on_overflow && infinite_halves(h) != 0 && (finite_lanes32(bits) & infinite_halves(h)) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), h);
  }
  return i;
}

// Eight float64 lanes to float32 in mode R (never kNearestAway).
template <int R>
__m256 to_singles(__m512d x) {
  return _mm512_cvt_roundpd_ps(x, R | _MM_FROUND_NO_EXC);
}

// The NaN halves of eight float64 lanes.
__m128i nan_halves64(__m512i bits) { return _mm512_cvtepi64_epi16(nan_bits_as<float64, float16>(bits)); }

template <int R>
std::size_t f64_to_f16_loop(const float64* input, float16* output, std::size_t n, bool stop_on_overflow) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 16 <= n; i += 16) {
    read_ahead.step(input + i, 16);
    const __m512d x0 = _mm512_loadu_pd(input + i);
    const __m512d x1 = _mm512_loadu_pd(input + i + 8);
    const __m512i b0 = _mm512_castpd_si512(x0);
    const __m512i b1 = _mm512_castpd_si512(x1);
    // Two roundings, through float32, each in the mode: the directed ones compose into the
    // directed rounding of x itself, which is what the kernel's one-step adjustment gives.
    constexpr int first = R == kNearestAway ? kNearestEven : R;
    const __m256 y0 = to_singles<first>(x0);
    const __m256 y1 = to_singles<first>(x1);
    const __m512 y = _mm512_insertf32x8(_mm512_castps256_ps512(y0), y1, 1);
    __m256i h = Ps::to_halves<first>(y);
    if constexpr (R == kNearestAway) {
      // The kernel's reference is x itself: only an x that float32 holds exactly can be a tie.
      const __mmask8 exact0 = _mm512_cmp_pd_mask(_mm512_cvtps_pd(y0), x0, _CMP_EQ_OQ);
      const __mmask8 exact1 = _mm512_cmp_pd_mask(_mm512_cvtps_pd(y1), x1, _CMP_EQ_OQ);
      h = ties_away_halves<Ps>(y, h, static_cast<__mmask16>(exact0 | (exact1 << 8)));
    }
    if (nan_halves(h) != 0) {
      const __mmask16 nan = static_cast<__mmask16>(nan_lanes64(b0) | (nan_lanes64(b1) << 8));
      h = _mm256_mask_mov_epi16(h, nan, _mm256_set_m128i(nan_halves64(b1), nan_halves64(b0)));
    }
    if (stop_on_overflow && infinite_halves(h) != 0) {
      const __mmask16 finite = static_cast<__mmask16>(finite_lanes64(b0) | (finite_lanes64(b1) << 8));
      if ((finite & infinite_halves(h)) != 0) break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), h);
  }
  return i;
}

// ---- float64 to float32 ----

// Ties away from zero from the nearest-even results of eight lanes, decided on the float64
// value r (the input, or an integer's reference): r exactly halfway between its truncation t and
// the next value away from zero takes that value. The midpoint is exact in float64, and infinite
// past the largest float32.
__m256i ties_away_singles(__m512d r, __m256i nearest) {
  const __m256i t = _mm256_castps_si256(to_singles<kTowardsZero>(r));
  const __m256i u = _mm256_add_epi32(t, _mm256_set1_epi32(1));
  const __m512d mid = _mm512_mul_pd(
      _mm512_add_pd(_mm512_cvtps_pd(_mm256_castsi256_ps(t)), _mm512_cvtps_pd(_mm256_castsi256_ps(u))),
      _mm512_set1_pd(0.5));
  return _mm256_mask_mov_epi32(nearest, _mm512_cmp_pd_mask(r, mid, _CMP_EQ_OQ), u);
}

template <int R>
std::size_t f64_to_f32_loop(const float64* input, float32* output, std::size_t n, bool stop_on_overflow) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m512d x = _mm512_loadu_pd(input + i);
    const __m512i bits = _mm512_castpd_si512(x);
    __m256i y;
    if constexpr (R == kNearestAway) {
      y = ties_away_singles(x, _mm256_castps_si256(to_singles<kNearestEven>(x)));
    } else {
      y = _mm256_castps_si256(to_singles<R>(x));
    }
    const __m256i magnitude = _mm256_and_si256(y, _mm256_set1_epi32(0x7FFFFFFF));
    const __m256i infinity = _mm256_set1_epi32(0x7F800000);
    if (_mm256_cmpgt_epi32_mask(magnitude, infinity) != 0) {  // NaN results come only from NaNs
      y = _mm256_mask_mov_epi32(y, nan_lanes64(bits), _mm512_cvtepi64_epi32(nan_bits_as<float64, float32>(bits)));
    }
    if (stop_on_overflow) {
      const __mmask8 infinite = _mm256_cmpeq_epi32_mask(magnitude, infinity);
      if (infinite != 0 && (finite_lanes64(bits) & infinite) != 0) break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), y);
  }
  return i;
}

// ---- integers to float16 and float32 ----

// Sixteen 32-bit integers to float32 with ties away from zero (the integer is its own exact
// reference), in the integer domain: the magnitude m plus half a unit in the last place of its
// float32, converted toward zero. For m in [2^e, 2^(e+1)) with e >= 24 the half unit is
// 2^(e-24), read off the exponent of m truncated to float32; below 2^24 every integer is exact
// and nothing is added. The sum stays below 2^(e+1) + 2^(e-24), so truncating it gives the
// nearer of m's two neighbours, the larger at a tie, or 2^(e+1) itself. uint32 magnitudes from
// 2^32 - 2^7 on wrap around in the sum: they round to 2^32.
template <class S>
__m512 ties_away_ints16(__m512i x) {
  constexpr int toward_zero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
  __m512i magnitude = x;  // the int32 minimum's magnitude is 2^31, read as unsigned
  __m512i sign = _mm512_setzero_si512();
  if constexpr (std::is_same_v<S, int32>) {
    magnitude = _mm512_abs_epi32(x);
    sign = _mm512_and_si512(x, splat32(0x80000000u));
  }
  const __m512 truncated = _mm512_cvt_roundepu32_ps(magnitude, toward_zero);
  // 1 << (biased exponent - 151), and zero below 2^24, where the count wraps past 31
  const __m512i count = _mm512_sub_epi32(_mm512_srli_epi32(_mm512_castps_si512(truncated), 23), splat32(151));
  const __m512i half = _mm512_sllv_epi32(splat32(1), count);
  const __m512i sum = _mm512_add_epi32(magnitude, half);
  __m512i y = _mm512_castps_si512(_mm512_cvt_roundepu32_ps(sum, toward_zero));
  if constexpr (std::is_same_v<S, uint32>) {
    y = _mm512_mask_mov_epi32(y, _mm512_cmplt_epu32_mask(sum, magnitude), splat32(0x4F800000u));  // 2^32
  }
  return _mm512_castsi512_ps(_mm512_or_si512(y, sign));
}

// Integer to float32. Nearest even: one rounding straight from the integer. Directed: the
// kernel steps from the nearest value against its float64 reference, which gives the directed
// rounding of that reference: of the integer itself for 32-bit integers (exact in float64),
// of the integer rounded to float64 for 64-bit ones. Ties away from zero: a tie is decided on
// the reference, as in the kernel.
template <class S, int R>
std::size_t int_to_f32_loop(const S* input, float32* output, std::size_t n) {
  constexpr int nearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  std::size_t i = 0;
  if constexpr (sizeof(S) == 4) {
    const ReadAhead read_ahead(input, output, n);
    for (; i + 16 <= n; i += 16) {
      read_ahead.step(input + i, 16);
      __m512 y;
      if constexpr (R == kNearestAway) {
        y = ties_away_ints16<S>(_mm512_loadu_si512(input + i));
      } else {
        // the integer is exact in float64, so the directed rounding of the reference is the
        // hardware's directed conversion of the integer
        y = singles<Ps, S, R>(input + i);
      }
      _mm512_storeu_ps(output + i, y);
    }
  } else {
    const ReadAhead read_ahead(input, output, n);
    for (; i + 8 <= n; i += 8) {
      read_ahead.step(input + i, 8);
      const __m512i x = _mm512_loadu_si512(input + i);
      __m256 y;
      if constexpr (R == kNearestEven || R == kNearestAway) {
        y = std::is_same_v<S, int64> ? _mm512_cvt_roundepi64_ps(x, nearest) : _mm512_cvt_roundepu64_ps(x, nearest);
      }
      if constexpr (R != kNearestEven) {
        const __m512d r = std::is_same_v<S, int64> ? _mm512_cvt_roundepi64_pd(x, nearest) : _mm512_cvt_roundepu64_pd(x, nearest);
        if constexpr (R == kNearestAway) {
          y = _mm256_castsi256_ps(ties_away_singles(r, _mm256_castps_si256(y)));
        } else {
          y = to_singles<R>(r);
        }
      }
      _mm256_storeu_ps(output + i, y);
    }
  }
  return i;
}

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
struct Avx512Forms {
  template <class S, class T>
  static constexpr auto form() {
    if constexpr (is_float_type<S> && sizeof(S) < sizeof(T)) return widen_float_loop<S, T>;
    else if constexpr (std::is_same_v<S, float32> && std::is_same_v<T, float16>) return by_mode<F32ToF16, S, T>;
    else if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float16>) return by_mode<F64ToF16, S, T>;
    else if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float32>) return by_mode<F64ToF32, S, T>;
    else if constexpr (std::is_same_v<T, float16>) return by_mode<IntToF16<Ps, S>::template Loop, S, T>;
    else if constexpr (std::is_same_v<T, float32> && !is_widen_pair<S, T>) return by_mode<IntToF32<S>::template Loop, S, T>;
    else return widen_loop<Ps, Pd, S, T>;
  }
};

}  // namespace

const ToFloatForms* tofloat_forms_avx512_compiled() {
  static constexpr ToFloatForms forms = make_tofloat_forms<Avx512Forms>("avx512");
  return &forms;
}

}  // namespace vextrel::simd

#else

namespace vextrel::simd {
const ToFloatForms* tofloat_forms_avx512_compiled() { return nullptr; }
}  // namespace vextrel::simd

#endif
