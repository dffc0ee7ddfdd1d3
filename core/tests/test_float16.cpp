// float16 against a reference built from the format's definition: the value of every pattern
// from its fields, and rounding as a search for the nearest value in the sorted table of values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "float16.h"

namespace vextrel {
namespace {

using std::uint16_t;
using std::uint32_t;
using std::uint64_t;

bool pattern_is_nan(uint16_t h) { return (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0; }

// The exact value of a non-NaN pattern, from sign, exponent and fraction fields.
double ref_value(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F;
  const int fraction = h & 0x3FF;
  double magnitude;
  if (exponent == 0x1F) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (exponent == 0) {
    magnitude = std::ldexp(fraction, -24);
  } else {
    magnitude = std::ldexp(1024 + fraction, exponent - 25);
  }
  return (h & 0x8000u) ? -magnitude : magnitude;
}

// Magnitudes of the patterns 0x0000 .. 0x7C00 in increasing order, with 2^16 in place of the
// infinity: rounding treats the infinity as the next value after 65504, so that a magnitude
// of 65520 or more (half-way and beyond) rounds to it.
const std::vector<double>& magnitude_table() {
  static const std::vector<double> table = [] {
    std::vector<double> t;
    for (uint32_t h = 0; h < 0x7C00u; ++h) t.push_back(ref_value(static_cast<uint16_t>(h)));
    t.push_back(65536.0);
    return t;
  }();
  return table;
}

// The float16 nearest to a non-NaN double, ties to the even pattern. Used with doubles that
// hold a float32 value or the exact sum of two float16 values, so the differences are exact.
uint16_t ref_nearest(double v) {
  const uint16_t sign = std::signbit(v) ? 0x8000u : 0u;
  const double a = std::fabs(v);
  const auto& table = magnitude_table();
  if (a >= 65536.0) return sign | 0x7C00u;
  // The last pattern whose magnitude is at most a.
  const auto below = std::upper_bound(table.begin(), table.end(), a) - 1;
  const auto k = static_cast<uint16_t>(below - table.begin());
  if (*below == a) return sign | k;
  const double down = a - below[0];
  const double up = below[1] - a;
  if (down < up || (down == up && k % 2 == 0)) return sign | k;
  return static_cast<uint16_t>(sign | (k + 1));
}

uint32_t f32_bits(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t f64_bits(double d) { return std::bit_cast<uint64_t>(d); }

// Exhaustive: every pattern widens exactly; a NaN keeps sign and payload and is quiet.
TEST(Float16, WideningOfEveryPattern) {
  for (uint32_t i = 0; i < 0x10000u; ++i) {
    const auto h = static_cast<uint16_t>(i);
    const float16 x = float16::from_bits(h);
    ASSERT_EQ(x.to_bits(), h);
    const uint32_t b32 = f32_bits(x.to_f32());
    const uint64_t b64 = f64_bits(x.to_f64());
    if (!pattern_is_nan(h)) {
      ASSERT_EQ(b32, f32_bits(static_cast<float>(ref_value(h)))) << std::hex << h;
      ASSERT_EQ(b64, f64_bits(ref_value(h))) << std::hex << h;
      ASSERT_FALSE(x.is_nan()) << std::hex << h;
      continue;
    }
    ASSERT_TRUE(x.is_nan()) << std::hex << h;
    // float32: sign, all-ones exponent, quiet bit, the nine payload bits below the quiet bit on
    // top of the fraction, and zeros below them.
    ASSERT_EQ(b32 >> 31, static_cast<uint32_t>(h >> 15)) << std::hex << h;
    ASSERT_EQ((b32 >> 23) & 0xFFu, 0xFFu) << std::hex << h;
    ASSERT_EQ((b32 >> 22) & 1u, 1u) << std::hex << h;
    ASSERT_EQ((b32 >> 13) & 0x1FFu, h & 0x1FFu) << std::hex << h;
    ASSERT_EQ(b32 & 0x1FFFu, 0u) << std::hex << h;
    // float64 likewise.
    ASSERT_EQ(b64 >> 63, static_cast<uint64_t>(h >> 15)) << std::hex << h;
    ASSERT_EQ((b64 >> 52) & 0x7FFu, 0x7FFu) << std::hex << h;
    ASSERT_EQ((b64 >> 51) & 1u, 1u) << std::hex << h;
    ASSERT_EQ((b64 >> 42) & 0x1FFu, h & 0x1FFu) << std::hex << h;
    ASSERT_EQ(b64 & ((uint64_t{1} << 42) - 1), 0u) << std::hex << h;
  }
}

// Exhaustive: narrowing a widened pattern gives it back; a signalling NaN comes back quiet.
TEST(Float16, RoundTripOfEveryPattern) {
  for (uint32_t i = 0; i < 0x10000u; ++i) {
    const auto h = static_cast<uint16_t>(i);
    const float16 x = float16::from_bits(h);
    const uint16_t expected = pattern_is_nan(h) ? static_cast<uint16_t>(h | 0x0200u) : h;
    ASSERT_EQ(float16::from_f32(x.to_f32()).to_bits(), expected) << std::hex << h;
    ASSERT_EQ(float16::from_f64(x.to_f64()).to_bits(), expected) << std::hex << h;
  }
}

// float32 values at, next to and half-way between float16 values, and around the limits.
std::vector<float> dense_float32_sample() {
  std::vector<float> sample;
  const auto& table = magnitude_table();
  const float inf = std::numeric_limits<float>::infinity();
  auto add_with_neighbours = [&](float v) {
    sample.push_back(v);
    sample.push_back(std::nextafter(v, inf));
    sample.push_back(std::nextafter(v, 0.0f));
  };
  for (std::size_t k = 0; k + 1 < table.size(); ++k) {
    add_with_neighbours(static_cast<float>(table[k]));
    add_with_neighbours(static_cast<float>((table[k] + table[k + 1]) / 2));  // exact in float32
  }
  // Every float32 from 65504 to 65536, the region where rounding turns into overflow.
  for (float v = 65504.0f; v <= 65536.0f; v = std::nextafter(v, inf)) sample.push_back(v);
  for (float v : {70000.0f, 1e30f, std::numeric_limits<float>::max(), inf}) sample.push_back(v);
  // float32 subnormals and tiny normals, all far below the smallest float16 subnormal.
  for (float v : {std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), 1e-40f, 1e-30f,
                  0x1p-26f, std::nextafter(0x1p-25f, 0.0f)}) {
    sample.push_back(v);
  }
  std::mt19937 rng(16);
  for (int i = 0; i < 100000; ++i) {
    const float v = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    if (!std::isnan(v)) sample.push_back(v);
  }
  const std::size_t positives = sample.size();
  for (std::size_t i = 0; i < positives; ++i) sample.push_back(-sample[i]);
  return sample;
}

TEST(Float16, NarrowingFromFloat32ToNearestEven) {
  for (float v : dense_float32_sample()) {
    ASSERT_EQ(float16::from_f32(v).to_bits(), ref_nearest(v)) << std::hexfloat << v;
  }
}

TEST(Float16, NarrowingFromFloat32Landmarks) {
  struct Case {
    float input;
    uint16_t expected;
  };
  const Case cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {65504.0f, 0x7BFF},
      {std::nextafter(65520.0f, 0.0f), 0x7BFF},  // below the half-way point to 2^16
      {65520.0f, 0x7C00},                        // half-way: ties to the even pattern, infinity
      {-65520.0f, 0xFC00},
      {0x1p-14f, 0x0400},                        // smallest normal
      {0x1p-24f, 0x0001},                        // smallest subnormal
      {0x1p-25f, 0x0000},                        // half of it: ties to even, zero
      {-0x1p-25f, 0x8000},
      {std::nextafter(0x1p-25f, 1.0f), 0x0001},
      {0x3p-25f, 0x0002},                        // 1.5 x smallest subnormal: ties to even, 2
      {0x5p-25f, 0x0002},                        // 2.5 x: ties to even, 2
      {0x1.ffcp-15f, 0x0400},                    // half-way between the largest subnormal and 2^-14
      {1.0f + 0x1p-11f, 0x3C00},                 // tie, stays at the even 1.0
      {1.0f + 0x3p-11f, 0x3C02},                 // tie, up to the even neighbour
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float16::from_f32(c.input).to_bits(), c.expected) << std::hexfloat << c.input;
  }
}

TEST(Float16, NarrowingNaNKeepsSignAndLeadingPayload) {
  std::vector<uint32_t> fractions = {1, 0x1FFF, 0x2000, 0x3FFFFF, 0x400000, 0x7FFFFF, 0x155555, 0x2AAAAA};
  std::mt19937 rng(32);
  for (int i = 0; i < 1000; ++i) fractions.push_back(1 + rng() % 0x7FFFFF);
  for (uint32_t sign : {0u, 1u}) {
    for (uint32_t fraction : fractions) {
      const uint32_t bits = (sign << 31) | 0x7F800000u | fraction;
      const float16 h = float16::from_f32(std::bit_cast<float>(bits));
      // Sign, all-ones exponent, quiet bit, and the nine payload bits below the float32 quiet bit.
      const auto expected = static_cast<uint16_t>((sign << 15) | 0x7C00u | 0x0200u | ((fraction >> 13) & 0x1FFu));
      ASSERT_EQ(h.to_bits(), expected) << std::hex << bits;
      // The same NaN as a float64 (widened exactly) narrows the same way.
      const uint64_t bits64 = (uint64_t{sign} << 63) | 0x7FF0000000000000ull | (uint64_t{fraction} << 29);
      ASSERT_EQ(float16::from_f64(std::bit_cast<double>(bits64)).to_bits(), expected) << std::hex << bits64;
    }
  }
}

// float64 goes through float32: two roundings, each to nearest even.
TEST(Float16, NarrowingFromFloat64RoundsTwice) {
  struct Case {
    double input;
    uint16_t expected;
  };
  const double just_below_65520 = 65519.998046875;  // 65520 - 2^-9: a float32 tie that goes up
  const Case cases[] = {
      // One rounding would give 1 + 2^-10; float32 first rounds to the float16 tie 1 + 2^-11.
      {1.0 + 0x1p-11 + 0x1p-40, 0x3C00},
      {-(1.0 + 0x1p-11 + 0x1p-40), 0xBC00},
      // One rounding would give 65504; float32 first rounds up to 65520, which overflows.
      {just_below_65520, 0x7C00},
      {-just_below_65520, 0xFC00},
      {std::nextafter(just_below_65520, 0.0), 0x7BFF},
      {1e300, 0x7C00},
      {-1e300, 0xFC00},
      {std::numeric_limits<double>::max(), 0x7C00},
      {std::numeric_limits<double>::infinity(), 0x7C00},
      {1e-300, 0x0000},
      {-1e-300, 0x8000},
      {std::numeric_limits<double>::denorm_min(), 0x0000},
      {0x1p-24, 0x0001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float16::from_f64(c.input).to_bits(), c.expected) << std::hexfloat << c.input;
  }
  // Elsewhere it agrees with the float32 path.
  std::mt19937_64 rng(64);
  for (int i = 0; i < 100000; ++i) {
    const double d = std::ldexp(std::bit_cast<double>((rng() >> 12) | 0x3FF0000000000000ull), int(rng() % 80) - 40);
    const double v = (rng() & 1) ? -d : d;
    ASSERT_EQ(float16::from_f64(v).to_bits(), float16::from_f32(static_cast<float>(v)).to_bits())
        << std::hexfloat << v;
  }
}

// A set of patterns that covers every class: zeros, subnormals, normals, limits, infinities, NaNs.
std::vector<uint16_t> special_patterns() {
  std::vector<uint16_t> p = {0x0000, 0x0001, 0x0002, 0x03FF, 0x0400, 0x0401, 0x3BFF, 0x3C00, 0x3C01,
                             0x4000, 0x7800, 0x7BFE, 0x7BFF, 0x7C00, 0x7C01, 0x7E00, 0x7FFF, 0x1400};
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i) p.push_back(static_cast<uint16_t>(p[i] | 0x8000u));
  return p;
}

