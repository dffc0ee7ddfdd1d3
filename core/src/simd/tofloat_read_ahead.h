// Software prefetch for the accelerated loops into float types: the input, a fixed distance ahead
// of the loop, asked for into the second-level cache.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vextrel::simd {
// Internal linkage: each instruction-set file compiles its own copy, so no out-of-line copy
// built with one file's instruction set can stand in for another's.
namespace {

// On a long slice one core's own misses and the hardware prefetcher keep too few reads in
// flight to reach the memory's bandwidth; asking for the input this far ahead keeps more
// (float64 to float16 at 10^7 elements: about 1.5 times faster).
inline constexpr std::uintptr_t kReadAheadBytes = 16384;

// Reads ahead of a loop over the n elements at `input`, converted to elements of type T. Only
// where the input is at least as wide as the output: where the output is wider, the writes
// dominate and reading ahead measured slower (int8 to float32, uint16 to float64). Nothing
// beyond the slice is ever asked for: a line past its last byte is skipped (a compare and a
// branch the predictor learns; holding the address at the last byte instead costs a compare, a
// move and a conditional move per line, which slowed float64 to float32 and float16 in cache).
template <class S, class T>
class ReadAhead {
 public:
  ReadAhead(const S* input, const T*, std::size_t n)
      : last_(reinterpret_cast<std::uintptr_t>(input) + (n == 0 ? 0 : n * sizeof(S) - 1)) {}

  // For a loop step that reads `count` elements from p (a constant once inlined).
  void step(const S* p, std::size_t count) const {
    if constexpr (sizeof(S) >= sizeof(T)) {
      const std::size_t lines = (count * sizeof(S) + 63) / 64;
      const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + kReadAheadBytes;
      for (std::size_t k = 0; k < lines; ++k) {
        const std::uintptr_t line = ahead + 64 * k;
        if (line <= last_) __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 2);
      }
    }
  }

 private:
  std::uintptr_t last_;
};

}  // namespace
}  // namespace vextrel::simd
