// The float16-to-integer rows compiled for AVX2 with F16C, for CPUs without AVX-512 FP16: 32
// halves per step, widened by the hardware to float32 (exact), rounded, tested and converted
// through int32 lanes. Selected only on CPUs that have the instructions.
#include "simd/f2i_f16_forms.h"

#if defined(__AVX2__) && defined(__F16C__)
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

using Lanes = Ymm<float>;

// The range the rounded value is clamped to before the int32 conversion (T's range within the
// finite float16 values; infinities beyond it are set afterwards).
template <class T>
struct Limits {
  static constexpr float clamp_low =
      static_cast<float>(std::numeric_limits<T>::lowest()) < -kHalfMax ? -kHalfMax
                                                                         : static_cast<float>(std::numeric_limits<T>::lowest());
  static constexpr float clamp_high =
      static_cast<float>(std::numeric_limits<T>::max()) > kHalfMax ? kHalfMax
                                                                     : static_cast<float>(std::numeric_limits<T>::max());
  // Whether T reaches beyond the finite float16 values, so that infinities are set to T's
  // extremes rather than clamped (uint16 and every wider type).
  static constexpr bool wider_than_half = static_cast<float>(std::numeric_limits<T>::max()) > kHalfMax;
};

inline __m256i blend_where(__m256i v, __m256 where, std::int32_t value) {
  return _mm256_blendv_epi8(v, _mm256_set1_epi32(value), _mm256_castps_si256(where));
}

// Clean rounded lanes as int32 lanes whose low bits (or, for 64-bit targets, whose sign
// extension) are the results; 64-bit signed targets get their infinities afterwards.
template <class T, OptionalOutOfRangeMode range>
inline __m256i to_int32_lanes(__m256 r) {
  using L = Limits<T>;
  if constexpr (range == OptionalOutOfRangeMode::Wrap) {
    // Finite, at most 65504 in magnitude: exact in int32, whose low bits are the residue. int16
    // keeps saturation at its bound 32768.
    __m256i v = _mm256_cvttps_epi32(r);
    if constexpr (std::is_same_v<T, int16>) {
      v = blend_where(v, _mm256_cmp_ps(r, _mm256_set1_ps(32768.0f), _CMP_EQ_OQ), 32767);
    }
    return v;
  } else {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(r, _mm256_set1_ps(L::clamp_low)), _mm256_set1_ps(L::clamp_high));
    __m256i v = _mm256_cvttps_epi32(c);
    if constexpr (L::wider_than_half && sizeof(T) <= 4) {
      const __m256 positive_infinite = _mm256_cmp_ps(r, _mm256_set1_ps(kInfinity), _CMP_EQ_OQ);
      v = blend_where(v, positive_infinite, static_cast<std::int32_t>(kMax<T>));
      if constexpr (std::is_signed_v<T>) {
        v = blend_where(v, _mm256_cmp_ps(r, _mm256_set1_ps(-kInfinity), _CMP_EQ_OQ),
                        static_cast<std::int32_t>(kLowest<T>));
      }
    } else if constexpr (std::is_same_v<T, uint64>) {
      // All ones, which the sign extension makes uint64's maximum.
      v = blend_where(v, _mm256_cmp_ps(r, _mm256_set1_ps(kInfinity), _CMP_EQ_OQ), -1);
    }
    return v;
  }
}

// Eight int32 lanes widened to 64 bits and stored, with int64's infinities under Clamp and
// without a mode.
template <class T, OptionalOutOfRangeMode range>
inline void store_wide(T* out, __m256i v, __m256 r) {
  __m256i low = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v));
  __m256i high = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
  if constexpr (std::is_same_v<T, int64> && range != OptionalOutOfRangeMode::Wrap) {
    const __m256i positive = _mm256_castps_si256(_mm256_cmp_ps(r, _mm256_set1_ps(kInfinity), _CMP_EQ_OQ));
    const __m256i negative = _mm256_castps_si256(_mm256_cmp_ps(r, _mm256_set1_ps(-kInfinity), _CMP_EQ_OQ));
    const __m256i top = _mm256_set1_epi64x(kMax<std::int64_t>);
    const __m256i bottom = _mm256_set1_epi64x(kLowest<std::int64_t>);
    low = _mm256_blendv_epi8(low, top, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(positive)));
    high = _mm256_blendv_epi8(high, top, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(positive, 1)));
    low = _mm256_blendv_epi8(low, bottom, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(negative)));
    high = _mm256_blendv_epi8(high, bottom, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(negative, 1)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4), high);
}

// The step: 32 halves, converted and stored when no lane needs the element loop, else untouched
// (false).
struct Avx2Step {
  template <class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
  static bool whole(const std::uint16_t* in, T* out) {
    __m256 r[4];
    __m256 flagged = _mm256_setzero_ps();
    for (int k = 0; k < 4; ++k) {
      const __m256 x = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * k)));
      r[k] = f2i_round_vector<Lanes, mode>(x);
      flagged = _mm256_or_ps(flagged, f2i_half_lanes_needing_loop<Lanes, T, range>(x, r[k]));
    }
    if (_mm256_movemask_ps(flagged) != 0) return false;
    __m256i v[4];
    for (int k = 0; k < 4; ++k) v[k] = to_int32_lanes<T, range>(r[k]);
    if constexpr (sizeof(T) == 1) {
      // The low bytes of the int32 lanes, packed without saturation (each is in [0, 255] once
      // masked), then put back in lane order.
      const __m256i byte = _mm256_set1_epi32(0xFF);
      const __m256i words01 = _mm256_packus_epi32(_mm256_and_si256(v[0], byte), _mm256_and_si256(v[1], byte));
      const __m256i words23 = _mm256_packus_epi32(_mm256_and_si256(v[2], byte), _mm256_and_si256(v[3], byte));
      const __m256i bytes = _mm256_packus_epi16(words01, words23);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    } else if constexpr (sizeof(T) == 2) {
      const __m256i word = _mm256_set1_epi32(0xFFFF);
      for (int k = 0; k < 4; k += 2) {
        const __m256i words = _mm256_packus_epi32(_mm256_and_si256(v[k], word), _mm256_and_si256(v[k + 1], word));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), _mm256_permute4x64_epi64(words, 0xD8));
      }
    } else if constexpr (sizeof(T) == 4) {
      for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), v[k]);
    } else {
      for (int k = 0; k < 4; ++k) store_wide<T, range>(out + 8 * k, v[k], r[k]);
    }
    return true;
  }
};

constexpr F2iHalfRows kRows = make_half_rows<Avx2Step>("avx2");

}  // namespace

const F2iHalfRows* f2i_f16_rows_avx2_compiled() { return &kRows; }

}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const F2iHalfRows* f2i_f16_rows_avx2_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
