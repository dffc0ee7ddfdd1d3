// Slices of unequal length: every kernel family converts the common prefix exactly as it converts
// slices of that length, and leaves the output past it untouched, in every setting and form.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "element_types.h"
#include "kernels.h"
#include "test_common.h"

namespace vextrel {
namespace {

using namespace test_common;

// A pair of each kernel family, float16 sources and targets among them (their forms differ).
using PrefixPairs = TypeList<std::pair<int32, int8>, std::pair<uint16, int8>, std::pair<float32, int16>,
                             std::pair<float16, int8>, std::pair<float64, uint8>, std::pair<int32, float32>,
                             std::pair<int64, float16>, std::pair<float64, float16>, std::pair<float16, float32>>;

// (input length, output length): empty sides, short slices, and lengths around and past the
// vector widths and blocks of the accelerated forms.
constexpr std::array<std::pair<std::size_t, std::size_t>, 10> kLengths = {
    {{0, 4}, {4, 0}, {3, 5}, {5, 3}, {63, 64}, {64, 63}, {300, 513}, {513, 300}, {1000, 997}, {997, 1000}}};

template <Element E>
E from_double(double v) {
  if constexpr (std::is_same_v<E, float16>) {
    return float16::from_f64(v);
  } else {
    return static_cast<E>(v);
  }
}

// Values between -100 and 100 (0 to 100 where either type is unsigned), with fractions to round for float
// sources; under a range setting, into a float target or for an unsigned source, every 13th is
// one that overflows an 8-bit target; float sources into float targets carry NaNs too.
template <Element S, Element T>
std::vector<S> make_input(std::size_t n, OptionalOutOfRangeMode range) {
  const bool lossless_only = is_int_type<T> && range == OptionalOutOfRangeMode::NoMode;
  const bool non_negative = std::is_unsigned_v<S> || std::is_unsigned_v<T>;
  std::vector<S> input(n);
  for (std::size_t i = 0; i < n; ++i) {
    double v = non_negative ? static_cast<double>((i * 37) % 101) : static_cast<double>((i * 37) % 201) - 100.0;
    if constexpr (is_float_type<S>) v += 0.25 * static_cast<double>(i % 4);
    if (!lossless_only && i % 13 == 5) v = std::is_same_v<S, int32> ? 16777217.0 : 1000.5;
    if constexpr (is_int_type<S>) v = static_cast<double>(static_cast<long long>(v));
    if constexpr (is_float_type<S> && is_float_type<T>) {
      if (i % 29 == 11) v = -std::numeric_limits<double>::quiet_NaN();
    }
    input[i] = from_double<S>(v);
  }
  return input;
}

// An output of n elements whose every byte is 0x5A, a pattern no conversion here writes.
template <Element T>
std::vector<T> sentinel_output(std::size_t n) {
  if constexpr (std::is_same_v<T, float16>) {
    return std::vector<T>(n, float16::from_bits(0x5A5A));
  } else {
    std::array<unsigned char, sizeof(T)> bytes;
    bytes.fill(0x5A);
    return std::vector<T>(n, std::bit_cast<T>(bytes));
  }
}

// Bit for bit, so that NaN payloads and signed zeros count (an empty vector's data may be null).
template <Element T>
bool same_bytes(std::span<const T> a, std::span<const T> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

template <Element S, Element T>
void check_pair() {
  const std::string pair = std::string(type_name<S>) + " to " + std::string(type_name<T>);
  const S key = from_double<S>(is_float_type<S> ? 74.5 : 74.0);
  const std::array<MapEntry<S, T>, 1> one_entry{{{key, from_double<T>(7.0)}}};
  for (const bool with_map : {false, true}) {
    const std::span<const MapEntry<S, T>> map = with_map ? std::span(one_entry) : std::span<const MapEntry<S, T>>{};
    for (const RoundingMode mode : kModes) {
      for (const OptionalOutOfRangeMode range : kRanges) {
        const CastConfig<S, T> config{map, range, mode};
        for (const auto& [in_length, out_length] : kLengths) {
          const std::size_t common = std::min(in_length, out_length);
          const std::string where = pair + ", " + std::to_string(in_length) + " into " + std::to_string(out_length) +
                                    ", " + std::string(mode.text()) + ", " + range_name(range) +
                                    (with_map ? ", map" : ", no map");
          const std::vector<S> input = make_input<S, T>(in_length, range);

          std::vector<T> expected = sentinel_output<T>(common);
          const std::span<const S> prefix = std::span<const S>(input).first(common);
          const CastResult expected_result = convert_slice<S, T>(prefix, expected, config);
          ASSERT_TRUE(expected_result.ok()) << where << ": " << expected_result;

          std::vector<T> output = sentinel_output<T>(out_length);
          const std::vector<T> untouched = output;
          const CastResult result = convert_slice<S, T>(input, output, config);
          EXPECT_EQ(result, expected_result) << where;
          EXPECT_TRUE(same_bytes<T>(std::span(output).first(common), expected)) << where;
          EXPECT_TRUE(same_bytes<T>(std::span(output).subspan(common), std::span(untouched).subspan(common))) << where;
        }
      }
    }
  }
}

TEST(CommonPrefix, EveryFamilyConvertsOnlyTheCommonPrefix) {
  for_each_listed_pair(PrefixPairs{}, []<class S, class T>() { check_pair<S, T>(); });
}

}  // namespace
}  // namespace vextrel
