// The integer-to-integer form for AVX-512 (F, BW, VL and DQ): 32- and 64-bit elements into types
// no wider, a 512-bit vector at a time, compared with the pair's bounds, clamped by minimum and
// maximum, and narrowed by the truncating down-conversions (which alone are Wrap); every other
// pair by the generic loops. Selected only on CPUs that have these instructions.
#include "simd/i2i_forms.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) && defined(__AVX512DQ__)
#include <immintrin.h>

// GCC 12's AVX-512 headers fill the unused source of an unmasked operation from a deliberately
// uninitialised vector, which -Wmaybe-uninitialized reports wherever such an operation is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "bounds.h"
#include "simd/i2i_block.h"

namespace vextrel::simd {
namespace {

// Everything here has internal linkage and no standard-library template is called, so no code
// compiled for AVX-512 can be merged with a baseline copy of the same function.
template <class S, class T>
struct Lanes {
  static_assert(sizeof(S) == 4 || sizeof(S) == 8);
  static_assert(sizeof(T) <= sizeof(S));
  static constexpr bool wide = sizeof(S) == 8;
  static constexpr std::size_t count = 64 / sizeof(S);
  using Mask = std::conditional_t<wide, __mmask8, __mmask16>;
  static constexpr Mask all = static_cast<Mask>(~Mask{0});
  static constexpr bool is_signed = std::is_signed_v<S>;
  static constexpr bool below_possible = std::cmp_less(std::numeric_limits<S>::lowest(), PairBounds<S, T>::min);
  static constexpr bool above_possible = std::cmp_greater(std::numeric_limits<S>::max(), PairBounds<S, T>::max);
  static_assert(is_signed || !below_possible);

  static __m512i broadcast(S v) {
    if constexpr (wide) {
      return _mm512_set1_epi64(static_cast<long long>(v));
    } else {
      return _mm512_set1_epi32(static_cast<int>(v));
    }
  }
  static __m512i lo() { return broadcast(PairBounds<S, T>::min); }
  static __m512i hi() { return broadcast(PairBounds<S, T>::max); }

  static Mask first(std::size_t k) {
    return static_cast<Mask>((1u << k) - 1u);  // k < count
  }
  static __m512i load(const S* in, Mask mask) {
    if constexpr (wide) {
      return _mm512_maskz_loadu_epi64(mask, in);
    } else {
      return _mm512_maskz_loadu_epi32(mask, in);
    }
  }

  // Lanes (of those in `valid`) whose value is inside T's range.
  static Mask in_range(__m512i x, Mask valid) {
    Mask ok = valid;
    if constexpr (wide) {
      if constexpr (is_signed && below_possible) ok = _mm512_mask_cmpge_epi64_mask(ok, x, lo());
      if constexpr (is_signed && above_possible) ok = _mm512_mask_cmple_epi64_mask(ok, x, hi());
      if constexpr (!is_signed && above_possible) ok = _mm512_mask_cmple_epu64_mask(ok, x, hi());
    } else {
      if constexpr (is_signed && below_possible) ok = _mm512_mask_cmpge_epi32_mask(ok, x, lo());
      if constexpr (is_signed && above_possible) ok = _mm512_mask_cmple_epi32_mask(ok, x, hi());
      if constexpr (!is_signed && above_possible) ok = _mm512_mask_cmple_epu32_mask(ok, x, hi());
    }
    return ok;
  }

  // Lanes with a bit set where the value is outside T's range: (x - min), taken as unsigned,
  // shifted right by the range's bit count (see I2iRange::outside_bits). Subtraction and shift
  // run beside the truncating stores, where mask compares would compete with them for a port.
  static __m512i outside_bits(__m512i x) {
    constexpr int bits = I2iRange<S, T>::range_bits;
    if constexpr (wide) {
      return _mm512_srli_epi64(_mm512_sub_epi64(x, lo()), bits);
    } else {
      return _mm512_srli_epi32(_mm512_sub_epi32(x, lo()), bits);
    }
  }
  static bool any_set(__m512i x) {
    if constexpr (wide) {
      return _mm512_test_epi64_mask(x, x) != 0;
    } else {
      return _mm512_test_epi32_mask(x, x) != 0;
    }
  }

