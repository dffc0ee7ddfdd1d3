// AVX2 forms of the conversions into float types, with the F16C float16 conversions: for CPUs
// without AVX-512. F16C rounds float32 to float16 in any of the four hardware modes; float64 and
// 32/64-bit integer sources need AVX-512's per-instruction rounding, so only their nearest-even
// float64 pairs are here. A NaN lane (rare) is rebuilt with the kernel's own NaN rule.
#include "simd/tofloat_fast_paths.h"
#include "simd/tofloat_read_ahead.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__F16C__)
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vextrel::simd {
// Everything here has internal linkage and nothing from the kernels' headers is called: an
// out-of-line copy of a shared function built with this file's instruction set (unoptimised
// builds emit them) could otherwise stand in for the portable one on CPUs without AVX2.
namespace {

enum Rounding : int {
  kNearestEven = _MM_FROUND_TO_NEAREST_INT,
  kTowardsNegative = _MM_FROUND_TO_NEG_INF,
  kTowardsPositive = _MM_FROUND_TO_POS_INF,
  kTowardsZero = _MM_FROUND_TO_ZERO,
  kNearestAway = -1,
};

// The encoding of the float types handled here: float16, float32, float64.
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

template <class F>
bool bits_are_nan(FloatBits<F> bits) {
  return (bits & Encoding<F>::magnitude) > Encoding<F>::infinity;
}
template <class F>
bool bits_are_finite(FloatBits<F> bits) {
  return (bits & Encoding<F>::infinity) != Encoding<F>::infinity;
}

// The kernel's NaN rule for the pairs here (none of them float32 to float64): the sign kept,
// the payload's leading bits aligned (extended with zeros or cut at the low end), the quiet
// bit set.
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
  return static_cast<FloatBits<T>>(sign | ET::infinity | ET::quiet | aligned);
}

// Lanes of eight float16 results that are NaN, and that are infinite, as byte-pair bit masks.
int nan_half_lanes(__m128i h) {
  return _mm_movemask_epi8(_mm_cmpgt_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7FFF)), _mm_set1_epi16(0x7C00)));
}
int infinite_half_lanes(__m128i h) {
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(h, _mm_set1_epi16(0x7FFF)), _mm_set1_epi16(0x7C00)));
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

// Whether a block of eight float16 results holds an overflow: an infinity from a finite input.
template <class S>
bool overflows(const S* input, __m128i h) {
  const int infinite = infinite_half_lanes(h);
  if (infinite == 0) return false;
  for (int k = 0; k < 8; ++k) {
    FloatBits<S> bits;
    std::memcpy(&bits, input + k, sizeof(S));
    if ((infinite >> (2 * k) & 1) != 0 && bits_are_finite<S>(bits)) return true;
  }
  return false;
}

// Ties away from zero from the nearest-even halves h of y (see the AVX-512 form): y exactly
// halfway between its truncation and the next value away from zero takes that value.
__m128i ties_away_halves(__m256 y, __m128i h) {
  const __m128i t = _mm256_cvtps_ph(y, kTowardsZero);
  const __m128i u = _mm_add_epi16(t, _mm_set1_epi16(1));
  const __m256 mid = _mm256_mul_ps(_mm256_add_ps(_mm256_cvtph_ps(t), _mm256_cvtph_ps(u)), _mm256_set1_ps(0.5f));
  const __m256i tie = _mm256_castps_si256(_mm256_cmp_ps(y, mid, _CMP_EQ_OQ));
  const __m128i tie16 = _mm_packs_epi32(_mm256_castsi256_si128(tie), _mm256_extracti128_si256(tie, 1));
  return _mm_blendv_epi8(h, u, tie16);
}

template <int R>
__m128i halves(__m256 y) {
  if constexpr (R == kNearestAway) {
    return ties_away_halves(y, _mm256_cvtps_ph(y, kNearestEven));
  } else {
    return _mm256_cvtps_ph(y, R);
  }
}

std::size_t f16_to_f32(const float16* input, float32* output, std::size_t n, RoundingMode, bool) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
    _mm256_storeu_ps(output + i, _mm256_cvtph_ps(h));
    if (nan_half_lanes(h) != 0) rebuild_nan_lanes(input + i, output + i, 8);
  }
  return i;
}

