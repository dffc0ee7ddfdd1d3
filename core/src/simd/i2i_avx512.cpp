// The integer-to-integer form for AVX-512 (F, BW, VL and DQ): 64-bit elements, eight to a
// vector, compared with the pair's bounds, clamped by minimum and maximum, and narrowed by the
// truncating down-conversions. Selected only on CPUs that have these instructions.
#include "simd/i2i_forms.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
#include <immintrin.h>

// GCC 12's AVX-512 headers fill the unused source of an unmasked operation from a deliberately
// uninitialised vector, which -Wmaybe-uninitialized reports wherever such an operation is inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "bounds.h"

namespace vextrel::simd {
namespace {

// Everything here has internal linkage and no standard-library template is called, so no code
// compiled for AVX-512 can be merged with a baseline copy of the same function.
template <class S, class T>
struct Lanes {
  static constexpr bool is_signed = std::is_signed_v<S>;
  static constexpr bool below_possible = std::cmp_less(std::numeric_limits<S>::lowest(), PairBounds<S, T>::min);
  static constexpr bool above_possible = std::cmp_greater(std::numeric_limits<S>::max(), PairBounds<S, T>::max);
  static __m512i lo() { return _mm512_set1_epi64(static_cast<long long>(PairBounds<S, T>::min)); }
  static __m512i hi() { return _mm512_set1_epi64(static_cast<long long>(PairBounds<S, T>::max)); }

  // Lanes (of those in `valid`) whose value is inside T's range.
  static __mmask8 in_range(__m512i x, __mmask8 valid) {
    __mmask8 ok = valid;
    if constexpr (is_signed) {
      if constexpr (below_possible) ok = _mm512_mask_cmpge_epi64_mask(ok, x, lo());
      if constexpr (above_possible) ok = _mm512_mask_cmple_epi64_mask(ok, x, hi());
    } else {
      static_assert(!below_possible);
      if constexpr (above_possible) ok = _mm512_mask_cmple_epu64_mask(ok, x, hi());
    }
    return ok;
  }

  static __m512i clamp(__m512i x) {
    if constexpr (is_signed) {
      if constexpr (below_possible) x = _mm512_max_epi64(x, lo());
      if constexpr (above_possible) x = _mm512_min_epi64(x, hi());
    } else {
      if constexpr (above_possible) x = _mm512_min_epu64(x, hi());
    }
    return x;
  }

  // Stores the lanes in `mask` as T (truncated; the values are in T's range already).
  static void store(T* out, __m512i x, __mmask8 mask) {
    if constexpr (sizeof(T) == 8) {
      _mm512_mask_storeu_epi64(out, mask, x);
    } else if constexpr (sizeof(T) == 4) {
      _mm512_mask_cvtepi64_storeu_epi32(out, mask, x);
    } else if constexpr (sizeof(T) == 2) {
      _mm512_mask_cvtepi64_storeu_epi16(out, mask, x);
    } else {
      _mm512_mask_cvtepi64_storeu_epi8(out, mask, x);
    }
  }
  static void store_all(T* out, __m512i x) {
    if constexpr (sizeof(T) == 8) {
      _mm512_storeu_si512(out, x);
    } else if constexpr (sizeof(T) == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32(x));
    } else if constexpr (sizeof(T) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi16(x));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi8(x));
    }
  }
};

__mmask8 first_lanes(std::size_t count) { return static_cast<__mmask8>((1u << count) - 1u); }

template <class S, class T>
std::size_t clamp_form(const void* input, void* output, std::size_t n) {
  using L = Lanes<S, T>;
  const auto* in = static_cast<const S*>(input);
  auto* out = static_cast<T*>(output);
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) L::store_all(out + i, L::clamp(_mm512_loadu_si512(in + i)));
  if (i < n) {
    const __mmask8 valid = first_lanes(n - i);
    L::store(out + i, L::clamp(_mm512_maskz_loadu_epi64(valid, in + i)), valid);
  }
  return n;
}

template <class S, class T>
std::size_t checked_form(const void* input, void* output, std::size_t n) {
  using L = Lanes<S, T>;
  const auto* in = static_cast<const S*>(input);
  auto* out = static_cast<T*>(output);
  for (std::size_t i = 0; i < n; i += 8) {
    const __mmask8 valid = n - i >= 8 ? __mmask8{0xFF} : first_lanes(n - i);
    const __m512i x = _mm512_maskz_loadu_epi64(valid, in + i);
    const __mmask8 ok = L::in_range(x, valid);
    if (ok != valid) {
      // Only the lanes before the first failing one are written.
      const auto failing = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(valid & ~ok)));
      L::store(out + i, x, first_lanes(failing));
      return i + failing;
    }
    L::store(out + i, x, valid);
  }
  return n;
}

template <class S, class T>
constexpr bool needs_kernel() {
  return std::cmp_less(std::numeric_limits<S>::lowest(), std::numeric_limits<T>::lowest()) ||
         std::cmp_greater(std::numeric_limits<S>::max(), std::numeric_limits<T>::max());
}

template <class S, std::size_t... J>
constexpr void fill_row(I2iForms& forms, std::size_t row, std::index_sequence<J...>) {
  ((forms.clamp[row][J] = needs_kernel<S, TypeAt<J, IntTypes>>() ? &clamp_form<S, TypeAt<J, IntTypes>> : nullptr),
   ...);
  ((forms.checked[row][J] =
        needs_kernel<S, TypeAt<J, IntTypes>>() ? &checked_form<S, TypeAt<J, IntTypes>> : nullptr),
   ...);
}

constexpr I2iForms make_forms() {
  I2iForms forms{"avx512", {}, {}};
  fill_row<int64>(forms, 0, std::make_index_sequence<8>{});
  fill_row<uint64>(forms, 1, std::make_index_sequence<8>{});
  return forms;
}

constexpr I2iForms kAvx512Forms = make_forms();

}  // namespace

const I2iForms* i2i_forms_avx512_compiled() { return &kAvx512Forms; }

}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const I2iForms* i2i_forms_avx512_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
