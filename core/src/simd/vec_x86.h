// One name per operation on the x86 float vectors (AVX2's 256-bit and AVX-512's 512-bit, float32
// and float64 lanes), so that each float-conversion algorithm is written once, as a template over
// the vector's operations, and instantiated in each instruction-set file. Where AVX-512 has its
// own instruction for a step (mask registers, roundscale, abs, masked add and compare), its
// operations use it: each width keeps the instructions it was written with.
//
// Each translation unit that includes this header compiles its own copy for its instruction set:
// everything here has internal linkage and calls only the compiler's intrinsics, so no
// out-of-line copy built for one instruction set (unoptimised builds emit them) can be picked by
// the linker for code that runs on another.
#pragma once

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "element_types.h"

namespace vextrel::simd {
namespace {

// VecOps<Scalar, bits>: the operations on the vector of `bits` bits with Scalar lanes (named by
// its lanes and width: a vector type itself loses its attributes as a template argument). Every
// float specialisation has
//   V, M (a lane mask), Scalar, lanes
//   load, store, set1, zero, add, sub, mul, min, max, abs, sign (the sign bits alone), bit_or
//   round<imm> (a rounding-control immediate), floor
//   cmp<imm> (a _CMP_ predicate, giving M), both and either (M and, or M), bits (M as an integer),
//   test<imm> (bits of cmp), select(m, if_clear, if_set), add_where(m, a, b) (a + b where m)
// and conversions: float32 vectors from and to float16 and from 32-bit (AVX-512: and 64-bit)
// integers, float64 vectors from 32- and 64-bit integers. The 512-bit integer-lane
// specialisations have only what the bit-pattern steps of the forms use.
template <class Scalar, int bits>
struct VecOps;

// The 256-bit vector of float or double lanes.
template <class F>
using Ymm = VecOps<F, 256>;

template <>
struct VecOps<float, 256> {
  using V = __m256;
  using M = __m256;  // all-ones lanes
  using Scalar = float;
  using Halves = __m128i;  // the lanes as float16
  using Int32 = __m256i;
  using Int32Half = __m128i;
  static constexpr std::size_t lanes = 8;

  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V a) { _mm256_storeu_ps(p, a); }
  static V set1(float v) { return _mm256_set1_ps(v); }
  static V zero() { return _mm256_setzero_ps(); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V min(V a, V b) { return _mm256_min_ps(a, b); }
  static V max(V a, V b) { return _mm256_max_ps(a, b); }
  static V abs(V a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  static V sign(V a) { return _mm256_and_ps(a, _mm256_set1_ps(-0.0f)); }
  static V bit_or(V a, V b) { return _mm256_or_ps(a, b); }
  template <int imm>
  static V round(V a) {
    return _mm256_round_ps(a, imm);
  }
  static V floor(V a) { return _mm256_floor_ps(a); }
  template <int imm>
  static M cmp(V a, V b) {
    return _mm256_cmp_ps(a, b, imm);
  }
  static M both(M a, M b) { return _mm256_and_ps(a, b); }
  static M either(M a, M b) { return _mm256_or_ps(a, b); }
  static int bits(M m) { return _mm256_movemask_ps(m); }
  template <int imm>
  static int test(V a, V b) {
    return bits(cmp<imm>(a, b));
  }
  static V select(M m, V if_clear, V if_set) { return _mm256_blendv_ps(if_clear, if_set, m); }
  static V add_where(M m, V a, V b) { return _mm256_add_ps(a, _mm256_and_ps(m, b)); }

  // float16 conversions of all lanes (F16C), and the next encoding up of each half.
  template <int imm>
  static Halves to_halves(V a) {
    return _mm256_cvtps_ph(a, imm);
  }
  static V from_halves(Halves h) { return _mm256_cvtph_ps(h); }
  static void store_halves(float16* p, Halves h) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), h); }
  static Halves next_halves(Halves h) { return _mm_add_epi16(h, _mm_set1_epi16(1)); }
  static Halves select_halves(M m, Halves if_clear, Halves if_set) {
    const __m256i wide = _mm256_castps_si256(m);
    return _mm_blendv_epi8(if_clear, if_set, _mm_packs_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1)));
  }

  // A lane's worth of integers of at most 16 bits, sign or zero extended to int32 (exact).
  template <class S>
  static Int32 load_int32(const S* p) {
    static_assert(sizeof(S) <= 2);
    if constexpr (std::is_same_v<S, int8>) return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else if constexpr (std::is_same_v<S, uint8>) return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else if constexpr (std::is_same_v<S, int16>) return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static V from_int32(Int32 a) { return _mm256_cvtepi32_ps(a); }
  static Int32Half lower(Int32 a) { return _mm256_castsi256_si128(a); }
  static Int32Half upper(Int32 a) { return _mm256_extracti128_si256(a, 1); }
};