  static __m512i clamp(__m512i x) {
    if constexpr (wide) {
      if constexpr (is_signed && below_possible) x = _mm512_max_epi64(x, lo());
      if constexpr (is_signed && above_possible) x = _mm512_min_epi64(x, hi());
      if constexpr (!is_signed && above_possible) x = _mm512_min_epu64(x, hi());
    } else {
      if constexpr (is_signed && below_possible) x = _mm512_max_epi32(x, lo());
      if constexpr (is_signed && above_possible) x = _mm512_min_epi32(x, hi());
      if constexpr (!is_signed && above_possible) x = _mm512_min_epu32(x, hi());
    }
    return x;
  }

  // Stores the lanes in `mask` as T (truncated; the values are in T's range already).
  static void store(T* out, __m512i x, Mask mask) {
    if constexpr (sizeof(T) == sizeof(S)) {
      if constexpr (wide) {
        _mm512_mask_storeu_epi64(out, mask, x);
      } else {
        _mm512_mask_storeu_epi32(out, mask, x);
      }
    } else if constexpr (wide) {
      if constexpr (sizeof(T) == 4) {
        _mm512_mask_cvtepi64_storeu_epi32(out, mask, x);
      } else if constexpr (sizeof(T) == 2) {
        _mm512_mask_cvtepi64_storeu_epi16(out, mask, x);
      } else {
        _mm512_mask_cvtepi64_storeu_epi8(out, mask, x);
      }
    } else {
      if constexpr (sizeof(T) == 2) {
        _mm512_mask_cvtepi32_storeu_epi16(out, mask, x);
      } else {
        _mm512_mask_cvtepi32_storeu_epi8(out, mask, x);
      }
    }
  }
  static void store_all(T* out, __m512i x) {
    if constexpr (sizeof(T) == sizeof(S)) {
      _mm512_storeu_si512(out, x);
    } else if constexpr (wide && sizeof(T) == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi64_epi32(x));
    } else if constexpr (wide && sizeof(T) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi16(x));
    } else if constexpr (wide) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi8(x));
    } else if constexpr (sizeof(T) == 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(x));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtepi32_epi8(x));
    }
  }
};

// Converts [begin, end) a vector at a time with masked loads and stores: the head before the
// output's 64-byte alignment and the tail.
template <class S, class T, class Op>
void masked_range(const S* in, T* out, std::size_t begin, std::size_t end, Op op) {
  using L = Lanes<S, T>;
  for (std::size_t i = begin; i < end; i += L::count) {
    const auto valid = end - i >= L::count ? L::all : L::first(end - i);
    L::store(out + i, op(L::load(in + i, valid)), valid);
  }
}

// The whole vectors between the head and the tail are stored aligned (see i2i_head).
template <class S, class T, class Op>
void convert_all(const S* in, T* out, std::size_t n, Op op) {
  using L = Lanes<S, T>;
  const std::size_t head = i2i_head(out, n);
  masked_range(in, out, 0, head, op);
  std::size_t i = head;
  for (; n - i >= L::count; i += L::count) L::store_all(out + i, op(_mm512_loadu_si512(in + i)));
  masked_range(in, out, i, n, op);
}

// Clamp into a narrower type by the saturating down-conversions, which cost no more than the
// truncating ones: signed saturation between signed types, unsigned saturation from an unsigned
// source, and from a signed source into an unsigned type after a maximum with 0 (the lanes are
// then non-negative, so reading them as unsigned keeps their values). An unsigned source into a
// signed type has no such conversion (unsigned saturation would give T's unsigned maximum).
template <class S, class T>
struct Saturating {
  using L = Lanes<S, T>;
  static constexpr bool applies = sizeof(T) < sizeof(S) && (std::is_signed_v<S> || !std::is_signed_v<T>);
  static constexpr bool signed_saturation = std::is_signed_v<S> && std::is_signed_v<T>;

  static __m512i prepare(__m512i x) {
    if constexpr (std::is_signed_v<S> && !std::is_signed_v<T>) {
      if constexpr (L::wide) {
        return _mm512_max_epi64(x, _mm512_setzero_si512());
      } else {
        return _mm512_max_epi32(x, _mm512_setzero_si512());
      }
    } else {
      return x;
    }
  }

