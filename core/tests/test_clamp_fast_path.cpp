// The clamp fast paths: listed cases, and a differential test against the kernel's own Clamp
// element loop on boundary values, then random bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "float_to_int.h"
#include "simd/clamp_fast_paths.h"

namespace vextrel {
namespace {

using simd::FastPathResult;

// The four modes the fast paths are meant to handle; NearestAway is left out because the fast
// paths decline it, which NearestAwayIsNotHandled checks on its own.
constexpr RoundingMode kFastModes[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                       RoundingMode::TowardsPositive, RoundingMode::TowardsNegative};

// The three fast paths, each with its pair's types.
template <class S, class T, FastPathResult (*F)(std::span<const S>, std::span<T>, RoundingMode)>
struct FastPath {
  using Source = S;
  using Target = T;
  // Forwards to the template's function pointer, so each typed test reaches whichever fast path
  // the pair names through one call.
  static FastPathResult run(std::span<const S> input, std::span<T> output, RoundingMode mode) {
    return F(input, output, mode);
  }
};
using F32ToU8 = FastPath<float32, uint8, simd::try_f32_to_u8_clamp>;
using F64ToU8 = FastPath<float64, uint8, simd::try_f64_to_u8_clamp>;
using F64ToI32 = FastPath<float64, int32, simd::try_f64_to_i32_clamp>;

// Every TYPED_TEST below runs once for each of the three pairs in FastPaths.
template <class P>
class ClampFastPathTest : public ::testing::Test {};
using FastPaths = ::testing::Types<F32ToU8, F64ToU8, F64ToI32>;
TYPED_TEST_SUITE(ClampFastPathTest, FastPaths);

// Both outputs start filled with this byte, so elements neither side writes compare equal, and an
// element written by only one side shows up as a difference.
constexpr unsigned char kSentinel = 0xA5;

// Runs the fast path and the kernel's Clamp element loop on the same input, each into an output
// filled with the sentinel, and requires the same answer and the same output bytes.
template <class P>
void expect_same_as_element_loop(std::span<const typename P::Source> input, RoundingMode mode) {
  using S = typename P::Source;
  using T = typename P::Target;
  std::vector<T> fast(input.size());
  std::vector<T> loop(input.size());
  // Filling before either run means that, after a failure, the untouched tail must match too: with
  // a NaN at position 2, elements 2 onward must stay 0xA5 in both.
  std::memset(fast.data(), kSentinel, fast.size() * sizeof(T));
  std::memset(loop.data(), kSentinel, loop.size() * sizeof(T));
  const FastPathResult fast_result = P::run(input, std::span<T>(fast), mode);
  const CastResult loop_result =
      float_to_int_detail::element_loop<S, T>(input, std::span<T>(loop), {{}, OptionalOutOfRangeMode::Clamp, mode});
  // For these modes the fast path must never decline; it must succeed exactly when the loop does.
  ASSERT_FALSE(fast_result.is_not_handled());
  ASSERT_EQ(loop_result.ok(), fast_result.is_handled());
  if (!loop_result.ok()) {
    // Errors are compared only on failure, since a successful loop result has no error to read.
    ASSERT_EQ(loop_result.error(), fast_result.error());
  }
  // Compares the whole buffers, including elements past a stopping point, not just the converted
  // prefix.
  ASSERT_EQ(0, std::memcmp(fast.data(), loop.data(), fast.size() * sizeof(T)));
}

template <class S>
std::vector<S> boundary_values() {
  using L = std::numeric_limits<S>;
  std::vector<S> values;
  // Centres sit on the uint8 and int32 clamp bounds, on ties such as 254.5 and 255.5, and on
  // powers of two. Each centre gets both signs, five offsets and both neighbours in source
  // precision, so 13 × 2 × 5 × 3 = 390 values, plus the 8 special values.
  for (const double centre : {0.0, 0.5, 1.0, 127.0, 128.0, 254.5, 255.0, 255.5, 256.0, 2147483647.0, 2147483648.0,
                              4294967296.0, 9223372036854775808.0}) {
    for (const double sign : {1.0, -1.0}) {
      for (const double delta : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        // For float32 sources the cast can round: for example, 2147483647.0 becomes 2147483648.0f.
        const S x = static_cast<S>(sign * (centre + delta));
        values.push_back(x);
        values.push_back(std::nextafter(x, L::infinity()));
        values.push_back(std::nextafter(x, -L::infinity()));
      }
    }
  }
  for (const S x : {L::infinity(), -L::infinity(), L::max(), L::lowest(), L::min(), L::denorm_min(), -L::denorm_min(),
                    -S(0)}) {
    values.push_back(x);
  }
  return values;
}

template <class S>
S nan_with_payload(std::uint64_t payload, bool negative) {
  if constexpr (sizeof(S) == 4) {
    // The exponent bits are all ones, with the sign bit added when negative. The mantissa is
    // payload modulo the mask, plus 1, so it lies between 1 and the full mask; it is never zero,
    // so the value is always a NaN and never an infinity.
    return std::bit_cast<S>(static_cast<std::uint32_t>((negative ? 0xFF800000u : 0x7F800000u) | (payload % 0x7FFFFFu + 1)));
  } else {
    return std::bit_cast<S>((negative ? 0xFFF0000000000000u : 0x7FF0000000000000u) | (payload % 0xFFFFFFFFFFFFFu + 1));
  }
}

TYPED_TEST(ClampFastPathTest, MatchesElementLoopOnBoundaryValues) {
  using S = typename TypeParam::Source;
  const std::vector<S> values = boundary_values<S>();
  for (const RoundingMode mode : kFastModes) {
    SCOPED_TRACE(mode.text());
    expect_same_as_element_loop<TypeParam>(values, mode);
    // A NaN (quiet or signalling, either sign) at each position in turn of a short slice.
    for (const bool negative : {false, true}) {
      for (const std::uint64_t payload : {std::uint64_t{0}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        // Takes the first 8 boundary values, and puts the NaN at each of their positions in turn,
        // so the point where the fast path stops is checked at every offset.
        std::vector<S> slice(values.begin(), values.begin() + 8);
        for (std::size_t at = 0; at < slice.size(); ++at) {
          std::vector<S> with_nan = slice;
          with_nan[at] = nan_with_payload<S>(payload, negative);
          expect_same_as_element_loop<TypeParam>(with_nan, mode);
        }
      }
    }
  }
}

TYPED_TEST(ClampFastPathTest, MatchesElementLoopOnRandomBits) {
  using S = typename TypeParam::Source;
  // The seed depends on the pair's sizes (1217, 1221 and 1224), so each pair draws its own
  // sequence, and each sequence repeats from run to run.
  std::mt19937_64 random(1212 + sizeof(S) + sizeof(typename TypeParam::Target));
  for (const RoundingMode mode : kFastModes) {
    SCOPED_TRACE(mode.text());
    for (int round = 0; round < 200; ++round) {
      // Short slices, so that a NaN stops only part of the work; every fourth slice has values
      // near the clamp range rather than raw patterns.
      std::vector<S> slice(1 + random() % 40);
      for (S& x : slice) {
        if (round % 4 == 3) {
          // Takes an integer in [-1e9, 1e9], scales it by 2^-k with k from 0 to 11, and then
          // multiplies by 1 or 4. This gives values with fractions that reach past both clamp
          // ranges; for example, 300 with k = 0 lies above the uint8 maximum of 255.
          x = static_cast<S>(std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() % 2000000001) - 1000000000),
                                        -static_cast<int>(random() % 12)) *
                             (random() % 2 ? 1.0 : 4.0));
        } else if constexpr (sizeof(S) == 4) {
          // Raw 32-bit patterns, which often include NaNs and infinities.
          x = std::bit_cast<S>(static_cast<std::uint32_t>(random()));
        } else {
          x = std::bit_cast<S>(random());
        }
      }
      expect_same_as_element_loop<TypeParam>(slice, mode);
    }
  }
}