template <>
struct VecOps<double, 256> {
  using V = __m256d;
  using M = __m256d;
  using Scalar = double;
  using Int32Half = __m128i;  // as many int32 lanes as this vector has
  using Int64 = __m256i;
  static constexpr std::size_t lanes = 4;

  static V load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, V a) { _mm256_storeu_pd(p, a); }
  static V set1(double v) { return _mm256_set1_pd(v); }
  static V zero() { return _mm256_setzero_pd(); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V min(V a, V b) { return _mm256_min_pd(a, b); }
  static V max(V a, V b) { return _mm256_max_pd(a, b); }
  static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
  static V sign(V a) { return _mm256_and_pd(a, _mm256_set1_pd(-0.0)); }
  static V bit_or(V a, V b) { return _mm256_or_pd(a, b); }
  template <int imm>
  static V round(V a) {
    return _mm256_round_pd(a, imm);
  }
  static V floor(V a) { return _mm256_floor_pd(a); }
  template <int imm>
  static M cmp(V a, V b) {
    return _mm256_cmp_pd(a, b, imm);
  }
  static M both(M a, M b) { return _mm256_and_pd(a, b); }
  static M either(M a, M b) { return _mm256_or_pd(a, b); }
  static int bits(M m) { return _mm256_movemask_pd(m); }
  template <int imm>
  static int test(V a, V b) {
    return bits(cmp<imm>(a, b));
  }
  static V select(M m, V if_clear, V if_set) { return _mm256_blendv_pd(if_clear, if_set, m); }
  static V add_where(M m, V a, V b) { return _mm256_add_pd(a, _mm256_and_pd(m, b)); }

  // 32-bit integers, loaded and converted (exact).
  static Int32Half load_int32(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
  template <class S>
  static V from_int32(Int32Half a) {
    if constexpr (std::is_same_v<S, uint32>) {
      // 2^52 + a, less 2^52: AVX2 has no unsigned conversion
      const __m256i biased = _mm256_or_si256(_mm256_cvtepu32_epi64(a), _mm256_set1_epi64x(0x4330000000000000ll));
      return _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_set1_pd(0x1p52));
    } else {
      return _mm256_cvtepi32_pd(a);
    }
  }
  // 64-bit integers to the nearest float64, without a 64-bit conversion instruction: the halves
  // placed in the fractions of 2^52 and 2^84 and recombined with one rounding, exactly as
  // int64_to_nearest_float64 (int_to_float_widening.h) shows.
  static Int64 load_int64(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  template <class S>
  static V from_int64(Int64 a) {
    constexpr bool is_signed = std::is_same_v<S, int64>;
    const __m256i low_exponent = _mm256_set1_epi64x(0x4330000000000000ll);
    // the high half moved down, its sign bit flipped for int64, under the exponent of 2^84
    const __m256i high_key = _mm256_set1_epi64x(is_signed ? 0x4530000080000000ll : 0x4530000000000000ll);
    const __m256d offset = _mm256_set1_pd(0x1p84 + (is_signed ? 0x1p63 : 0.0) + 0x1p52);
    const __m256d low = _mm256_castsi256_pd(_mm256_blend_epi32(a, low_exponent, 0xAA));
    const __m256d high = _mm256_castsi256_pd(_mm256_xor_si256(_mm256_srli_epi64(a, 32), high_key));
    return _mm256_add_pd(_mm256_sub_pd(high, offset), low);
  }
};

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__)

