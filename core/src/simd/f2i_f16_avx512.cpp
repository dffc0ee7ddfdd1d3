// The float16-to-integer rows compiled for AVX-512 (F, BW, VL, DQ) without FP16: 32 halves per
// step, widened by the hardware to float32 (exact) sixteen at a time, rounded, tested in mask
// registers and converted with the truncating down-conversions. Selected only on CPUs that have
// the instructions and lack AVX-512 FP16.
#include "simd/f2i_f16_forms.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__) && \
    defined(__F16C__)
// GCC 12 reports the deliberately undefined pass-through operand of its own AVX-512 intrinsics
// as used, or maybe used, uninitialised (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "bounds.h"
#include "element_types.h"
#include "settings.h"
#include "simd/f2i_f16_rows.h"
#include "simd/f2i_vec.h"
#include "simd/vec_x86.h"

namespace vextrel::simd {
namespace {

using Lanes = Zmm<float>;

// The pair's constants in float32: the range-test bounds (possibly infinite), and the range the
// rounded value is clamped to under Clamp. For 8- and 16-bit targets that is T's own range,
// exact in float32, which also takes infinities to T's extremes; for wider ones it is T's range
// within the finite halves, and infinities are set afterwards.
template <class T>
struct Limits {
  static constexpr float min = PairBounds<float16, T>::min.to_f32();
  static constexpr float max = PairBounds<float16, T>::max.to_f32();
  static constexpr bool clamps_infinities = sizeof(T) <= 2;
  static constexpr float clamp_low =
      clamps_infinities || static_cast<float>(kLowest<T>) >= -kHalfMax ? static_cast<float>(kLowest<T>) : -kHalfMax;
  static constexpr float clamp_high =
      clamps_infinities || static_cast<float>(kMax<T>) <= kHalfMax ? static_cast<float>(kMax<T>) : kHalfMax;
  // Whether the range test's bounds lie inside T's range (8-bit targets): without a mode a lane
  // that passes the test then converts as it is. Elsewhere a bound rounded up into the range
  // (int16's 32768) or infinite (uint16 and wider) passes it, and is saturated as under Clamp.
  static constexpr bool bounds_inside =
      max <= static_cast<float>(std::numeric_limits<T>::max()) && min >= static_cast<float>(std::numeric_limits<T>::lowest());
};

// Whether clean lanes are converted as they are (no clamping, no infinities to set).
template <class T, OptionalOutOfRangeMode range>
constexpr bool converts_plainly = range == OptionalOutOfRangeMode::NoMode && Limits<T>::bounds_inside;

// Clean rounded lanes of a target up to 32 bits, as int32 lanes whose low bits are the results.
// Under Wrap every lane is finite and at most 65504 in magnitude, exact in int32, whose low bits
// are the residue; int16 keeps saturation at its bound 32768. Under Clamp, and without a mode
// where a lane can lie at a bound outside T's range, the lanes are clamped first, and for 32-bit
// targets infinities set to T's extremes.
template <class T, OptionalOutOfRangeMode range>
inline __m512i to_int32_lanes(__m512 r) {
  using L = Limits<T>;
  if constexpr (converts_plainly<T, range>) {
    return _mm512_cvttps_epi32(r);
  } else if constexpr (range == OptionalOutOfRangeMode::Wrap) {
    __m512i v = _mm512_cvttps_epi32(r);
    if constexpr (std::is_same_v<T, int16>) {
      v = _mm512_mask_mov_epi32(v, _mm512_cmp_ps_mask(r, _mm512_set1_ps(32768.0f), _CMP_EQ_OQ), _mm512_set1_epi32(32767));
    }
    return v;
  } else {
    const __m512 c = _mm512_min_ps(_mm512_max_ps(r, _mm512_set1_ps(L::clamp_low)), _mm512_set1_ps(L::clamp_high));
    __m512i v = _mm512_cvttps_epi32(c);
    if constexpr (!L::clamps_infinities) {
      v = _mm512_mask_mov_epi32(v, _mm512_cmp_ps_mask(r, _mm512_set1_ps(kInfinity), _CMP_EQ_OQ),
                                _mm512_set1_epi32(static_cast<std::int32_t>(kMax<T>)));
      if constexpr (std::is_signed_v<T>) {
        v = _mm512_mask_mov_epi32(v, _mm512_cmp_ps_mask(r, _mm512_set1_ps(-kInfinity), _CMP_EQ_OQ),
                                  _mm512_set1_epi32(static_cast<std::int32_t>(kLowest<T>)));
      }
    }
    return v;
  }
}

// Eight clean rounded lanes of a 64-bit target, converted and stored. Every finite half is exact
// in int64, whose bits are also uint64's residue of a negative value under Wrap; under Clamp and
// without a mode (whose bounds are infinite) the lanes are clamped first (to 0 from below for
// uint64) and infinities set to T's extremes.
template <class T, OptionalOutOfRangeMode range>
inline void store_wide(T* out, __m256 r) {
  using L = Limits<T>;
  __m512i v;
  if constexpr (range != OptionalOutOfRangeMode::Wrap) {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(r, _mm256_set1_ps(L::clamp_low)), _mm256_set1_ps(L::clamp_high));
    v = _mm512_cvttps_epi64(c);
    v = _mm512_mask_mov_epi64(v, _mm256_cmp_ps_mask(r, _mm256_set1_ps(kInfinity), _CMP_EQ_OQ),
                              _mm512_set1_epi64(static_cast<long long>(kMax<T>)));
    if constexpr (std::is_signed_v<T>) {
      v = _mm512_mask_mov_epi64(v, _mm256_cmp_ps_mask(r, _mm256_set1_ps(-kInfinity), _CMP_EQ_OQ),
                                _mm512_set1_epi64(static_cast<long long>(kLowest<T>)));
    }
  } else {
    v = _mm512_cvttps_epi64(r);
  }
  _mm512_storeu_si512(out, v);
}

// The step: 32 halves, converted and stored when no lane needs the element loop, else untouched
// (false).
struct Avx512Step {
  template <class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
  static bool whole(const std::uint16_t* in, T* out) {
    const __m512 x0 = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
    const __m512 x1 = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16)));
    const __m512 r0 = f2i_round_vector<Lanes, mode>(x0);
    const __m512 r1 = f2i_round_vector<Lanes, mode>(x1);
    if ((f2i_half_lanes_needing_loop<Lanes, T, range>(x0, r0) | f2i_half_lanes_needing_loop<Lanes, T, range>(x1, r1)) != 0) return false;
    if constexpr (sizeof(T) == 1) {
      const __m128i low = _mm512_cvtepi32_epi8(to_int32_lanes<T, range>(r0));
      const __m128i high = _mm512_cvtepi32_epi8(to_int32_lanes<T, range>(r1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
    } else if constexpr (sizeof(T) == 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(to_int32_lanes<T, range>(r0)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm512_cvtepi32_epi16(to_int32_lanes<T, range>(r1)));
    } else if constexpr (sizeof(T) == 4) {
      _mm512_storeu_si512(out, to_int32_lanes<T, range>(r0));
      _mm512_storeu_si512(out + 16, to_int32_lanes<T, range>(r1));
    } else {
      store_wide<T, range>(out, _mm512_castps512_ps256(r0));
      store_wide<T, range>(out + 8, _mm512_extractf32x8_ps(r0, 1));
      store_wide<T, range>(out + 16, _mm512_castps512_ps256(r1));
      store_wide<T, range>(out + 24, _mm512_extractf32x8_ps(r1, 1));
    }
    return true;
  }
};

constexpr F2iHalfRows kRows = make_half_rows<Avx512Step>("avx512");

}  // namespace

const F2iHalfRows* f2i_f16_rows_avx512_compiled() { return &kRows; }

}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const F2iHalfRows* f2i_f16_rows_avx512_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