TYPED_TEST(ClampFastPathTest, EmptyInputIsHandled) {
  using T = typename TypeParam::Target;
  // The output holds 3, which must survive a call on empty input.
  T output[1] = {T{3}};
  EXPECT_TRUE(TypeParam::run({}, std::span<T>(output), RoundingMode::NearestEven).is_handled());
  EXPECT_EQ(T{3}, output[0]);
}

// Ties away from zero rounds through |x| + 0.5 in the source precision, which only the kernel's
// loop does; the fast path leaves the slices alone.
TYPED_TEST(ClampFastPathTest, NearestAwayIsNotHandled) {
  using S = typename TypeParam::Source;
  using T = typename TypeParam::Target;
  const S input[2] = {S(1.5), S(2.5)};
  T output[2] = {T{9}, T{9}};
  // Declining must leave every output element as it was.
  EXPECT_TRUE(TypeParam::run(input, std::span<T>(output), RoundingMode::NearestAway).is_not_handled());
  EXPECT_EQ(T{9}, output[0]);
  EXPECT_EQ(T{9}, output[1]);
}

// Slices of unequal length convert their common prefix.
TYPED_TEST(ClampFastPathTest, UnequalLengthsConvertTheCommonPrefix) {
  using S = typename TypeParam::Source;
  using T = typename TypeParam::Target;
  const S input[4] = {S(1), S(2), S(3), S(4)};
  // With only two output slots, just the first two inputs convert. The long output keeps its
  // trailing 7s.
  T short_output[2] = {};
  EXPECT_TRUE(TypeParam::run(input, std::span<T>(short_output), RoundingMode::NearestEven).is_handled());
  EXPECT_EQ((std::vector<T>{1, 2}), std::vector<T>(short_output, short_output + 2));
  T long_output[6] = {0, 0, 0, 0, 7, 7};
  EXPECT_TRUE(TypeParam::run(input, std::span<T>(long_output), RoundingMode::NearestEven).is_handled());
  EXPECT_EQ((std::vector<T>{1, 2, 3, 4, 7, 7}), std::vector<T>(long_output, long_output + 6));
}

