// The float16-to-integer rows compiled for AVX-512 FP16: 32 halves per vector, rounded, tested
// and converted in half precision, with no widening to float32. Selected only on CPUs that have
// the instructions.
#include "simd/f2i_f16_forms.h"

#if defined(__AVX512FP16__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && \
    defined(__AVX512DQ__)
// GCC 12 reports the deliberately undefined pass-through operand of its own AVX-512 intrinsics
// as maybe used uninitialised (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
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
#include "simd/rounding_immediate.h"

namespace vextrel::simd {
namespace {

// Named constants rather than calls: at -O0 a call would emit an out-of-line copy built for this
// file's instruction set, which the linker could pick for every other caller.
template <class T>
constexpr T kMax = std::numeric_limits<T>::max();

// float16 bit patterns used as constants.
constexpr std::uint16_t kSignBit = 0x8000;
constexpr std::uint16_t kHalfOne = 0x3C00;    // 1.0
constexpr std::uint16_t kHalfPoint5 = 0x3800;  // 0.5
constexpr std::uint16_t kHalf2p15 = 0x7800;    // 32768
constexpr std::uint16_t kHalfInf = 0x7C00;

inline __m512h half_splat(std::uint16_t bits) { return _mm512_castsi512_ph(_mm512_set1_epi16(static_cast<short>(bits))); }

// Lane tests by comparisons. (Not vfpclassph: GCC 12's unoptimised form of its intrinsic
// classifies only the low 8 of the 32 lanes.)
inline __mmask32 nan_lanes(__m512h x) { return _mm512_cmp_ph_mask(x, x, _CMP_UNORD_Q); }
inline __mmask32 non_finite_lanes(__m512h x) {
  return _mm512_cmp_ph_mask(_mm512_abs_ph(x), half_splat(kHalfInf), _CMP_NLT_UQ);
}
inline __mmask32 positive_infinite_lanes(__m512h x) { return _mm512_cmp_ph_mask(x, half_splat(kHalfInf), _CMP_EQ_OQ); }

// copysign(magnitude, x) for every lane, magnitude given by its bits.
inline __m512h with_sign_of(__m512h x, std::uint16_t magnitude) {
  return _mm512_castsi512_ph(
      _mm512_or_si512(_mm512_and_si512(_mm512_castph_si512(x), _mm512_set1_epi16(static_cast<short>(kSignBit))),
                      _mm512_set1_epi16(static_cast<short>(magnitude))));
}

// Every lane rounded to an integral value as the element loop rounds it (in float32, which is
// exact for float16 and gives the same integral value). NearestAway, which the hardware lacks, is
// the truncation moved one step away from zero where the dropped fraction is at least 0.5: the
// fraction x - trunc(x) is exact, and a value with a fraction is below 1024 in magnitude, where
// adding 1 is exact too. (Adding 0.5 in half precision would round: 0.49976 + 0.5 gives 1.)
template <RoundingMode::Value mode>
inline __m512h round_lanes(__m512h x) {
  if constexpr (mode == RoundingMode::NearestAway) {
    const __m512h t = _mm512_roundscale_ph(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512h fraction = _mm512_sub_ph(x, t);
    const __mmask32 away = _mm512_cmp_ph_mask(_mm512_abs_ph(fraction), half_splat(kHalfPoint5), _CMP_GE_OQ);
    return _mm512_mask_add_ph(t, away, t, with_sign_of(x, kHalfOne));
  } else {
    constexpr int imm = kRoundingImmediate<mode>;
    return _mm512_roundscale_ph(x, imm | _MM_FROUND_NO_EXC);
  }
}

// The pair's range-test bounds as float16 bits (possibly infinite).
template <class T>
struct HalfBounds {
  static constexpr std::uint16_t min = PairBounds<float16, T>::min.to_bits();
  static constexpr std::uint16_t max = PairBounds<float16, T>::max.to_bits();
  static constexpr bool whole_line = min == (kSignBit | kHalfInf) && max == kHalfInf;
};

// The lanes that need the element loop: NaN in every mode, infinities under Wrap, and rounded
// values outside [min, max] without a mode (x as loaded, r rounded).
template <class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
inline __mmask32 lanes_needing_loop(__m512h x, __m512h r) {
  using B = HalfBounds<T>;
  if constexpr (range == OptionalOutOfRangeMode::Clamp) {
    return nan_lanes(x);
  } else if constexpr (range == OptionalOutOfRangeMode::Wrap) {
    return non_finite_lanes(x);
  } else if constexpr (B::whole_line) {
    // Every value but NaN is inside [-inf, +inf] once rounded.
    return nan_lanes(x);
  } else {
    const __mmask32 inside = _mm512_cmp_ph_mask(r, half_splat(B::min), _CMP_GE_OQ) &
                             _mm512_cmp_ph_mask(r, half_splat(B::max), _CMP_LE_OQ);
    return static_cast<__mmask32>(~inside);
  }
}

// Lanes of magnitude 32768 or more (integral multiples of 32, up to 65504) moved by 32768 toward
// zero, exactly, so that they fit int16; the moved lanes are returned. 32768 is 0 modulo 2^8 and
// 2^15 modulo 2^16, so the residues of the moved lanes are those of the results (plus 2^15 for
// 16-bit targets).
inline __mmask32 lower_by_2p15(__m512h& r) {
  const __mmask32 big = _mm512_cmp_ph_mask(_mm512_abs_ph(r), half_splat(kHalf2p15), _CMP_GE_OQ);
  r = _mm512_mask_sub_ph(r, big, r, with_sign_of(r, kHalf2p15));
  return big;
}

// 8-bit targets: 32 lanes of int16 narrowed to their low bytes.
inline void store_bytes(void* out, __m512i v16, __mmask32 lanes, bool whole) {
  const __m256i v8 = _mm512_cvtepi16_epi8(v16);
  if (whole) {
    _mm256_storeu_si256(static_cast<__m256i*>(out), v8);
  } else {
    _mm256_mask_storeu_epi8(out, lanes, v8);
  }
}

inline void store_words(void* out, __m512i v16, __mmask32 lanes, bool whole) {
  if (whole) {
    _mm512_storeu_si512(out, v16);
  } else {
    _mm512_mask_storeu_epi16(out, lanes, v16);
  }
}

// Quarters and halves of a vector of halves, as the narrower half-precision vectors the 32- and
// 64-bit conversions take.
inline __m256h half_of(__m512h r, int k) {
  return _mm256_castsi256_ph(k == 0 ? _mm512_castsi512_si256(_mm512_castph_si512(r))
                                    : _mm512_extracti64x4_epi64(_mm512_castph_si512(r), 1));
}

template <int k>
inline __m128h quarter_of(__m512h r) {
  return _mm_castsi128_ph(_mm512_extracti32x4_epi32(_mm512_castph_si512(r), k));
}

// The rounded lanes (integral, and clean under the form's modes) converted to T and stored.
// `lanes` names the lanes to store when `whole` is false.
template <class T, OptionalOutOfRangeMode range>
inline void convert_and_store(__m512h r, T* out, __mmask32 lanes, bool whole) {
  using B = HalfBounds<T>;
  constexpr bool wrap = range == OptionalOutOfRangeMode::Wrap;
  if constexpr (sizeof(T) == 1) {
    __m512i v16;
    if constexpr (wrap) {
      // The exact residue modulo 2^8 (the bounds are exact, so in-range values are themselves).
      lower_by_2p15(r);
      v16 = _mm512_cvttph_epi16(r);
    } else if constexpr (range == OptionalOutOfRangeMode::Clamp) {
      v16 = _mm512_cvttph_epi16(_mm512_min_ph(_mm512_max_ph(r, half_splat(B::min)), half_splat(B::max)));
    } else {
      v16 = _mm512_cvttph_epi16(r);
    }
    store_bytes(out, v16, lanes, whole);
  } else if constexpr (sizeof(T) == 2) {
    __m512i v16;
    if constexpr (wrap) {
      // The exact residue modulo 2^16 of the lanes outside int16's range, 32768 given back as
      // the top bit; int16 keeps saturation at its bound 32768, which gives 32767.
      __mmask32 at_bound = 0;
      if constexpr (std::is_signed_v<T>) at_bound = _mm512_cmp_ph_mask(r, half_splat(kHalf2p15), _CMP_EQ_OQ);
      const __mmask32 big = lower_by_2p15(r);
      v16 = _mm512_cvttph_epi16(r);
      v16 = _mm512_mask_blend_epi16(big, v16, _mm512_xor_si512(v16, _mm512_set1_epi16(static_cast<short>(kSignBit))));
      v16 = _mm512_mask_mov_epi16(v16, at_bound, _mm512_set1_epi16(kMax<std::int16_t>));
    } else if constexpr (std::is_signed_v<T>) {
      // From 32768 up (the bound, and +inf under Clamp) int16's maximum; below -32768 the
      // conversion's out-of-range value is int16's minimum already.
      v16 = _mm512_cvttph_epi16(r);
      v16 = _mm512_mask_mov_epi16(v16, _mm512_cmp_ph_mask(r, half_splat(kHalf2p15), _CMP_GE_OQ),
                                  _mm512_set1_epi16(kMax<std::int16_t>));
    } else {
      // Negative values give 0; +inf gives the conversion's out-of-range value, 65535.
      v16 = _mm512_cvttph_epu16(_mm512_max_ph(r, _mm512_setzero_ph()));
    }
    store_words(out, v16, lanes, whole);
  } else {
    // 32- and 64-bit targets hold every finite float16. Signed targets: -inf gives the
    // conversion's out-of-range value, T's minimum, and +inf is set to T's maximum; unsigned
    // targets: negative values give 0 and +inf the out-of-range value, T's maximum. Under Wrap
    // (finite values only) the signed conversion's bits are the residue for unsigned targets.
    __mmask32 positive_infinite = 0;
    if constexpr (!wrap) {
      if constexpr (std::is_signed_v<T>) {
        positive_infinite = positive_infinite_lanes(r);
      } else {
        r = _mm512_max_ph(r, _mm512_setzero_ph());
      }
    }
    constexpr bool as_unsigned = !wrap && !std::is_signed_v<T>;
    if constexpr (sizeof(T) == 4) {
      for (int k = 0; k < 2; ++k) {
        const __m256h part = half_of(r, k);
        __m512i v = as_unsigned ? _mm512_cvttph_epu32(part) : _mm512_cvttph_epi32(part);
        if constexpr (!wrap && std::is_signed_v<T>) {
          v = _mm512_mask_mov_epi32(v, static_cast<__mmask16>(positive_infinite >> (16 * k)),
                                    _mm512_set1_epi32(kMax<std::int32_t>));
        }
        if (whole) {
          _mm512_storeu_si512(out + 16 * k, v);
        } else {
          _mm512_mask_storeu_epi32(out + 16 * k, static_cast<__mmask16>(lanes >> (16 * k)), v);
        }
      }
    } else {
      const __m128h parts[4] = {quarter_of<0>(r), quarter_of<1>(r), quarter_of<2>(r), quarter_of<3>(r)};
      for (int k = 0; k < 4; ++k) {
        __m512i v = as_unsigned ? _mm512_cvttph_epu64(parts[k]) : _mm512_cvttph_epi64(parts[k]);
        if constexpr (!wrap && std::is_signed_v<T>) {
          v = _mm512_mask_mov_epi64(v, static_cast<__mmask8>(positive_infinite >> (8 * k)),
                                    _mm512_set1_epi64(kMax<std::int64_t>));
        }
        if (whole) {
          _mm512_storeu_si512(out + 8 * k, v);
        } else {
          _mm512_mask_storeu_epi64(out + 8 * k, static_cast<__mmask8>(lanes >> (8 * k)), v);
        }
      }
    }
  }
}

inline __m512h load_lanes(const std::uint16_t* in) { return _mm512_castsi512_ph(_mm512_loadu_si512(in)); }

inline __m512h load_lanes(const std::uint16_t* in, __mmask32 lanes) {
  return _mm512_castsi512_ph(_mm512_maskz_loadu_epi16(lanes, in));
}

// One vector of lanes: converted and stored when no lane needs the element loop, else left
// untouched (false). `lanes` names the lanes to load and store when `whole` is false; lanes past
// the end load as 0, which every pair converts cleanly.
template <class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
inline bool convert_vector(const std::uint16_t* in, T* out, __mmask32 lanes, bool whole) {
  const __m512h x = whole ? load_lanes(in) : load_lanes(in, lanes);
  const __m512h r = round_lanes<mode>(x);
  if (lanes_needing_loop<T, mode, range>(x, r) != 0) return false;
  convert_and_store<T, range>(r, out, lanes, whole);
  return true;
}

// One vector of 32 halves, whole or the first `count` of them (loaded and stored masked).
struct Fp16Step {
  template <class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
  static bool whole(const std::uint16_t* in, T* out) {
    return convert_vector<T, mode, range>(in, out, 0, true);
  }
  template <class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
  static bool tail(const std::uint16_t* in, T* out, std::size_t count) {
    return convert_vector<T, mode, range>(in, out, static_cast<__mmask32>((std::uint64_t{1} << count) - 1), false);
  }
};

constexpr F2iHalfRows kRows = make_half_rows<Fp16Step>("avx512fp16");

}  // namespace

const F2iHalfRows* f2i_f16_rows_avx512fp16_compiled() { return &kRows; }

}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const F2iHalfRows* f2i_f16_rows_avx512fp16_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