std::size_t f16_to_f64(const float16* input, float64* output, std::size_t n, RoundingMode, bool) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
    const __m256 y = _mm256_cvtph_ps(h);
    _mm256_storeu_pd(output + i, _mm256_cvtps_pd(_mm256_castps256_ps128(y)));
    _mm256_storeu_pd(output + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(y, 1)));
    if (nan_half_lanes(h) != 0) rebuild_nan_lanes(input + i, output + i, 8);
  }
  return i;
}

template <int R>
std::size_t f32_to_f16_loop(const float32* input, float16* output, std::size_t n, bool stop_on_overflow) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m128i h = halves<R>(_mm256_loadu_ps(input + i));
    if (stop_on_overflow && overflows(input + i, h)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), h);
    if (nan_half_lanes(h) != 0) rebuild_nan_lanes(input + i, output + i, 8);
  }
  return i;
}

// float64 to float16 to nearest even, twice (through float32) as the kernel does. The float32
// step follows the rounding mode of the floating-point unit, as the portable step does.
std::size_t f64_to_f16(const float64* input, float16* output, std::size_t n, RoundingMode mode, bool stop_on_overflow) {
  if (mode.value != RoundingMode::NearestEven) return 0;
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    const __m128 y0 = _mm256_cvtpd_ps(_mm256_loadu_pd(input + i));
    const __m128 y1 = _mm256_cvtpd_ps(_mm256_loadu_pd(input + i + 4));
    const __m128i h = _mm256_cvtps_ph(_mm256_set_m128(y1, y0), kNearestEven);
    if (stop_on_overflow && overflows(input + i, h)) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), h);
    if (nan_half_lanes(h) != 0) rebuild_nan_lanes(input + i, output + i, 8);
  }
  return i;
}

template <class S, int R>
std::size_t small_int_to_f16_loop(const S* input, float16* output, std::size_t n) {
  std::size_t i = 0;
  const ReadAhead read_ahead(input, output, n);
  for (; i + 8 <= n; i += 8) {
    read_ahead.step(input + i, 8);
    __m256i w;
    if constexpr (std::is_same_v<S, int8>) w = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + i)));
    else if constexpr (std::is_same_v<S, uint8>) w = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(input + i)));
    else if constexpr (std::is_same_v<S, int16>) w = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)));
    else w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)));
    // exact in float32, so the float16 rounding decides alone
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), halves<R>(_mm256_cvtepi32_ps(w)));
  }
  return i;
}

// ---- the widening pairs: every result exact, 64-bit integers to nearest even ----

// Eight integers of at most 16 bits as 32-bit integers (exact, sign or zero extended).
template <class S>
__m256i small_ints8(const S* p) {
  if constexpr (std::is_same_v<S, int8>) return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  else if constexpr (std::is_same_v<S, uint8>) return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  else if constexpr (std::is_same_v<S, int16>) return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  else return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Four 64-bit integers to the nearest float64 without a 64-bit conversion instruction: the
// halves placed in the fractions of 2^52 and 2^84 and recombined with one rounding, exactly as
// int64_to_nearest_float64 (int_to_float_widening.h) shows.
template <class S>
__m256d nearest_doubles4(__m256i x) {
  constexpr bool is_signed = std::is_same_v<S, int64>;
  const __m256i low_exponent = _mm256_set1_epi64x(0x4330000000000000ll);
  // the high half moved down, its sign bit flipped for int64, under the exponent of 2^84
  const __m256i high_key = _mm256_set1_epi64x(is_signed ? 0x4530000080000000ll : 0x4530000000000000ll);
  const __m256d offset = _mm256_set1_pd(0x1p84 + (is_signed ? 0x1p63 : 0.0) + 0x1p52);
  const __m256d low = _mm256_castsi256_pd(_mm256_blend_epi32(x, low_exponent, 0xAA));
  const __m256d high = _mm256_castsi256_pd(_mm256_xor_si256(_mm256_srli_epi64(x, 32), high_key));
  return _mm256_add_pd(_mm256_sub_pd(high, offset), low);
}

// Four uint32 to float64, exactly: 2^52 + x, less 2^52.
__m256d unsigned_doubles4(__m128i x) {
  const __m256i biased = _mm256_or_si256(_mm256_cvtepu32_epi64(x), _mm256_set1_epi64x(0x4330000000000000ll));
  return _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_set1_pd(0x1p52));
}