  static void store_all(T* out, __m512i x) {
    if constexpr (L::wide && sizeof(T) == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          signed_saturation ? _mm512_cvtsepi64_epi32(x) : _mm512_cvtusepi64_epi32(x));
    } else if constexpr (L::wide && sizeof(T) == 2) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       signed_saturation ? _mm512_cvtsepi64_epi16(x) : _mm512_cvtusepi64_epi16(x));
    } else if constexpr (L::wide) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                       signed_saturation ? _mm512_cvtsepi64_epi8(x) : _mm512_cvtusepi64_epi8(x));
    } else if constexpr (sizeof(T) == 2) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          signed_saturation ? _mm512_cvtsepi32_epi16(x) : _mm512_cvtusepi32_epi16(x));
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       signed_saturation ? _mm512_cvtsepi32_epi8(x) : _mm512_cvtusepi32_epi8(x));
    }
  }

  static void store(T* out, __m512i x, typename L::Mask mask) {
    if constexpr (L::wide && sizeof(T) == 4) {
      if constexpr (signed_saturation) {
        _mm512_mask_cvtsepi64_storeu_epi32(out, mask, x);
      } else {
        _mm512_mask_cvtusepi64_storeu_epi32(out, mask, x);
      }
    } else if constexpr (L::wide && sizeof(T) == 2) {
      if constexpr (signed_saturation) {
        _mm512_mask_cvtsepi64_storeu_epi16(out, mask, x);
      } else {
        _mm512_mask_cvtusepi64_storeu_epi16(out, mask, x);
      }
    } else if constexpr (L::wide) {
      if constexpr (signed_saturation) {
        _mm512_mask_cvtsepi64_storeu_epi8(out, mask, x);
      } else {
        _mm512_mask_cvtusepi64_storeu_epi8(out, mask, x);
      }
    } else if constexpr (sizeof(T) == 2) {
      if constexpr (signed_saturation) {
        _mm512_mask_cvtsepi32_storeu_epi16(out, mask, x);
      } else {
        _mm512_mask_cvtusepi32_storeu_epi16(out, mask, x);
      }
    } else {
      if constexpr (signed_saturation) {
        _mm512_mask_cvtsepi32_storeu_epi8(out, mask, x);
      } else {
        _mm512_mask_cvtusepi32_storeu_epi8(out, mask, x);
      }
    }
  }
};

template <class S, class T>
std::size_t clamp_form(const void* input, void* output, std::size_t n) {
  const auto* in = static_cast<const S*>(input);
  auto* out = static_cast<T*>(output);
  if constexpr (Saturating<S, T>::applies) {
    using L = Lanes<S, T>;
    using Sat = Saturating<S, T>;
    const std::size_t head = i2i_head(out, n);
    const auto masked = [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; i += L::count) {
        const auto valid = end - i >= L::count ? L::all : L::first(end - i);
        Sat::store(out + i, Sat::prepare(L::load(in + i, valid)), valid);
      }
    };
    masked(0, head);
    std::size_t i = head;
    for (; n - i >= L::count; i += L::count) Sat::store_all(out + i, Sat::prepare(_mm512_loadu_si512(in + i)));
    masked(i, n);
  } else {
    convert_all(in, out, n, [](__m512i x) { return Lanes<S, T>::clamp(x); });
  }
  return n;
}

// Wrap keeps the low bits: the truncating store alone.
template <class S, class T>
std::size_t wrap_form(const void* input, void* output, std::size_t n) {
  convert_all(static_cast<const S*>(input), static_cast<T*>(output), n, [](__m512i x) { return x; });
  return n;
}

// Clamp of 16-bit elements into 8-bit types by the saturating down-conversions, as Saturating
// does for wider sources: 32 elements a vector.
template <class S, class T>
std::size_t clamp_words_form(const void* input, void* output, std::size_t n) {
  static_assert(sizeof(S) == 2 && sizeof(T) == 1 && (std::is_signed_v<S> || !std::is_signed_v<T>));
  constexpr bool signed_saturation = std::is_signed_v<S> && std::is_signed_v<T>;
  constexpr std::size_t count = 32;
  const auto* in = static_cast<const S*>(input);
  auto* out = static_cast<T*>(output);
  const auto prepare = [](__m512i x) {
    if constexpr (std::is_signed_v<S> && !std::is_signed_v<T>) {
      return _mm512_max_epi16(x, _mm512_setzero_si512());
    } else {
      return x;
    }
  };
  const auto masked = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; i += count) {
      const auto valid = static_cast<__mmask32>(end - i >= count ? ~0u : (1u << (end - i)) - 1u);
      const __m512i x = prepare(_mm512_maskz_loadu_epi16(valid, in + i));
      if constexpr (signed_saturation) {
        _mm512_mask_cvtsepi16_storeu_epi8(out + i, valid, x);
      } else {
        _mm512_mask_cvtusepi16_storeu_epi8(out + i, valid, x);
      }
    }
  };
  const std::size_t head = i2i_head(out, n);
  masked(0, head);
  std::size_t i = head;
  for (; n - i >= count; i += count) {
    const __m512i x = prepare(_mm512_loadu_si512(in + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        signed_saturation ? _mm512_cvtsepi16_epi8(x) : _mm512_cvtusepi16_epi8(x));
  }
  masked(i, n);
  return n;
}

