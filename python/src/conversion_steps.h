// The conversion step of each pair (inline copy or widening, or the pair's kernel), and the
// aligned-block runner that lets any step work on unaligned array data.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "element_types.h"
#include "kernels.h"
#include "pair_kinds.h"
#include "scalar_map.h"
#include "settings.h"
#include "stream_threshold.h"
#include "widening.h"

namespace vextrel::py {

// The settings of one call as the dispatcher received them; a step reads only those its pair uses.
struct CallModes {
  RoundingMode rounding = RoundingMode::NearestEven;
  OptionalOutOfRangeMode out_of_range = OptionalOutOfRangeMode::NoMode;
};

// Identity step: a bytewise copy without a map (NaN payloads and signed zeros survive; source
// and destination may be the same buffer); with a map each element is looked up first and
// every value moves as bytes, never through a float register.
template <Element S>
void identity_step(std::span<const S> input, std::span<S> output, const ScalarMapView<S, S>& map) {
  const std::size_t n = std::min(input.size(), output.size());
  if (map.empty()) {
    if (n != 0) std::memmove(output.data(), input.data(), n * sizeof(S));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const S* target = lookup_scalar_map(map, input[i]);
    std::memmove(&output[i], target ? target : &input[i], sizeof(S));
  }
}

// Widening step: every value of S is exactly (or, for int64/uint64 to float64, to nearest even)
// a value of T, so a plain conversion serves; the map is applied first when it has entries.
template <IntElement S, Element T>
void widening_step(std::span<const S> input, std::span<T> output, const ScalarMapView<S, T>& map) {
  const std::size_t n = std::min(input.size(), output.size());
  if (map.empty()) {
    widen_slice<S, T>(input, output);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const T* target = lookup_scalar_map(map, input[i]);
    if (target) {
      std::memcpy(&output[i], target, sizeof(T));
    } else {
      output[i] = static_cast<T>(input[i]);
    }
  }
}

// The one conversion step of the pair (S, T) over aligned slices.
template <Element S, Element T>
CastResult conversion_step(std::span<const S> input, std::span<T> output, const ScalarMapView<S, T>& map,
                           CallModes modes) {
  constexpr PairKind kind = pair_kind<S, T>();
  if constexpr (kind == PairKind::Identity) {
    identity_step<S>(input, output, map);
    return CastResult::success();
  } else if constexpr (kind == PairKind::Widening) {
    widening_step<S, T>(input, output, map);
    return CastResult::success();
  } else {
    // Only the settings the kernel family reads are filled in; the others keep their defaults.
    CastConfig<S, T> config{map, OptionalOutOfRangeMode::NoMode, RoundingMode::NearestEven};
    constexpr ModesRead modes_used = modes_read<S, T>();
    if constexpr (modes_used == ModesRead::OutOfRange || modes_used == ModesRead::Both) {
      config.out_of_range = modes.out_of_range;
    }
    if constexpr (modes_used == ModesRead::Rounding || modes_used == ModesRead::Both) {
      config.rounding = modes.rounding;
    }
    return convert_slice<S, T>(input, output, config);
  }
}

template <class E>
bool is_aligned_for(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) % alignof(E) == 0;
}

// Elements per block when data has to go through aligned buffers.
inline constexpr std::size_t kAlignedBlock = 512;

// Whether the pair's large outputs are streamed. Measured on outputs of 10^7 and 3 * 10^7
// elements: streaming pays where the output is at least half the input's size (1.8 times faster
// for uint8 to uint64, 1.1 to 1.4 times for int32 to uint32, up to 1.2 times for int32 to int16),
// and costs where the input dominates the traffic (float32 to int8 and int32 to int8 at 10^7
// elements 1.1 to 1.3 times slower, int64 to int8 up to 1.3 times slower): the few output lines
// are then cheaper to keep in cache than to send to memory past it. An identity step is a block
// copy already, which the C library streams itself.
template <Element S, Element T>
inline constexpr bool kStreamsLargeOutputs = pair_kind<S, T>() != PairKind::Identity && 2 * sizeof(T) >= sizeof(S);
// Bytes of one buffered block: a few pages, well inside the first-level cache.
inline constexpr std::size_t kStreamBlockBytes = 8192;

