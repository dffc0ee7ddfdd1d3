// What the float16-to-integer rows share: the input read-ahead, the one-pass driver over steps of
// 32 halves, and the table of rows built from it. Each instruction-set file supplies its step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "element_types.h"
#include "settings.h"
#include "simd/f2i_f16_forms.h"

namespace vextrel::simd {
// Internal linkage: each instruction-set file compiles its own copy, so no out-of-line copy
// built with one file's instruction set can stand in for another's.
namespace {

// Halves per step.
inline constexpr std::size_t kHalfLanes = 32;

// The input is read this far ahead of the lanes converted, one cache line (32 halves) per step:
// the hardware prefetcher alone leaves a streamed input well below the memory's bandwidth. The
// address is formed as an integer, since it can lie past the end (a prefetch never faults).
inline constexpr std::uintptr_t kHalfReadAheadBytes = 4096;

inline void half_read_ahead(const std::uint16_t* in) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(in) + kHalfReadAheadBytes));
}

// A tail for steps without masked loads and stores: through local buffers, the input padded
// with zeros (which every pair converts cleanly), so nothing past the end is read or written.
template <class Step, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
bool half_tail_through_buffers(const std::uint16_t* in, T* out, std::size_t count) {
  std::uint16_t in_buffer[kHalfLanes] = {};
  T out_buffer[kHalfLanes];
  std::memcpy(in_buffer, in, count * sizeof(std::uint16_t));
  if (!Step::template whole<T, mode, range>(in_buffer, out_buffer)) return false;
  std::memcpy(out, out_buffer, count * sizeof(T));
  return true;
}

// A Step is a class with static member templates over <class T, RoundingMode::Value mode,
// OptionalOutOfRangeMode range>, each converting and storing its halves when none needs the
// element loop and otherwise leaving the output untouched and returning false:
//   bool whole(const std::uint16_t* in, T* out)                    32 halves
//   bool tail(const std::uint16_t* in, T* out, std::size_t count)  fewer than 32 (optional: a
//                                                                  Step without it has its
//                                                                  tail go through buffers)
//
// One pass, a step at a time: the prefix converted ends at the start of the first step with a
// lane that needs the element loop, and that step and everything after it are untouched.
template <class Step, class T, RoundingMode::Value mode, OptionalOutOfRangeMode range>
std::size_t half_prefix(const void* input, void* output, std::size_t n) {
  const auto* in = static_cast<const std::uint16_t*>(input);
  auto* out = static_cast<T*>(output);
  const std::size_t whole = n - n % kHalfLanes;
  for (std::size_t i = 0; i < whole; i += kHalfLanes) {
    half_read_ahead(in + i);
    if (!Step::template whole<T, mode, range>(in + i, out + i)) return i;
  }
  if (whole < n) {
    const std::uint16_t* rest_in = in + whole;
    T* rest_out = out + whole;
    const std::size_t rest = n - whole;
    bool converted;
    if constexpr (requires { Step::template tail<T, mode, range>(rest_in, rest_out, rest); }) {
      converted = Step::template tail<T, mode, range>(rest_in, rest_out, rest);
    } else {
      converted = half_tail_through_buffers<Step, T, mode, range>(rest_in, rest_out, rest);
    }
    if (!converted) return whole;
  }
  return n;
}

template <class Step, class T, std::size_t... Ms>
constexpr void half_fill_target(F2iPrefixFn (&slots)[5][3], std::index_sequence<Ms...>) {
  ((slots[Ms][0] = &half_prefix<Step, T, static_cast<RoundingMode::Value>(Ms), OptionalOutOfRangeMode::Clamp>,
    slots[Ms][1] = &half_prefix<Step, T, static_cast<RoundingMode::Value>(Ms), OptionalOutOfRangeMode::Wrap>,
    slots[Ms][2] = &half_prefix<Step, T, static_cast<RoundingMode::Value>(Ms), OptionalOutOfRangeMode::NoMode>),
   ...);
}

// The rows of one step, for every target, rounding mode and out-of-range mode.
template <class Step>
constexpr F2iHalfRows make_half_rows(const char* name) {
  F2iHalfRows rows{name, {}};
  for_each_type(IntTypes{}, [&](auto t) {
    using T = typename decltype(t)::type;
    half_fill_target<Step, T>(rows.fn[index_of<T, IntTypes>], std::make_index_sequence<5>{});
  });
  return rows;
}

}  // namespace
}  // namespace vextrel::simd