// The 512-bit vector of float or double lanes.
template <class F>
using Zmm = VecOps<F, 512>;

// Lane masks of the 512-bit vectors: mask registers, one bit a lane.
template <class Mask>
struct MaskOps512 {
  using M = Mask;
  static M both(M a, M b) { return static_cast<M>(a & b); }
  static M either(M a, M b) { return static_cast<M>(a | b); }
  static M bits(M m) { return m; }
};

template <>
struct VecOps<float, 512> : MaskOps512<__mmask16> {
  using V = __m512;
  using Scalar = float;
  using Halves = __m256i;
  using Int32 = __m512i;
  using Int32Half = __m256i;
  static constexpr std::size_t lanes = 16;

  static V load(const float* p) { return _mm512_loadu_ps(p); }
  static V load(const float* p, M m) { return _mm512_maskz_loadu_ps(m, p); }
  static void store(float* p, V a) { _mm512_storeu_ps(p, a); }
  static V set1(float v) { return _mm512_set1_ps(v); }
  static V zero() { return _mm512_setzero_ps(); }
  static V add(V a, V b) { return _mm512_add_ps(a, b); }
  static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V min(V a, V b) { return _mm512_min_ps(a, b); }
  static V max(V a, V b) { return _mm512_max_ps(a, b); }
  static V abs(V a) { return _mm512_abs_ps(a); }
  static V sign(V a) { return _mm512_and_ps(a, _mm512_set1_ps(-0.0f)); }
  static V bit_or(V a, V b) { return _mm512_or_ps(a, b); }
  template <int imm>
  static V round(V a) {
    return _mm512_roundscale_ps(a, imm);
  }
  static V floor(V a) { return _mm512_roundscale_ps(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  // Compared only in the lanes of `among` (the others clear).
  template <int imm>
  static M cmp(V a, V b, M among = static_cast<M>(~0u)) {
    return _mm512_mask_cmp_ps_mask(among, a, b, imm);
  }
  template <int imm>
  static M test(V a, V b) {
    return cmp<imm>(a, b);
  }
  static V select(M m, V if_clear, V if_set) { return _mm512_mask_blend_ps(m, if_clear, if_set); }
  static V add_where(M m, V a, V b) { return _mm512_mask_add_ps(a, m, a, b); }

  template <int imm>
  static Halves to_halves(V a) {
    return _mm512_cvt_roundps_ph(a, imm);
  }
  static V from_halves(Halves h) { return _mm512_cvtph_ps(h); }
  static void store_halves(float16* p, Halves h) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), h); }
  static Halves next_halves(Halves h) { return _mm256_add_epi16(h, _mm256_set1_epi16(1)); }
  static Halves select_halves(M m, Halves if_clear, Halves if_set) { return _mm256_mask_mov_epi16(if_clear, m, if_set); }

  template <class S>
  static Int32 load_int32(const S* p) {
    static_assert(sizeof(S) <= 2);
    if constexpr (std::is_same_v<S, int8>) return _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else if constexpr (std::is_same_v<S, uint8>) return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else if constexpr (std::is_same_v<S, int16>) return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    else return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  }
  static V from_int32(Int32 a) { return _mm512_cvtepi32_ps(a); }
  // Sixteen 32- or 64-bit integers to float32 under the rounding-control immediate imm.
  template <class S, int imm>
  static V from_ints(const S* p) {
    if constexpr (std::is_same_v<S, int32>) {
      return _mm512_cvt_roundepi32_ps(_mm512_loadu_si512(p), imm);
    } else if constexpr (std::is_same_v<S, uint32>) {
      return _mm512_cvt_roundepu32_ps(_mm512_loadu_si512(p), imm);
    } else if constexpr (std::is_same_v<S, int64>) {
      const __m256 lo = _mm512_cvt_roundepi64_ps(_mm512_loadu_si512(p), imm);
      const __m256 hi = _mm512_cvt_roundepi64_ps(_mm512_loadu_si512(p + 8), imm);
      return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
    } else {
      static_assert(std::is_same_v<S, uint64>);
      const __m256 lo = _mm512_cvt_roundepu64_ps(_mm512_loadu_si512(p), imm);
      const __m256 hi = _mm512_cvt_roundepu64_ps(_mm512_loadu_si512(p + 8), imm);
      return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
    }
  }
  static Int32Half lower(Int32 a) { return _mm512_castsi512_si256(a); }
  static Int32Half upper(Int32 a) { return _mm512_extracti64x4_epi64(a, 1); }
};