#if defined(__SSE2__)
inline constexpr bool kCanStream = true;
// Copies `bytes` (a multiple of 64) from `source` to `destination`, both 64-byte aligned, with
// stores that bypass the cache.
inline void stream_out(std::byte* destination, const std::byte* source, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 64) {
    const auto* from = reinterpret_cast<const __m128i*>(source + i);
    auto* to = reinterpret_cast<__m128i*>(destination + i);
    const __m128i a = _mm_load_si128(from);
    const __m128i b = _mm_load_si128(from + 1);
    const __m128i c = _mm_load_si128(from + 2);
    const __m128i d = _mm_load_si128(from + 3);
    _mm_stream_si128(to, a);
    _mm_stream_si128(to + 1, b);
    _mm_stream_si128(to + 2, c);
    _mm_stream_si128(to + 3, d);
  }
}
// Orders the streamed stores before any later store (another thread sees them first).
inline void stream_fence() { _mm_sfence(); }
#else
inline constexpr bool kCanStream = false;
inline void stream_out(std::byte* destination, const std::byte* source, std::size_t bytes) {
  std::memcpy(destination, source, bytes);
}
inline void stream_fence() {}
#endif

// The step over aligned data, the output written through a cache-resident buffer and streamed
// out block by block. The elements up to the first 64-byte boundary of the output, and those
// after the last whole block, are converted in place. A block whose step fails is converted
// again in place, which writes exactly the elements before the failing one and returns the same
// error (a step is a function of its input alone), so the outputs match the direct step's.
template <Element S, Element T, class Step>
CastResult run_streamed(const S* input, T* output, std::size_t n, Step& step) {
  static_assert(64 % sizeof(T) == 0 && kStreamBlockBytes % 64 == 0);
  constexpr std::size_t block = kStreamBlockBytes / sizeof(T);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(output) % 64;
  const std::size_t head = std::min(n, misalignment == 0 ? 0 : (64 - misalignment) / sizeof(T));
  CastResult result = step(std::span<const S>(input, head), std::span<T>(output, head));
  if (!result.ok()) return result;
  alignas(64) std::array<T, block> buffer;
  std::size_t done = head;
  for (; n - done >= block; done += block) {
    const std::span<const S> in(input + done, block);
    result = step(in, std::span<T>(buffer));
    if (!result.ok()) {
      stream_fence();
      return step(in, std::span<T>(output + done, block));
    }
    stream_out(reinterpret_cast<std::byte*>(output + done), reinterpret_cast<const std::byte*>(buffer.data()),
               kStreamBlockBytes);
  }
  stream_fence();
  return step(std::span<const S>(input + done, n - done), std::span<T>(output + done, n - done));
}

// Runs `step(std::span<const S>, std::span<T>) -> CastResult` over n elements at `input` and
// `output`, which may be unaligned for S and T (a C-contiguous view of a byte buffer at an odd
// offset). Aligned data is handed over directly; otherwise the data goes through aligned
// buffers block by block, so no typed pointer is ever misaligned. An unaligned output block is
// loaded before the step and stored back after it, so elements the step does not write (after
// a failing one) keep what they held. Blocks run in order and stop at the first error.
//
// With `stream_large`, a large aligned output of a pair that streams (kStreamsLargeOutputs) is
// written with non-temporal stores (run_streamed): for a caller's existing output, which is
// seldom in cache. A freshly allocated output usually
// reuses memory the allocator has just freed, still in cache, where plain stores are faster.
template <Element S, Element T, class Step>
CastResult run_aligned(const std::byte* input, std::byte* output, std::size_t n, Step&& step,
                       bool stream_large = false) {
  const bool input_aligned = is_aligned_for<S>(input);
  const bool output_aligned = is_aligned_for<T>(output);
  if (input_aligned && output_aligned) {
    const auto* in = reinterpret_cast<const S*>(input);
    auto* out = reinterpret_cast<T*>(output);
    if constexpr (kCanStream && kStreamsLargeOutputs<S, T>) {
      if (stream_large && n * sizeof(T) > stream_threshold_bytes()) return run_streamed<S, T>(in, out, n, step);
    }
    return step(std::span<const S>(in, n), std::span<T>(out, n));
  }
  std::array<S, kAlignedBlock> input_block;
  std::array<T, kAlignedBlock> output_block;
  for (std::size_t done = 0; done < n;) {
    const std::size_t m = std::min(kAlignedBlock, n - done);
    const std::byte* input_bytes = input + done * sizeof(S);
    std::byte* output_bytes = output + done * sizeof(T);
    const S* source = input_block.data();
    if (input_aligned) {
      source = reinterpret_cast<const S*>(input_bytes);
    } else {
      std::memcpy(input_block.data(), input_bytes, m * sizeof(S));
    }
    T* destination = output_block.data();
    if (output_aligned) {
      destination = reinterpret_cast<T*>(output_bytes);
    } else {
      std::memcpy(output_block.data(), output_bytes, m * sizeof(T));
    }
    CastResult result = step(std::span<const S>(source, m), std::span<T>(destination, m));
    if (!output_aligned) std::memcpy(output_bytes, output_block.data(), m * sizeof(T));
    if (!result.ok()) return result;
    done += m;
  }
  return CastResult::success();
}

}  // namespace vextrel::py
