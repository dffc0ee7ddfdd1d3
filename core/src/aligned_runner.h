// The aligned-block runner that lets any conversion step work on unaligned array data, and the
// streamed writing of large aligned outputs through a cache-resident buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "element_types.h"
#include "settings.h"

namespace vextrel {

template <class E>
bool is_aligned_for(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) % alignof(E) == 0;
}

// Elements per block when data has to go through aligned buffers.
inline constexpr std::size_t kAlignedBlock = 512;

// Bytes of one buffered block: a few pages, well inside the first-level cache.
inline constexpr std::size_t kStreamBlockBytes = 8192;

// The streaming threshold under which no output is ever streamed (no output has more bytes).
inline constexpr std::size_t kNeverStream = std::numeric_limits<std::size_t>::max();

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
// When `Streams` (the caller's choice for the pair: whether its large outputs pay for streaming)
// and the machine has non-temporal stores, an aligned output of more than `stream_above_bytes`
// is written with them (run_streamed); kNeverStream writes every output in place. The caller
// picks the threshold for the output it hands over: one seldom in cache (a caller's existing
// array) pays for streaming once it is larger than the cache, one likely still in cache (memory
// the allocator has just freed) is written faster in place.
template <Element S, Element T, bool Streams, class Step>
CastResult run_aligned(const std::byte* input, std::byte* output, std::size_t n, Step&& step,
                       std::size_t stream_above_bytes) {
  const bool input_aligned = is_aligned_for<S>(input);
  const bool output_aligned = is_aligned_for<T>(output);
  if (input_aligned && output_aligned) {
    const auto* in = reinterpret_cast<const S*>(input);
    auto* out = reinterpret_cast<T*>(output);
    if constexpr (kCanStream && Streams) {
      if (n * sizeof(T) > stream_above_bytes) return run_streamed<S, T>(in, out, n, step);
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

}  // namespace vextrel
