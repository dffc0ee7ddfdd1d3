// The aligned runner over a real kernel step, streamed and in place, around its threshold: on
// aligned, offset and misaligned data, at lengths around the streamed block, with a failing
// element before the first whole block, inside one, at a block's first and last element and in
// the tail, it returns the direct step's result, writes the direct step's output bit for bit up
// to the failing element and leaves every byte from there on as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "aligned_runner.h"
#include "element_types.h"
#include "kernels.h"

namespace vextrel {
namespace {

constexpr unsigned char kSentinel = 0x5A;

// A position-dependent pseudo-random number, so that an element written to the wrong place
// differs from the one that belongs there.
std::uint64_t mix(std::uint64_t i) {
  std::uint64_t z = (i + 1) * 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// `bytes` bytes of kSentinel starting `offset` bytes past a 64-byte boundary of its own storage.
class Buffer {
 public:
  Buffer(std::size_t offset, std::size_t bytes) : storage_(offset + bytes + 64, std::byte{kSentinel}) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    start_ = (64 - address % 64) % 64 + offset;
  }
  std::byte* data() { return storage_.data() + start_; }
  // The whole storage, before and after the `bytes` handed out too.
  std::span<const std::byte> all() const { return storage_; }
  std::size_t start() const { return start_; }

 private:
  std::vector<std::byte> storage_;
  std::size_t start_;
};

bool all_sentinel(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{kSentinel}; });
}

// Every case of one pair: `value(r)` makes a valid source value from a random number, `failing`
// is one the kernel refuses (there is no out-of-range mode).
template <Element S, Element T, class Value>
void check_pair(Value value, S failing) {
  constexpr std::size_t block = kStreamBlockBytes / sizeof(T);
  const CastConfig<S, T> config{{}, OptionalOutOfRangeMode::NoMode, RoundingMode::NearestEven};
  // Counts the step's calls into the stream buffer: a whole block outside the caller's output
  // (the aligned buffers of misaligned data hold fewer elements).
  static_assert(block > kAlignedBlock);
  const std::byte* out_begin = nullptr;
  const std::byte* out_end = nullptr;
  std::size_t buffered_calls = 0;
  const auto step = [&](std::span<const S> in, std::span<T> out) {
    const auto* bytes = reinterpret_cast<const std::byte*>(out.data());
    if (out.size() == block && (bytes < out_begin || bytes >= out_end)) ++buffered_calls;
    return convert_slice<S, T>(in, out, config);
  };

  // Output offsets in bytes: 64-byte aligned, one and seven elements past it, and misaligned for
  // T (through the aligned buffers). Input offsets: aligned, three elements past it, misaligned
  // for S (for a one-byte S that is one element on, aligned).
  for (const std::size_t out_offset : {std::size_t{0}, sizeof(T), 7 * sizeof(T), std::size_t{1}}) {
    // The elements before the output's first 64-byte boundary, which the streamed path converts
    // in place before its first whole block.
    const std::size_t head = out_offset % 64 == 0 ? 0 : (64 - out_offset % 64) / sizeof(T);
    const std::size_t lengths[] = {0, 1, block - 1, head + block, head + 5 * block + 13};
    for (const std::size_t in_offset : {std::size_t{0}, 3 * sizeof(S), std::size_t{1}}) {
      for (const std::size_t n : lengths) {
        // Failing elements: none, before the first whole block, inside one, at a block's first and
        // last element, at an aligned-buffer block's edges, in the tail.
        const std::optional<std::size_t> positions[] = {
            std::nullopt,      0,         head + block / 3,  head + block,     head + 2 * block - 1,
            kAlignedBlock - 1, kAlignedBlock, n - 1, head == 0 ? 0 : head - 1};
        for (const std::optional<std::size_t> at : positions) {
          if (at && *at >= n) continue;
          // Always streamed; an output one byte over the threshold (streamed) and exactly at it
          // (in place); never streamed.
          const std::size_t bytes = n * sizeof(T);
          for (const std::size_t threshold : {std::size_t{0}, bytes - 1, bytes, kNeverStream}) {
            const std::string where =
                std::string(type_name<S>) + " to " + std::string(type_name<T>) + ", out +" +
                std::to_string(out_offset) + " B, in +" + std::to_string(in_offset) + " B, n " + std::to_string(n) +
                ", failing at " + (at ? std::to_string(*at) : "none") + ", threshold " + std::to_string(threshold);
            std::vector<S> input(n);
            for (std::size_t i = 0; i < n; ++i) input[i] = value(mix(i));
            if (at) input[*at] = failing;

            std::vector<T> expected(n);
            if (n != 0) std::memset(expected.data(), kSentinel, n * sizeof(T));
            const CastResult expected_result = convert_slice<S, T>(std::span<const S>(input), expected, config);
            ASSERT_EQ(expected_result.ok(), !at.has_value()) << where << ": " << expected_result;

            Buffer in_buffer(in_offset, n * sizeof(S));
            if (n != 0) std::memcpy(in_buffer.data(), input.data(), n * sizeof(S));
            Buffer out_buffer(out_offset, (n + 16) * sizeof(T));
            out_begin = out_buffer.data();
            out_end = out_begin + bytes;
            buffered_calls = 0;
            const CastResult result = run_aligned<S, T, true>(in_buffer.data(), out_buffer.data(), n, step, threshold);

            EXPECT_EQ(result, expected_result) << where;
            const std::size_t written = at.value_or(n) * sizeof(T);
            const std::span<const std::byte> all = out_buffer.all();
            EXPECT_TRUE(all_sentinel(all.first(out_buffer.start()))) << where;
            EXPECT_TRUE(written == 0 || std::memcmp(out_buffer.data(), expected.data(), written) == 0) << where;
            EXPECT_TRUE(all_sentinel(all.subspan(out_buffer.start() + written))) << where;
            // An output over the threshold went through the stream buffer where it reached a whole
            // block (it cannot on a machine without non-temporal stores, nor on misaligned data).
            const bool streams = kCanStream && bytes > threshold && out_offset % alignof(T) == 0 &&
                                 in_offset % alignof(S) == 0 && n >= head + block && at.value_or(n) >= head;
            EXPECT_EQ(buffered_calls != 0, streams) << where;
          }
        }
      }
    }
  }
}

TEST(AlignedRunner, StreamedAndInPlaceMatchTheDirectStep) {
  // Four-, two- and eight-byte outputs: blocks of 2048, 4096 and 1024 elements, heads of up to
  // 15, 31 and 7 elements; an out-of-range integer, a NaN and a negative value fail.
  check_pair<int64, int32>([](std::uint64_t r) { return static_cast<int64>(static_cast<int32>(r)); },
                           int64{1} << 40);
  check_pair<float64, uint16>(
      [](std::uint64_t r) { return static_cast<float64>(r % 65535) + 0.25 * static_cast<float64>(r >> 62); },
      std::numeric_limits<float64>::quiet_NaN());
  check_pair<int8, uint64>([](std::uint64_t r) { return static_cast<int8>(r % 128); }, int8{-5});
}

}  // namespace
}  // namespace vextrel
