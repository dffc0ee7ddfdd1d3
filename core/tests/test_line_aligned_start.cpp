// Long slices into float types, whose accelerated forms start at the output's first 64-byte
// boundary while a portable loop converts the elements before it: at every element offset of the
// output from a boundary, each element is what it is when converted on its own, and nothing
// outside the slice is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "element_types.h"
#include "float_bits.h"
#include "kernels.h"
#include "simd/tofloat_fast_paths.h"
#include "test_common.h"
#include "widening.h"

namespace vextrel {
namespace {

using namespace test_common;

// Two lengths past the size from which the head is split off: one ends in a partial vector.
template <Element T>
constexpr std::size_t kLength = 2 * simd::kLineAlignMinBytes / sizeof(T) + 37;

// Random bit patterns (NaNs, infinities and subnormals among the float ones).
template <Element S>
std::vector<S> random_input(std::size_t n) {
  std::mt19937_64 rng(20261213);
  std::vector<S> out(n);
  for (S& x : out) {
    if constexpr (std::is_same_v<S, float16>) {
      x = float16::from_bits(static_cast<std::uint16_t>(rng()));
    } else {
      const std::uint64_t bits = rng();
      std::memcpy(&x, &bits, sizeof(S));
    }
  }
  return out;
}

// The conversion under test: the kernel of a kernel pair, the widening of a widening pair.
template <Element S, Element T>
CastResult convert(std::span<const S> input, std::span<T> output, RoundingMode mode) {
  if constexpr (IntElement<S> && (std::is_same_v<T, float64> || (std::is_same_v<T, float32> && sizeof(S) <= 2))) {
    widen_slice<S, T>(input, output);
    return CastResult::success();
  } else {
    return convert_slice<S, T>(input, output, CastConfig<S, T>{{}, OptionalOutOfRangeMode::Clamp, mode});
  }
}

template <FloatElement T>
std::uint64_t bits_of(T value) {
  return float_encoding::float_bits(value);
}

template <Element S, Element T>
void check_pair() {
  constexpr std::size_t n = kLength<T>;
  constexpr std::size_t per_line = 64 / sizeof(T);
  const std::vector<S> input = random_input<S>(n);
  const T sentinel = float_encoding::float_from_bits<T>(static_cast<float_encoding::FloatBits<T>>(0x5A5A5A5A5A5A5A5Aull));
  for (const RoundingMode mode : kModes) {
    std::vector<T> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE((convert<S, T>(std::span(input).subspan(i, 1), std::span(expected).subspan(i, 1), mode).ok()));
    }
    std::vector<T> storage(n + 3 * per_line);
    const std::size_t line = (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64 / sizeof(T);
    for (std::size_t offset = 0; offset < per_line; ++offset) {
      const std::string where = std::string(type_name<S>) + " to " + std::string(type_name<T>) + " in " +
                                std::string(mode.text()) + ", output " + std::to_string(offset) +
                                " elements past a 64-byte boundary";
      std::fill(storage.begin(), storage.end(), sentinel);
      const std::span<T> output(storage.data() + line + offset, n);
      ASSERT_TRUE((convert<S, T>(input, output, mode).ok())) << where;
      for (std::size_t i = 0; i < storage.size(); ++i) {
        const bool inside = i >= line + offset && i < line + offset + n;
        const T want = inside ? expected[i - line - offset] : sentinel;
        ASSERT_EQ(bits_of(storage[i]), bits_of(want)) << where << ": storage element " << i;
      }
    }
  }
}

// Widening pairs of each source width into each float target, float widenings, and the integer
// kernels whose output is as wide as their input or wider.
using Pairs = TypeList<std::pair<int8, float64>, std::pair<uint16, float32>, std::pair<int32, float64>,
                       std::pair<uint64, float64>, std::pair<float16, float32>, std::pair<float16, float64>,
                       std::pair<float32, float64>, std::pair<int32, float32>, std::pair<uint32, float32>,
                       std::pair<uint8, float16>, std::pair<int16, float16>>;

TEST(LineAlignedStart, EveryOutputOffsetGivesTheElementwiseResult) {
  for_each_listed_pair(Pairs{}, []<class S, class T>() { check_pair<S, T>(); });
}

}  // namespace
}  // namespace vextrel