template <>
struct VecOps<double, 512> : MaskOps512<__mmask8> {
  using V = __m512d;
  using Scalar = double;
  using Int32Half = __m256i;
  using Int64 = __m512i;
  static constexpr std::size_t lanes = 8;

  static V load(const double* p) { return _mm512_loadu_pd(p); }
  static V load(const double* p, M m) { return _mm512_maskz_loadu_pd(m, p); }
  static void store(double* p, V a) { _mm512_storeu_pd(p, a); }
  static V set1(double v) { return _mm512_set1_pd(v); }
  static V zero() { return _mm512_setzero_pd(); }
  static V add(V a, V b) { return _mm512_add_pd(a, b); }
  static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V min(V a, V b) { return _mm512_min_pd(a, b); }
  static V max(V a, V b) { return _mm512_max_pd(a, b); }
  static V abs(V a) { return _mm512_abs_pd(a); }
  static V sign(V a) { return _mm512_and_pd(a, _mm512_set1_pd(-0.0)); }
  static V bit_or(V a, V b) { return _mm512_or_pd(a, b); }
  template <int imm>
  static V round(V a) {
    return _mm512_roundscale_pd(a, imm);
  }
  static V floor(V a) { return _mm512_roundscale_pd(a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
  template <int imm>
  static M cmp(V a, V b, M among = static_cast<M>(~0u)) {
    return _mm512_mask_cmp_pd_mask(among, a, b, imm);
  }
  template <int imm>
  static M test(V a, V b) {
    return cmp<imm>(a, b);
  }
  static V select(M m, V if_clear, V if_set) { return _mm512_mask_blend_pd(m, if_clear, if_set); }
  static V add_where(M m, V a, V b) { return _mm512_mask_add_pd(a, m, a, b); }

  static Int32Half load_int32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
  template <class S>
  static V from_int32(Int32Half a) {
    if constexpr (std::is_same_v<S, uint32>) return _mm512_cvtepu32_pd(a);
    else return _mm512_cvtepi32_pd(a);
  }
  static Int64 load_int64(const void* p) { return _mm512_loadu_si512(p); }
  template <class S>
  static V from_int64(Int64 a) {
    if constexpr (std::is_same_v<S, uint64>) return _mm512_cvtepu64_pd(a);
    else return _mm512_cvtepi64_pd(a);
  }
};

// VecOps<uint32 or uint64, 512>: the 512-bit vector of integer lanes, as far as the float
// forms use it (bit patterns of float lanes).
template <>
struct VecOps<std::uint32_t, 512> : MaskOps512<__mmask16> {
  using V = __m512i;
  static V set1(std::uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  static V bit_and(V a, V b) { return _mm512_and_si512(a, b); }
  static V bit_or(V a, V b) { return _mm512_or_si512(a, b); }
  template <int count>
  static V shift_left(V a) {
    return _mm512_slli_epi32(a, count);
  }
  template <int count>
  static V shift_right(V a) {
    return _mm512_srli_epi32(a, count);
  }
  static V select(M m, V if_clear, V if_set) { return _mm512_mask_mov_epi32(if_clear, m, if_set); }
};

template <>
struct VecOps<std::uint64_t, 512> : MaskOps512<__mmask8> {
  using V = __m512i;
  static V set1(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
  static V bit_and(V a, V b) { return _mm512_and_si512(a, b); }
  static V bit_or(V a, V b) { return _mm512_or_si512(a, b); }
  template <int count>
  static V shift_left(V a) {
    return _mm512_slli_epi64(a, count);
  }
  template <int count>
  static V shift_right(V a) {
    return _mm512_srli_epi64(a, count);
  }
  static V select(M m, V if_clear, V if_set) { return _mm512_mask_mov_epi64(if_clear, m, if_set); }
};

#endif

}  // namespace
}  // namespace vextrel::simd
#endif