TEST(Float16, ComparisonsFollowIeee) {
  // True when the five comparisons of a and b all agree with those of their exact values.
  auto agrees = [](uint16_t a, uint16_t b) {
    const float16 x = float16::from_bits(a);
    const float16 y = float16::from_bits(b);
    const double u = pattern_is_nan(a) ? NAN : ref_value(a);
    const double v = pattern_is_nan(b) ? NAN : ref_value(b);
    return (x == y) == (u == v) && (x < y) == (u < v) && (x > y) == (u > v) && (x <= y) == (u <= v) &&
           (x >= y) == (u >= v);
  };
  const std::vector<uint16_t> specials = special_patterns();
  for (uint32_t i = 0; i < 0x10000u; ++i) {
    const auto a = static_cast<uint16_t>(i);
    for (uint16_t s : specials) {
      if (!agrees(a, s)) FAIL() << std::hex << a << " vs " << s;
    }
    // Every value against itself and its negation: NaN is unequal to itself, +0 equals -0.
    if (!agrees(a, a)) FAIL() << std::hex << a << " vs itself";
    if (!agrees(a, static_cast<uint16_t>(a ^ 0x8000u))) FAIL() << std::hex << a << " vs its negation";
  }
  EXPECT_TRUE(float16::from_bits(0x0000) == float16::from_bits(0x8000));
  EXPECT_FALSE(float16::from_bits(0x7E00) == float16::from_bits(0x7E00));
}