TEST(ClampFastPath, ListedCases) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  {
    // Under NearestEven: 0.4→0, 2.5→2 (tie to even), 3.5→4, 300→255 (clamped), -5→0, inf→255,
    // -inf→0.
    const float64 input[] = {0.4, 2.5, 3.5, 300.0, -5.0, inf, -inf};
    uint8 output[7] = {};
    EXPECT_TRUE(simd::try_f64_to_u8_clamp(input, output, RoundingMode::NearestEven).is_handled());
    EXPECT_EQ((std::vector<uint8>{0, 2, 4, 255, 0, 255, 0}), std::vector<uint8>(output, output + 7));
  }
  {
    // Under NearestEven, 2147483647.5 rounds to 2147483648 and is clamped to the int32 maximum.
    // Under TowardsZero it truncates straight to the maximum.
    const float64 input[] = {3000000000.0, -3000000000.0, 2147483647.5};
    int32 output[3] = {};
    EXPECT_TRUE(simd::try_f64_to_i32_clamp(input, output, RoundingMode::NearestEven).is_handled());
    EXPECT_EQ((std::vector<int32>{2147483647, -2147483647 - 1, 2147483647}), std::vector<int32>(output, output + 3));
    EXPECT_TRUE(simd::try_f64_to_i32_clamp(input, output, RoundingMode::TowardsZero).is_handled());
    EXPECT_EQ(2147483647, output[2]);
  }
  {
    // TowardsZero gives 0, 254, 255. TowardsPositive gives 0 (ceil(-0.7) is -0), 255 for 254.5,
    // and 256 clamped to 255 for 255.4.
    const float32 input[] = {-0.7f, 254.5f, 255.4f};
    uint8 output[3] = {};
    EXPECT_TRUE(simd::try_f32_to_u8_clamp(input, output, RoundingMode::TowardsZero).is_handled());
    EXPECT_EQ((std::vector<uint8>{0, 254, 255}), std::vector<uint8>(output, output + 3));
    EXPECT_TRUE(simd::try_f32_to_u8_clamp(input, output, RoundingMode::TowardsPositive).is_handled());
    EXPECT_EQ((std::vector<uint8>{0, 255, 255}), std::vector<uint8>(output, output + 3));
  }
  {
    // The NaN at index 2 stops the conversion. Indices 0 and 1 are converted, while 2 and 3 keep
    // their 9, and the fast path reports the kernel's NaN error.
    const float64 input[] = {1.0, 2.0, std::numeric_limits<double>::quiet_NaN(), 4.0};
    uint8 output[4] = {9, 9, 9, 9};
    const FastPathResult result = simd::try_f64_to_u8_clamp(input, output, RoundingMode::NearestEven);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ("Cannot cast NaN to integer type without scalar_map", result.error().message());
    EXPECT_EQ((std::vector<uint8>{1, 2, 9, 9}), std::vector<uint8>(output, output + 4));
  }
}

}  // namespace
}  // namespace vextrel