// Range-checked over [begin, end), a vector at a time: returns end, or the index of the first
// element outside the range, storing only the lanes before it.
template <class S, class T>
std::size_t checked_range(const S* in, T* out, std::size_t begin, std::size_t end) {
  using L = Lanes<S, T>;
  for (std::size_t i = begin; i < end; i += L::count) {
    const auto valid = end - i >= L::count ? L::all : L::first(end - i);
    const __m512i x = L::load(in + i, valid);
    const auto ok = L::in_range(x, valid);
    if (ok != valid) {
      // Only the lanes before the first failing one are written.
      const auto failing = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(valid & ~ok)));
      L::store(out + i, x, L::first(failing));
      return i + failing;
    }
    L::store(out + i, x, valid);
  }
  return end;
}

// Four whole vectors per step, tested together and stored only when all their lanes are in range;
// a step that holds a failure is redone a vector at a time, which stops at the failing element.
template <class S, class T>
std::size_t checked_form(const void* input, void* output, std::size_t n) {
  using L = Lanes<S, T>;
  const auto* in = static_cast<const S*>(input);
  auto* out = static_cast<T*>(output);
  const std::size_t head = i2i_head(out, n);
  if (const std::size_t done = checked_range(in, out, 0, head); done != head) return done;
  std::size_t i = head;
  for (; n - i >= 4 * L::count; i += 4 * L::count) {
    const __m512i x0 = _mm512_loadu_si512(in + i);
    const __m512i x1 = _mm512_loadu_si512(in + i + L::count);
    const __m512i x2 = _mm512_loadu_si512(in + i + 2 * L::count);
    const __m512i x3 = _mm512_loadu_si512(in + i + 3 * L::count);
    const __m512i outside = _mm512_or_si512(_mm512_or_si512(L::outside_bits(x0), L::outside_bits(x1)),
                                            _mm512_or_si512(L::outside_bits(x2), L::outside_bits(x3)));
    if (L::any_set(outside)) break;
    L::store_all(out + i, x0);
    L::store_all(out + i + L::count, x1);
    L::store_all(out + i + 2 * L::count, x2);
    L::store_all(out + i + 3 * L::count, x3);
  }
  return checked_range(in, out, i, n);
}

// The pairs this form converts: 32- and 64-bit sources into types no wider, that need a kernel.
template <class S, class T>
constexpr bool has_form() {
  return sizeof(S) >= 4 && sizeof(T) <= sizeof(S) &&
         (std::cmp_less(std::numeric_limits<S>::lowest(), std::numeric_limits<T>::lowest()) ||
          std::cmp_greater(std::numeric_limits<S>::max(), std::numeric_limits<T>::max()));
}

// The explicit vector code where has_form says so, the generic loops elsewhere (8- and 16-bit
// sources, wider targets and the widening pairs, which the compiler vectorises with AVX-512's
// byte and word instructions).
template <class S, class T>
struct Avx512Entries : I2iGenericEntries<S, T> {
  static constexpr I2iFn clamp() {
    if constexpr (has_form<S, T>()) {
      return &clamp_form<S, T>;
    } else if constexpr (sizeof(S) == 2 && sizeof(T) == 1 && (std::is_signed_v<S> || !std::is_signed_v<T>)) {
      return &clamp_words_form<S, T>;
    } else {
      return I2iGenericEntries<S, T>::clamp();
    }
  }
  // Same widths are a block copy in the kernel already.
  static constexpr I2iFn wrap() {
    if constexpr (has_form<S, T>() && sizeof(T) < sizeof(S)) {
      return &wrap_form<S, T>;
    } else {
      return I2iGenericEntries<S, T>::wrap();
    }
  }
  static constexpr I2iFn checked() {
    if constexpr (has_form<S, T>()) {
      return &checked_form<S, T>;
    } else {
      return I2iGenericEntries<S, T>::checked();
    }
  }
};

constexpr I2iForms make_avx512_forms() {
  I2iForms forms{"avx512", {}, {}, {}, {}};
  i2i_fill<Avx512Entries>(forms, std::make_index_sequence<8>{});
  return forms;
}

constexpr I2iForms kAvx512Forms = make_avx512_forms();

}  // namespace

const I2iForms* i2i_forms_avx512_compiled() { return &kAvx512Forms; }

}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const I2iForms* i2i_forms_avx512_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