// The conversions here follow the floating-point unit's rounding mode, nearest even, as the
// portable loop's do; only the 64-bit ones ever round.
template <class S, class T>
std::size_t widen_loop(const S* input, T* output, std::size_t n) {
  std::size_t i = 0;
  if constexpr (std::is_same_v<T, float32>) {
    const ReadAhead read_ahead(input, output, n);
    for (; i + 8 <= n; i += 8) {
      read_ahead.step(input + i, 8);
      _mm256_storeu_ps(output + i, _mm256_cvtepi32_ps(small_ints8(input + i)));
    }
  } else if constexpr (sizeof(S) == 8) {
    const ReadAhead read_ahead(input, output, n);
    for (; i + 8 <= n; i += 8) {
      read_ahead.step(input + i, 8);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i + 4));
      _mm256_storeu_pd(output + i, nearest_doubles4<S>(a));
      _mm256_storeu_pd(output + i + 4, nearest_doubles4<S>(b));
    }
  } else if constexpr (std::is_same_v<S, uint32>) {
    const ReadAhead read_ahead(input, output, n);
    for (; i + 8 <= n; i += 8) {
      read_ahead.step(input + i, 8);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i + 4));
      _mm256_storeu_pd(output + i, unsigned_doubles4(a));
      _mm256_storeu_pd(output + i + 4, unsigned_doubles4(b));
    }
  } else {
    const ReadAhead read_ahead(input, output, n);
    for (; i + 8 <= n; i += 8) {
      read_ahead.step(input + i, 8);
      __m256i w;
      if constexpr (std::is_same_v<S, int32>) {
        w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
      } else {
        w = small_ints8(input + i);
      }
      _mm256_storeu_pd(output + i, _mm256_cvtepi32_pd(_mm256_castsi256_si128(w)));
      _mm256_storeu_pd(output + i + 4, _mm256_cvtepi32_pd(_mm256_extracti128_si256(w, 1)));
    }
  }
  return i;
}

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

template <int R>
struct F32ToF16 {
  static std::size_t run(const float32* in, float16* out, std::size_t n, bool s) { return f32_to_f16_loop<R>(in, out, n, s); }
};
template <class S>
struct SmallIntToF16 {
  template <int R>
  struct Loop {
    static std::size_t run(const S* in, float16* out, std::size_t n, bool) { return small_int_to_f16_loop<S, R>(in, out, n); }
  };
};

template <class S, class T>
std::size_t convert_nothing(const S*, T*, std::size_t, RoundingMode, bool) {
  return 0;
}

}  // namespace

const ToFloatForms* tofloat_forms_avx2_compiled() {
  static constexpr ToFloatForms forms{
      "avx2",
      f16_to_f32,
      f16_to_f64,
      convert_nothing<float32, float64>,  // the compiler's own loop is as fast
      by_mode<F32ToF16, float32, float16>,
      f64_to_f16,
      convert_nothing<float64, float32>,
      by_mode<SmallIntToF16<int8>::Loop, int8, float16>,
      by_mode<SmallIntToF16<int16>::Loop, int16, float16>,
      convert_nothing<int32, float16>,
      convert_nothing<int64, float16>,
      by_mode<SmallIntToF16<uint8>::Loop, uint8, float16>,
      by_mode<SmallIntToF16<uint16>::Loop, uint16, float16>,
      convert_nothing<uint32, float16>,
      convert_nothing<uint64, float16>,
      convert_nothing<int32, float32>,
      convert_nothing<int64, float32>,
      convert_nothing<uint32, float32>,
      convert_nothing<uint64, float32>,
      widen_loop<int8, float32>,
      widen_loop<int16, float32>,
      widen_loop<uint8, float32>,
      widen_loop<uint16, float32>,
      widen_loop<int8, float64>,
      widen_loop<int16, float64>,
      widen_loop<int32, float64>,
      widen_loop<int64, float64>,
      widen_loop<uint8, float64>,
      widen_loop<uint16, float64>,
      widen_loop<uint32, float64>,
      widen_loop<uint64, float64>,
  };
  return &forms;
}

}  // namespace vextrel::simd

#else

namespace vextrel::simd {
const ToFloatForms* tofloat_forms_avx2_compiled() { return nullptr; }
}  // namespace vextrel::simd

#endif
