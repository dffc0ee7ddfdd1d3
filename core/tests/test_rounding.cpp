// Rounding to an integral value by mode, and the Euclidean remainder, for the three float types.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exact_rounding.h"
#include "rounding.h"
#include "test_common.h"

namespace vextrel {
namespace {

using test_common::kModes;

// Bit identity tells -0.0 apart from 0.0, which == cannot. This helper is used only for the 4- and
// 8-byte types.
template <class F>
auto bits_of(F x) {
  if constexpr (sizeof(F) == 4) {
    return std::bit_cast<std::uint32_t>(x);
  } else {
    return std::bit_cast<std::uint64_t>(x);
  }
}

// Identity of two results: the same bits, or both NaN.
template <class F>
::testing::AssertionResult same_value(F expected, F actual) {
  // NaNs are accepted first, so differing NaN payloads or signs still count as the same result.
  if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
  if (bits_of(expected) == bits_of(actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected " << std::hexfloat << expected << ", got " << actual;
}

// Labelled groups of inputs, checked against the C library's round-to-integral functions.
template <class F>
std::vector<std::pair<std::string, std::vector<F>>> labelled_inputs() {
  using L = std::numeric_limits<F>;
  constexpr int p = L::digits;  // 24 or 53
  // At and above 2^(p-1) the spacing is at least 1, so no value has a fraction. In float32, two_p1
  // - 0.5 = 8388607.5 is the largest tie.
  const F two_p1 = std::ldexp(F(1), p - 1);
  const F two_p = std::ldexp(F(1), p);
  // This is the largest value below 0.5, where adding 0.5 in the value's own precision rounds up.
  const F below_half = std::nextafter(F(0.5), F(0));
  return {
      {"ties", {0.5, 1.5, 2.5, 3.5, -0.5, -1.5, -2.5, -3.5, 254.5, 255.5, two_p1 - F(0.5), -(two_p1 - F(0.5))}},
      {"near ties", {below_half, std::nextafter(F(0.5), F(1)), std::nextafter(F(1.5), F(0)),
                     std::nextafter(F(2.5), F(3)), -below_half, -std::nextafter(F(2.5), F(0))}},
      {"fractions", {0.1, 0.9, 2.1, 2.7, 2.9, -0.3, -0.9, -2.1, -2.7, -2.9}},
      {"near limit", {std::nextafter(two_p1, F(0)), two_p1, two_p1 + F(1), two_p - F(1), two_p, two_p + F(2),
                      -std::nextafter(two_p1, F(0)), -(two_p1 + F(1)), -(two_p - F(1)), 2147483647.5,
                      -2147483648.5, 4294967295.5}},
      {"+/- 0", {F(0), -F(0), L::denorm_min(), -L::denorm_min(), L::min(), -L::min()}},
      {"huge", {L::max(), L::lowest(), std::ldexp(F(1), 63), -std::ldexp(F(1), 64), F(1e30)}},
      {"inf", {L::infinity(), -L::infinity()}},
      {"NaN", {L::quiet_NaN(), -L::quiet_NaN()}},
  };
}

template <class F>
class RoundingTest : public ::testing::Test {};
using WideFloats = ::testing::Types<float32, float64>;
// Runs each typed test once with float32 and once with float64.
TYPED_TEST_SUITE(RoundingTest, WideFloats);

TYPED_TEST(RoundingTest, DirectedAndNearestEvenModesMatchTheCLibrary) {
  using F = TypeParam;
  for (const auto& [label, values] : labelled_inputs<F>()) {
    for (const F x : values) {
      SCOPED_TRACE(label + " " + std::to_string(x));
      // std::nearbyint follows the current floating-point rounding mode, which is
      // round-to-nearest-even unless changed.
      EXPECT_TRUE(same_value(std::nearbyint(x), round_with_mode(x, RoundingMode::NearestEven)));
      EXPECT_TRUE(same_value(std::trunc(x), round_with_mode(x, RoundingMode::TowardsZero)));
      EXPECT_TRUE(same_value(std::ceil(x), round_with_mode(x, RoundingMode::TowardsPositive)));
      EXPECT_TRUE(same_value(std::floor(x), round_with_mode(x, RoundingMode::TowardsNegative)));
    }
  }
}

// Values small enough for both types, with the expected result of each mode written out:
// NearestEven, TowardsZero, TowardsPositive, TowardsNegative, NearestAway.
struct ModeRow {
  double x;
  // The table is indexed by mode.value, so the modes' values must follow the order listed above.
  double expected[5];
};
constexpr ModeRow kModeRows[] = {
    {0.5, {0.0, 0.0, 1.0, 0.0, 1.0}},
    {1.5, {2.0, 1.0, 2.0, 1.0, 2.0}},
    {2.5, {2.0, 2.0, 3.0, 2.0, 3.0}},
    {-2.5, {-2.0, -2.0, -2.0, -3.0, -3.0}},
    {-0.5, {-0.0, -0.0, -0.0, -1.0, -1.0}},
    {2.7, {3.0, 2.0, 3.0, 2.0, 3.0}},
    {-2.7, {-3.0, -2.0, -2.0, -3.0, -3.0}},
    {2.1, {2.0, 2.0, 3.0, 2.0, 2.0}},
    {-2.9, {-3.0, -2.0, -2.0, -3.0, -3.0}},
    {-2.1, {-2.0, -2.0, -2.0, -3.0, -2.0}},
    {-0.3, {-0.0, -0.0, -0.0, -1.0, -0.0}},
    {-0.9, {-1.0, -0.0, -0.0, -1.0, -1.0}},
    {-0.0, {-0.0, -0.0, -0.0, -0.0, -0.0}},
    {0.0, {0.0, 0.0, 0.0, 0.0, 0.0}},
    {std::numeric_limits<double>::infinity(), {INFINITY, INFINITY, INFINITY, INFINITY, INFINITY}},
    {-std::numeric_limits<double>::infinity(), {-INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY}},
};

TYPED_TEST(RoundingTest, ModeTable) {
  using F = TypeParam;
  for (const ModeRow& row : kModeRows) {
    for (const RoundingMode mode : kModes) {
      SCOPED_TRACE(std::to_string(row.x) + " " + std::string(mode.text()));
      // Every expected value is an integer or an infinity, so it is exact in both F.
      EXPECT_TRUE(same_value(static_cast<F>(row.expected[mode.value]), round_with_mode(static_cast<F>(row.x), mode)));
    }
  }
  for (const RoundingMode mode : kModes) {
    // NaN is checked on its own, because a NaN result can only be tested with isnan.
    EXPECT_TRUE(std::isnan(round_with_mode(std::numeric_limits<F>::quiet_NaN(), mode)));
  }
}

// Ties away from zero adds 0.5 in the value's own precision: exact everywhere but for the
// largest value below 0.5 and for odd integers in [2^(p-1), 2^p).
TEST(NearestAway, Float32Table) {
  const struct {
    float32 x;
    float32 expected;
  } rows[] = {
      {0.4999999701976776f, 1.0f},  // 0.5 - 2^-25: the sum ties between 1 - 2^-24 and 1
      {-0.4999999701976776f, -1.0f},
      {0.4999999403953552f, 0.0f},
      {-0.4999999403953552f, -0.0f},
      {0.5f, 1.0f},
      {-0.5f, -1.0f},
      {2.5f, 3.0f},
      {-2.5f, -3.0f},
      {8388607.5f, 8388608.0f},
      {8388609.0f, 8388610.0f},  // odd, in [2^23, 2^24): moves away from zero
      {-8388609.0f, -8388610.0f},
      {8388610.0f, 8388610.0f},
      {16777215.0f, 16777216.0f},
      {16777216.0f, 16777216.0f},
      {16777218.0f, 16777218.0f},
      {-16777218.0f, -16777218.0f},
      {1e30f, 1e30f},
  };
  // Each row's input is traced, so a failing row can be identified.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.x));
    EXPECT_TRUE(same_value(row.expected, round_with_mode(row.x, RoundingMode::NearestAway)));
  }
}

TEST(NearestAway, Float64Table) {
  const struct {
    float64 x;
    float64 expected;
  } rows[] = {
      {0.49999999999999994, 1.0},  // 0.5 - 2^-54
      {-0.49999999999999994, -1.0},
      {0.4999999999999999, 0.0},
      {-0.4999999999999999, -0.0},
      {4503599627370495.5, 4503599627370496.0},
      {4503599627370497.0, 4503599627370498.0},  // odd, in [2^52, 2^53)
      {-4503599627370497.0, -4503599627370498.0},
      {4503599627370498.0, 4503599627370498.0},
      {9007199254740991.0, 9007199254740992.0},
      {9007199254740994.0, 9007199254740994.0},
      {1e300, 1e300},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.x));
    EXPECT_TRUE(same_value(row.expected, round_with_mode(row.x, RoundingMode::NearestAway)));
  }
}

// The two classes above are the only departures from exact round-half-away-from-zero: over
// every odd integer of [2^23, 2^24) and a spread of other float32 values, compare with an
// exact reference computed on the integer significand.
TEST(NearestAway, Float32DiffersFromExactTiesAwayOnlyInTheTwoClasses) {
  // ax minus whole is exact, so the >= 0.5 test sends true ties away from zero. The magnitude is
  // at most 2^24 here, so the final cast to float32 is exact.
  const auto exact_ties_away = [](float32 x) -> float32 {
    const float64 ax = std::fabs(static_cast<float64>(x));
    const float64 whole = std::floor(ax);  // float64 holds every float32 and its floor exactly
    const float64 magnitude = (ax - whole >= 0.5) ? whole + 1.0 : whole;
    return std::copysign(static_cast<float32>(magnitude), x);
  };
  for (std::uint32_t bits = 0; bits < 0x4B800000u; bits += 997) {  // up to 2^24
    const float32 x = std::bit_cast<float32>(bits);
    const bool below_half = x == 0.4999999701976776f;
    // In [2^23, 2^24) the spacing is 1, so an odd x + 0.5 ties and goes to the even neighbour x +
    // 1. For example, 8388609 gives 8388610.
    const bool odd_in_top_binade = x >= 8388608.0f && (static_cast<std::uint32_t>(x) & 1u) != 0;
    const float32 expected = below_half ? 1.0f : odd_in_top_binade ? x + 1.0f : exact_ties_away(x);
    ASSERT_TRUE(same_value(expected, round_with_mode(x, RoundingMode::NearestAway))) << std::hexfloat << x;
    ASSERT_TRUE(same_value(-expected, round_with_mode(-x, RoundingMode::NearestAway))) << std::hexfloat << -x;
  }
  // Every odd integer of the top binade is checked, 2^22 values; adding 2.0 is exact at this
  // spacing.
  for (float32 x = 8388609.0f; x < 16777216.0f; x += 2.0f) {
    ASSERT_EQ(x + 1.0f, round_with_mode(x, RoundingMode::NearestAway)) << x;
  }
}

// Every float16 value under every mode, against rounding done on the value's integer
// significand: x = n * 2^-k, quotient and remainder of n by 2^k decide the result.
TEST(Float16Rounding, EveryValueInEveryMode) {
  // All 65536 bit patterns, including both zeros, subnormals, infinities and NaNs.
  for (std::uint32_t bits = 0; bits < 0x10000u; ++bits) {
    const float16 x = float16::from_bits(static_cast<std::uint16_t>(bits));
    const bool negative = (bits & 0x8000u) != 0;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    const std::uint32_t fraction = bits & 0x3FFu;
    for (const RoundingMode mode : kModes) {
      const float16 result = round_with_mode(x, mode);
      // Exponent 31 holds NaN when the fraction is nonzero, and every mode must then return a NaN.
      // Otherwise it holds an infinity, which must come back with the same bits.
      if (exponent == 0x1F) {
        if (fraction != 0) {
          ASSERT_TRUE(result.is_nan()) << bits;
        } else {
          ASSERT_EQ(bits, result.to_bits());
        }
        continue;
      }
      // value = n * 2^(e - 25), with the hidden bit for normals.
      const std::uint32_t n = exponent == 0 ? fraction : (fraction | 0x400u);
      // Subnormals use exponent 1 without the hidden bit, so value = fraction * 2^-24.
      const int shift = 25 - static_cast<int>(exponent == 0 ? 1 : exponent);
      std::uint32_t magnitude;
      // A shift of zero or less means exponent 25 or more. These values are at least 1024 and
      // already integral, and the largest is 2047 << 5 = 65504.
      if (shift <= 0) {
        magnitude = n << -shift;
      } else {
        const std::uint64_t one = std::uint64_t{1} << shift;
        const std::uint32_t q = static_cast<std::uint32_t>(n / one);
        const std::uint64_t rem = n % one;
        // Passes the remainder together with half of 2^shift, the parity of q and the sign. For
        // 2.5: n = 1280, shift = 9, q = 2 and rem = 256 (exactly half), so NearestEven keeps 2.
        const bool up = exact::rounds_up(mode, exact::rest_of(rem, one >> 1), (q & 1u) != 0, negative);
        magnitude = q + (up ? 1u : 0u);
      }
      // magnitude <= 65504 is an integer, exact in float16; encode it by hand.
      std::uint32_t expected = negative ? 0x8000u : 0u;
      // A zero magnitude keeps only the sign bit, so -0.3 gives -0.0 (0x8000).
      if (magnitude != 0) {
        const int top = std::bit_width(magnitude) - 1;
        // Normalises the magnitude to an 11-bit significand and masks off the hidden bit. For 2:
        // top = 1, significand 1024 masks to 0, and the exponent field is 16, giving 0x4000.
        const std::uint32_t significand = top <= 10 ? magnitude << (10 - top) : magnitude >> (top - 10);
        expected |= (static_cast<std::uint32_t>(top + 15) << 10) | (significand & 0x3FFu);
      }
      ASSERT_EQ(expected, result.to_bits()) << "bits " << bits << " mode " << mode.text();
    }
  }
}

TEST(Float16Rounding, NearestAwayTable) {
  const struct {
    float x;
    float expected;
  } rows[] = {{0.5f, 1.0f}, {1.5f, 2.0f}, {2.5f, 3.0f}, {-2.5f, -3.0f}, {0.499755859375f, 0.0f}, {-0.499755859375f, -0.0f}};
  for (const auto& row : rows) {
    const float16 result = round_with_mode(float16::from_f32(row.x), RoundingMode::NearestAway);
    EXPECT_EQ(float16::from_f32(row.expected).to_bits(), result.to_bits()) << row.x;
  }
}

template <class F>
struct RemRow {
  F x;
  F m;
  F expected;
};

TEST(RemEuclid, Float64Table) {
  // A zero remainder keeps the sign of x, so -256 gives -0.0. In -3000 + 2^64 the spacing is 2048,
  // and the sum rounds to 2^64 - 2048 = 18446744073709549568.
  const RemRow<float64> rows[] = {
      {-1.0, 256.0, 255.0},
      {300.0, 256.0, 44.0},
      {-256.0, 256.0, -0.0},
      {256.0, 256.0, 0.0},
      {-0.0, 256.0, -0.0},
      {-1.0, 0x1p64, 0x1p64},  // -1 + 2^64 rounds to 2^64
      {-4096.0, 0x1p64, 18446744073709547520.0},
      {-3000.0, 0x1p64, 18446744073709549568.0},
      {1e300, 256.0, 0.0},
      {-65.5, 256.0, 190.5},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(same_value(row.expected, rem_euclid(row.x, row.m))) << row.x << " " << row.m;
  }
}

TEST(RemEuclid, Float32Table) {
  // -300 + 2^32 rounds to the nearest multiple of 256, which is 4294967040.
  const RemRow<float32> rows[] = {
      {-1.0f, 256.0f, 255.0f},
      {300.0f, 256.0f, 44.0f},
      {-256.0f, 256.0f, -0.0f},
      {256.0f, 256.0f, 0.0f},
      {-3.0f, 0x1p64f, 0x1p64f},
      {-300.0f, 0x1p32f, 4294967040.0f},
      {4294967296.0f, 256.0f, 0.0f},
      {3e38f, 65536.0f, 0.0f},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(same_value(row.expected, rem_euclid(row.x, row.m))) << row.x << " " << row.m;
  }
}

TEST(RemEuclid, Float16Table) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    float m;
    std::uint16_t expected_bits;
  } rows[] = {
      {-5.0f, inf, 0x7C00u},     // a negative remainder plus an infinite modulus
      {5.0f, inf, 0x4500u},      // 5
      {-0.0f, inf, 0x8000u},     // -0.0 is not below zero
      {-65504.0f, 256.0f, 0x5000u},  // 32
      {-1.0f, 256.0f, 0x5BF8u},  // 255
      {300.0f, 256.0f, 0x5180u},  // 44
  };
  for (const auto& row : rows) {
    const float16 result = rem_euclid(float16::from_f32(row.x), float16::from_f32(row.m));
    EXPECT_EQ(row.expected_bits, result.to_bits()) << row.x << " " << row.m;
  }
  EXPECT_TRUE(rem_euclid(float16::from_f32(inf), float16::from_f32(256.0f)).is_nan());
}

// Integral values whose steps are all exact give the true residue.
TEST(RemEuclid, IntegersMatchIntegerResidues) {
  std::mt19937_64 random(20261212);
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves 53 random bits, and the offset centres them on zero. Every v is therefore
    // exact in float64.
    const auto v = static_cast<std::int64_t>(random() >> 11) - (std::int64_t{1} << 52);  // |v| <= 2^52
    for (const int bits : {8, 16, 32}) {
      const std::int64_t m = std::int64_t{1} << bits;
      // The % operator truncates toward zero, so adding m and reducing again puts the residue in
      // [0, m).
      const std::int64_t residue = ((v % m) + m) % m;
      const float64 result = rem_euclid(static_cast<float64>(v), static_cast<float64>(m));
      ASSERT_EQ(static_cast<float64>(residue), result) << v << " mod 2^" << bits;
      // float32 is checked only where v and m are exact in float32: |v| up to 2^23 and m up to
      // 2^16.
      if (v >= -(1 << 23) && v <= (1 << 23) && bits < 32) {
        ASSERT_EQ(static_cast<float32>(residue), rem_euclid(static_cast<float32>(v), static_cast<float32>(m)));
      }
    }
  }
}

}  // namespace
}  // namespace vextrel