// The expected result of an operation on a and b, given the exact float64 result: NaN when
// either operand is NaN or the exact result is, else the exact result rounded once to float16
// (computing in float32 first rounds twice, which for these operands always agrees).
bool matches(float16 result, uint16_t a, uint16_t b, double exact) {
  if (pattern_is_nan(a) || pattern_is_nan(b) || std::isnan(exact)) return result.is_nan();
  return result.to_bits() == ref_nearest(exact);
}

TEST(Float16, AddAndSubtract) {
  auto check = [](uint16_t a, uint16_t b) {
    const float16 x = float16::from_bits(a);
    const float16 y = float16::from_bits(b);
    const bool nan_in = pattern_is_nan(a) || pattern_is_nan(b);
    // Exact in float64: the operands span at most 40 bits.
    const double exact_sum = nan_in ? 0.0 : ref_value(a) + ref_value(b);
    const double exact_difference = nan_in ? 0.0 : ref_value(a) - ref_value(b);
    if (!matches(x + y, a, b, exact_sum)) {
      FAIL() << std::hex << a << " + " << b << " gave " << (x + y).to_bits();
    }
    if (!matches(x - y, a, b, exact_difference)) {
      FAIL() << std::hex << a << " - " << b << " gave " << (x - y).to_bits();
    }
  };
  const std::vector<uint16_t> specials = special_patterns();
  for (uint32_t i = 0; i < 0x10000u; i += 3) {
    for (uint16_t s : specials) {
      check(static_cast<uint16_t>(i), s);
      if (HasFatalFailure()) return;
    }
  }
  std::mt19937 rng(1616);
  for (int i = 0; i < 200000; ++i) {
    const auto a = static_cast<uint16_t>(rng());
    // The second operand near the first in magnitude half of the time, so cancellation and
    // carries into the exponent come up often.
    const auto b = (i % 2) ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>((a ^ 0x8000u) + rng() % 64 - 32);
    check(a, b);
    if (HasFatalFailure()) return;
  }
}

// abs clears the sign of every pattern, NaNs and -0 included; a NaN comes back quiet.
TEST(Float16, AbsOfEveryPattern) {
  for (uint32_t i = 0; i < 0x10000u; ++i) {
    const auto h = static_cast<uint16_t>(i);
    const uint16_t expected = pattern_is_nan(h) ? static_cast<uint16_t>((h & 0x7FFFu) | 0x0200u)
                                                : static_cast<uint16_t>(h & 0x7FFFu);
    ASSERT_EQ(abs(float16::from_bits(h)).to_bits(), expected) << std::hex << h;
  }
}

}  // namespace
}  // namespace vextrel
