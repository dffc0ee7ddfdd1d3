// Whole-block forms of the conversions into float types (from integers, and between float
// types, and the integer-to-float widening pairs), chosen once for the CPU at hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "element_types.h"
#include "settings.h"

namespace vextrel::simd {

// Each form converts a leading run of whole blocks of the slice exactly as the kernel's
// straight (empty-map) definition does, and returns how many elements it wrote. With
// stop_on_overflow it stops before the first block holding a finite element whose result is
// infinite, leaving that block and the rest untouched: the caller's element loop continues
// from the returned index and reports the error itself (integer sources never fail). A form
// that does not apply returns 0.
template <class S, class T>
using ToFloatPrefix = std::size_t (*)(const S* input, T* output, std::size_t n, RoundingMode mode,
                                      bool stop_on_overflow);

// A widening pair's form: converts a leading run of whole blocks of the n elements exactly as
// the portable loop does (every element exact, int64/uint64 to float64 to nearest even), and
// returns how many elements it wrote. The portable set's forms convert nothing.
template <class S, class T>
using WidenPrefix = std::size_t (*)(const S* input, T* output, std::size_t n);

struct ToFloatForms {
  const char* name;
  ToFloatPrefix<float16, float32> f16_to_f32;
  ToFloatPrefix<float16, float64> f16_to_f64;
  ToFloatPrefix<float32, float64> f32_to_f64;
  ToFloatPrefix<float32, float16> f32_to_f16;
  ToFloatPrefix<float64, float16> f64_to_f16;
  ToFloatPrefix<float64, float32> f64_to_f32;
  ToFloatPrefix<int8, float16> i8_to_f16;
  ToFloatPrefix<int16, float16> i16_to_f16;
  ToFloatPrefix<int32, float16> i32_to_f16;
  ToFloatPrefix<int64, float16> i64_to_f16;
  ToFloatPrefix<uint8, float16> u8_to_f16;
  ToFloatPrefix<uint16, float16> u16_to_f16;
  ToFloatPrefix<uint32, float16> u32_to_f16;
  ToFloatPrefix<uint64, float16> u64_to_f16;
  ToFloatPrefix<int32, float32> i32_to_f32;
  ToFloatPrefix<int64, float32> i64_to_f32;
  ToFloatPrefix<uint32, float32> u32_to_f32;
  ToFloatPrefix<uint64, float32> u64_to_f32;
  // the widening pairs
  WidenPrefix<int8, float32> widen_i8_to_f32;
  WidenPrefix<int16, float32> widen_i16_to_f32;
  WidenPrefix<uint8, float32> widen_u8_to_f32;
  WidenPrefix<uint16, float32> widen_u16_to_f32;
  WidenPrefix<int8, float64> widen_i8_to_f64;
  WidenPrefix<int16, float64> widen_i16_to_f64;
  WidenPrefix<int32, float64> widen_i32_to_f64;
  WidenPrefix<int64, float64> widen_i64_to_f64;
  WidenPrefix<uint8, float64> widen_u8_to_f64;
  WidenPrefix<uint16, float64> widen_u16_to_f64;
  WidenPrefix<uint32, float64> widen_u32_to_f64;
  WidenPrefix<uint64, float64> widen_u64_to_f64;
};

// Outputs of at least this many bytes are handed to a form from their first 64-byte boundary on.
inline constexpr std::size_t kLineAlignMinBytes = 4096;

// How many of the n elements at `output` (aligned for T) lie before its first 64-byte boundary,
// for the caller's own loop to convert before it hands the rest to a form whose vector stores
// are as wide as a cache line: a store that straddles two lines costs about as much as the
// conversion when the data is in cache (int8 and int16 to float64 at 65,536 elements with a
// 16- or 32-byte output offset took 15 to 35% longer on an AVX-512 Zen 5). 0 for a short output,
// where the one call saved matters more.
template <class T>
std::size_t line_head(const T* output, std::size_t n) {
  static_assert(64 % sizeof(T) == 0);
  if (n * sizeof(T) < kLineAlignMinBytes) return 0;
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(output) % 64;
  return misalignment == 0 ? 0 : (64 - misalignment) / sizeof(T);
}

// The portable set (every form converts nothing, so the kernels' own loops do all the work).
const ToFloatForms& tofloat_forms_portable();
// The AVX-512 set (with its F16C conversions), or null when this build or this CPU lacks it.
const ToFloatForms* tofloat_forms_avx512();
// The AVX2 set (with F16C), or null when this build or this CPU lacks it.
const ToFloatForms* tofloat_forms_avx2();
// The sets as compiled (null where the file built empty), whatever the CPU: only for the two
// functions above.
const ToFloatForms* tofloat_forms_avx512_compiled();
const ToFloatForms* tofloat_forms_avx2_compiled();
// The best set this CPU offers, chosen on the first call.
const ToFloatForms& tofloat_forms();

// The pairs with a ToFloatPrefix slot, and the widening pairs (integers into a float type that
// holds every value of theirs, int64 and uint64 to float64 included).
template <class S, class T>
inline constexpr bool is_widen_pair =
    is_int_type<S> && (std::is_same_v<T, float64> || (std::is_same_v<T, float32> && sizeof(S) <= 2));
template <class S, class T>
inline constexpr bool is_tofloat_prefix_pair = is_float_type<T> && !std::is_same_v<S, T> && !is_widen_pair<S, T>;

// The slot of pair (S, T) in a set (Forms: ToFloatForms, const or not).
template <class S, class T, class Forms>
constexpr auto& tofloat_slot(Forms& forms) {
  static_assert(is_widen_pair<S, T> || is_tofloat_prefix_pair<S, T>, "a pair without a slot");
  if constexpr (std::is_same_v<S, float16> && std::is_same_v<T, float32>) return forms.f16_to_f32;
  else if constexpr (std::is_same_v<S, float16> && std::is_same_v<T, float64>) return forms.f16_to_f64;
  else if constexpr (std::is_same_v<S, float32> && std::is_same_v<T, float64>) return forms.f32_to_f64;
  else if constexpr (std::is_same_v<S, float32> && std::is_same_v<T, float16>) return forms.f32_to_f16;
  else if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float16>) return forms.f64_to_f16;
  else if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float32>) return forms.f64_to_f32;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, int8>) return forms.i8_to_f16;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, int16>) return forms.i16_to_f16;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, int32>) return forms.i32_to_f16;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, int64>) return forms.i64_to_f16;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, uint8>) return forms.u8_to_f16;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, uint16>) return forms.u16_to_f16;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, uint32>) return forms.u32_to_f16;
  else if constexpr (std::is_same_v<T, float16> && std::is_same_v<S, uint64>) return forms.u64_to_f16;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, int32>) return forms.i32_to_f32;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, int64>) return forms.i64_to_f32;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, uint32>) return forms.u32_to_f32;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, uint64>) return forms.u64_to_f32;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, int8>) return forms.widen_i8_to_f32;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, int16>) return forms.widen_i16_to_f32;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, uint8>) return forms.widen_u8_to_f32;
  else if constexpr (std::is_same_v<T, float32> && std::is_same_v<S, uint16>) return forms.widen_u16_to_f32;
  else if constexpr (std::is_same_v<T, float64> && std::is_same_v<S, int8>) return forms.widen_i8_to_f64;
  else if constexpr (std::is_same_v<T, float64> && std::is_same_v<S, int16>) return forms.widen_i16_to_f64;
  else if constexpr (std::is_same_v<T, float64> && std::is_same_v<S, int32>) return forms.widen_i32_to_f64;
  else if constexpr (std::is_same_v<T, float64> && std::is_same_v<S, int64>) return forms.widen_i64_to_f64;
  else if constexpr (std::is_same_v<T, float64> && std::is_same_v<S, uint8>) return forms.widen_u8_to_f64;
  else if constexpr (std::is_same_v<T, float64> && std::is_same_v<S, uint16>) return forms.widen_u16_to_f64;
  else if constexpr (std::is_same_v<T, float64> && std::is_same_v<S, uint32>) return forms.widen_u32_to_f64;
  else return forms.widen_u64_to_f64;
}

// The selected form of pair (S, T), or null for a pair without one.
template <class S, class T>
ToFloatPrefix<S, T> tofloat_prefix_form(const ToFloatForms& forms) {
  if constexpr (is_tofloat_prefix_pair<S, T>) {
    return tofloat_slot<S, T>(forms);
  } else {
    return nullptr;
  }
}

// The selected form of widening pair (S, T).
template <class S, class T>
WidenPrefix<S, T> widen_prefix_form(const ToFloatForms& forms) {
  static_assert(is_widen_pair<S, T>, "not a widening pair");
  return tofloat_slot<S, T>(forms);
}

}  // namespace vextrel::simd
