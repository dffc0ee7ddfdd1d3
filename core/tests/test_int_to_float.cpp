// Integer-to-float kernel and adjust_to_mode: tables of known results and sweeps around the
// rounding boundaries, checked against an integer-arithmetic reference.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "bounds.h"
#include "exact_rounding.h"
#include "int_to_float.h"
#include "test_common.h"

namespace vextrel {
namespace {

using exact::u128;
using i128 = __int128;

using test_common::kModes;
// Expected value for overflowed results; EXPECT_EQ accepts it because infinity compares equal to
// itself.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies the mode's text into a std::string so it can be streamed into gtest failure messages.
std::string mode_name(RoundingMode mode) { return std::string(mode.text()); }

template <FloatElement F>
F exact_float(double value) {
  // Every table value passed here is already a grid point of F, so only the type changes; sweep's
  // 7.0 is exact in both float types.
  return to_nearest_float<F>(value);
}

// The value a float result stands for, with its sign kept for zeros.
template <FloatElement F>
double widened(F value) {
  // Checks compare in double, so each expected array can hold float16 and float32 results as exact
  // doubles, infinities included.
  return to_f64(value);
}

// ---- adjust_to_mode ----------------------------------------------------------------------

struct AdjustRow {
  // Streamed into failure messages to identify the row.
  const char* label;
  // The input adjust_to_mode corrects. Each row's value is a grid point of F, so exact_float keeps
  // it unchanged.
  double f;          // the nearest-even result
  double reference;  // the float64 reference
  // Indexed by the same position as kModes, so the listed order must match kModes. The NearestEven
  // slot is never read and just repeats f.
  std::array<double, 5> expected;  // by mode: NearestEven, TowardsZero, TowardsPositive, TowardsNegative, NearestAway
};

// For each row and each mode except NearestEven, adjusts the nearest-even result toward the
// reference. It then checks both value and sign, because EXPECT_EQ treats -0.0 and 0.0 as equal.
template <FloatElement F>
void check_adjust_rows(const std::vector<AdjustRow>& rows) {
  for (const AdjustRow& row : rows) {
    for (std::size_t m = 0; m < kModes.size(); ++m) {
      if (kModes[m] == RoundingMode::NearestEven) continue;  // not an input of adjust_to_mode
      const F result = adjust_to_mode(exact_float<F>(row.f), row.reference, kModes[m]);
      const double got = widened(result);
      EXPECT_EQ(got, row.expected[m]) << row.label << " under " << mode_name(kModes[m]);
      EXPECT_EQ(std::signbit(got), std::signbit(row.expected[m])) << row.label << " under " << mode_name(kModes[m]);
    }
  }
}

// Float16 spacing is 2 at 2048, 4 at 4096 and 32 at 65504. So 2049 lies halfway between 2048 and
// 2050, and 4102 halfway between 4100 and 4104. 65520 is the midpoint between 65504 and 65536, so
// nearest modes overflow while TowardsZero clamps to 65504.
TEST(AdjustToMode, Float16) {
  // 2^-24, the smallest float16 subnormal according to the row labels. Rows at tiny/2 are exact
  // ties with zero; rows at tiny/4 fall below the tie.
  const double tiny = 0x1p-24;
  check_adjust_rows<float16>({
      {"reference equals f", 2048, 2048, {2048, 2048, 2048, 2048, 2048}},
      {"between grid points", 2048, 2049, {2048, 2048, 2050, 2048, 2050}},
      {"tie, f even and smaller", 4096, 4098, {4096, 4096, 4100, 4096, 4100}},
      {"tie, f even and larger", 4104, 4102, {4104, 4100, 4104, 4100, 4104}},
      {"negative tie", -4096, -4098, {-4096, -4096, -4096, -4100, -4100}},
      {"negative between", -32768, -32767, {-32768, -32752, -32752, -32768, -32768}},
      {"below max", 65504, 65510, {65504, 65504, kInf, 65504, 65504}},
      {"overflowed at the tie", kInf, 65520, {kInf, 65504, kInf, 65504, kInf}},
      {"overflowed far", kInf, 1e10, {kInf, 65504, kInf, 65504, kInf}},
      {"negative overflowed", -kInf, -65520, {-kInf, -65504, -65504, -kInf, -kInf}},
      {"negative below lowest", -65504, -65519, {-65504, -65504, -65504, -kInf, -65504}},
      {"zero, tie with the smallest subnormal", 0, tiny / 2, {0, 0, tiny, 0, tiny}},
      {"zero, below the tie", 0, tiny / 4, {0, 0, tiny, 0, 0}},
      {"negative zero", -0.0, -tiny / 4, {-0.0, -0.0, -0.0, -tiny, -0.0}},
      {"smallest subnormal, above", tiny, tiny * 1.25, {tiny, tiny, 2 * tiny, tiny, tiny}},
  });
}

// 16777217 is 2^24 + 1, halfway between 2^24 and 2^24 + 2. Near 2^31 the spacing is 128, so
// 2147483647 rounds down to 2147483520.
TEST(AdjustToMode, Float32) {
  const double max = 3.4028234663852886e38;
  const double tiny = 0x1p-149;
  check_adjust_rows<float32>({
      {"reference equals f", 16777216, 16777216, {16777216, 16777216, 16777216, 16777216, 16777216}},
      {"tie to even below", 16777216, 16777217, {16777216, 16777216, 16777218, 16777216, 16777218}},
      {"tie to even above", 16777220, 16777219, {16777220, 16777218, 16777220, 16777218, 16777220}},
      {"negative tie", -16777216, -16777217, {-16777216, -16777216, -16777216, -16777218, -16777218}},
      {"near the int32 maximum", 2147483648.0, 2147483647.0,
       {2147483648.0, 2147483520.0, 2147483648.0, 2147483520.0, 2147483648.0}},
      {"below the overflow tie", max, 3.4028235677973362e38, {max, max, kInf, max, max}},
      {"overflowed", kInf, 1e39, {kInf, max, kInf, max, kInf}},
      {"negative overflowed", -kInf, -1e39, {-kInf, -max, -max, -kInf, -kInf}},
      {"zero, tie with the smallest subnormal", 0, tiny / 2, {0, 0, tiny, 0, tiny}},
      {"negative zero far below", -0.0, -1e-300, {-0.0, -0.0, -0.0, -tiny, -0.0}},
  });
}

// next_up and next_down at the edges, both types.
TEST(AdjustToMode, NeighboursAtTheEdges) {
  using float_encoding::next_down;
  using float_encoding::next_up;
  // A float16 encoding, paired with the expected encodings of its next_up and next_down.
  struct Row {
    std::uint16_t value, up, down;
  };
  // Both zero encodings appear and must give the same pair of neighbours. Rows where up or down
  // equals the value show the step stays put at that end, matching the float32 infinity checks
  // below.
  for (const Row& row : std::vector<Row>{{0x0000, 0x0001, 0x8001},
                                         {0x8000, 0x0001, 0x8001},
                                         {0x7BFF, 0x7C00, 0x7BFE},
                                         {0x7C00, 0x7C00, 0x7BFF},
                                         {0xFC00, 0xFBFF, 0xFC00},
                                         {0xFBFF, 0xFBFE, 0xFC00},
                                         {0x03FF, 0x0400, 0x03FE},
                                         {0x8001, 0x8000, 0x8002}}) {
    EXPECT_EQ(next_up(float16::from_bits(row.value)).to_bits(), row.up) << std::hex << row.value;
    EXPECT_EQ(next_down(float16::from_bits(row.value)).to_bits(), row.down) << std::hex << row.value;
  }
  const float max = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  // Both zeros step up to the smallest positive subnormal, 2^-149.
  EXPECT_EQ(next_up(0.0f), 0x1p-149f);
  EXPECT_EQ(next_up(-0.0f), 0x1p-149f);
  EXPECT_EQ(next_down(0.0f), -0x1p-149f);
  EXPECT_EQ(next_up(max), inf);
  EXPECT_EQ(next_up(inf), inf);
  EXPECT_EQ(next_down(inf), max);
  EXPECT_EQ(next_up(-inf), -max);
  EXPECT_EQ(next_down(-max), -inf);
  EXPECT_EQ(next_down(-0x1p-149f), -0x1p-148f);
  // Compared by bits, since == could not tell -0.0 from +0.0.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(next_up(-0x1p-149f)), 0x80000000u);
}

// ---- the kernel on known values ----------------------------------------------------------

template <IntElement S, FloatElement T>
T convert_one(S x, RoundingMode mode, std::span<const MapEntry<S, T>> map = {}) {
  const std::array<S, 1> input{x};
  std::array<T, 1> output{};
  const CastConfig<S, T> config{map, OptionalOutOfRangeMode::NoMode, mode};
  const CastResult result = convert_slice_int_to_float<S, T>(input, output, config);
  EXPECT_TRUE(result.ok());
  return output[0];
}

// Known results by mode: NearestEven, TowardsZero, TowardsPositive, TowardsNegative, NearestAway.
template <IntElement S, FloatElement T>
struct KnownRow {
  // The element to convert; KnownRow's T only fixes the target type in check_known.
  S x;
  // One result per mode, in kModes order.
  std::array<double, 5> expected;
};

// Unlike check_adjust_rows, includes NearestEven, since the kernel itself is under test. The sign
// check catches -0.0 versus 0.0.
template <IntElement S, FloatElement T>
void check_known(const std::vector<KnownRow<S, T>>& rows) {
  for (const auto& row : rows) {
    for (std::size_t m = 0; m < kModes.size(); ++m) {
      const double got = widened(convert_one<S, T>(row.x, kModes[m]));
      EXPECT_EQ(got, row.expected[m]) << type_name<S> << " " << static_cast<long double>(row.x) << " to "
                                      << type_name<T> << " under " << mode_name(kModes[m]);
      EXPECT_EQ(std::signbit(got), std::signbit(row.expected[m])) << static_cast<long double>(row.x);
    }
  }
}

// 2147483647 is one below 2^31, where float32 spacing is 128. Modes rounding down give 2147483520
// and the others give 2^31. INT32_MIN is exact in every mode.
TEST(IntToFloatKnown, Float32) {
  check_known<int32, float32>({
      {16777217, {16777216, 16777216, 16777218, 16777216, 16777218}},
      {-16777217, {-16777216, -16777216, -16777216, -16777218, -16777218}},
      {16777219, {16777220, 16777218, 16777220, 16777218, 16777220}},
      {2147483647, {2147483648.0, 2147483520.0, 2147483648.0, 2147483520.0, 2147483648.0}},
      {-2147483647 - 1, {-2147483648.0, -2147483648.0, -2147483648.0, -2147483648.0, -2147483648.0}},
      {0, {0, 0, 0, 0, 0}},
  });
  // 2^32 - 1 with spacing 256: rounding down gives 4294967040.
  check_known<uint32, float32>({
      {4294967295u, {4294967296.0, 4294967040.0, 4294967296.0, 4294967040.0, 4294967296.0}},
  });
  // Beyond 2^53 the other four modes follow the element rounded to float64.
  const double p60 = 0x1p60;
  // 1152921573326323711 is 2^60 + 2^36 - 1, just below the float32 midpoint, with float32 spacing
  // 2^37. NearestEven rounds it directly down to 2^60. The other modes first round to float64
  // (spacing 2^8), landing exactly on 2^60 + 2^36. TowardsPositive and NearestAway then step up to
  // 2^60 + 2^37. Likewise 2^53 + 1 becomes 2^53 in float64, so every mode gives 2^53.
  check_known<int64, float32>({
      {9007199254740993, {0x1p53, 0x1p53, 0x1p53, 0x1p53, 0x1p53}},
      {(int64{1} << 60) + 1, {p60, p60, p60, p60, p60}},
      {1152921573326323711, {p60, p60, 1152921642045800448.0, p60, 1152921642045800448.0}},
      // A single rounding to nearest: through float64 first this would tie and round to even.
      {(int64{1} << 60) + (int64{1} << 36) + 1, {p60 + 0x1p37, p60, p60 + 0x1p37, p60, p60 + 0x1p37}},
      {std::numeric_limits<int64>::min(), {-0x1p63, -0x1p63, -0x1p63, -0x1p63, -0x1p63}},
      {std::numeric_limits<int64>::max(), {0x1p63, 0x1p63, 0x1p63, 0x1p63, 0x1p63}},
  });
  // 2^64 - 1 rounds to 2^64 in float64, so even TowardsZero gives 2^64. 9223372586610589695 is
  // 2^63 + 2^39 - 1, the same pattern as the 2^60 row with spacing 2^40.
  check_known<uint64, float32>({
      {18446744073709551615u, {0x1p64, 0x1p64, 0x1p64, 0x1p64, 0x1p64}},
      {9223372586610589695u, {0x1p63, 0x1p63, 9223373136366403584.0, 0x1p63, 9223373136366403584.0}},
  });
}

// 4097 sits below the midpoint 4098, so NearestAway gives 4096, unlike the tie at 2049. Between
// 2^14 and 2^15 the spacing is 16, so 32767 rounds down to 32752.
TEST(IntToFloatKnown, Float16) {
  check_known<int16, float16>({
      {2049, {2048, 2048, 2050, 2048, 2050}},
      {2051, {2052, 2050, 2052, 2050, 2052}},
      {4097, {4096, 4096, 4100, 4096, 4096}},
      {32767, {32768, 32752, 32768, 32752, 32768}},
      {-32767, {-32768, -32752, -32752, -32768, -32768}},
      {0, {0, 0, 0, 0, 0}},
  });
  // Values up to 65519 are below the midpoint 65520 and stay finite in nearest modes; from 65520
  // on they overflow. TowardsZero and TowardsNegative never exceed 65504.
  check_known<uint16, float16>({
      {65504, {65504, 65504, 65504, 65504, 65504}},
      {65505, {65504, 65504, kInf, 65504, 65504}},
      {65519, {65504, 65504, kInf, 65504, 65504}},
      {65520, {kInf, 65504, kInf, 65504, kInf}},
      {65535, {kInf, 65504, kInf, 65504, kInf}},
  });
  // Wider sources far beyond 65504 overflow the same way. Negatives mirror this, with
  // TowardsPositive clamping to -65504.
  check_known<int32, float16>({
      {100000, {kInf, 65504, kInf, 65504, kInf}},
      {2147483647, {kInf, 65504, kInf, 65504, kInf}},
      {-65505, {-65504, -65504, -65504, -kInf, -65504}},
      {-65519, {-65504, -65504, -65504, -kInf, -65504}},
      {-65520, {-kInf, -65504, -65504, -kInf, -kInf}},
  });
  check_known<uint64, float16>({{18446744073709551615u, {kInf, 65504, kInf, 65504, kInf}}});
  check_known<int64, float16>({{std::numeric_limits<int64>::min(), {-kInf, -65504, -65504, -kInf, -kInf}}});
  check_known<int8, float16>({{-128, {-128, -128, -128, -128, -128}}, {127, {127, 127, 127, 127, 127}}});
}

// ---- sweeps against the reference ----------------------------------------------------------

// The reference result's encoding. int64 and uint64 into float32 follow the element rounded to
// float64 (to nearest even) in the four modes other than nearest even.
template <IntElement S, FloatElement T>
std::uint64_t reference_bits(S x, RoundingMode mode) {
  // The exact value of x is rounded once to T in the given mode. For int64 and uint64 into float32
  // in non-NearestEven modes, it is first rounded to float64 with nearest even, which is what the
  // kernel rows above expect.
  exact::Value v = exact::int_value(x);
  if constexpr (std::is_same_v<T, float32> && sizeof(S) == 8) {
    if (mode != RoundingMode::NearestEven) {
      v = exact::to_value(exact::round_value(v, exact::kDouble, RoundingMode::NearestEven));
    }
  }
  return exact::round_to_bits<T>(v, mode);
}

// Keeps the candidates that fit in S, in ascending order with no duplicates, because they come
// from a std::set.
template <IntElement S>
std::vector<S> in_range(const std::set<i128>& candidates) {
  std::vector<S> values;
  for (const i128 c : candidates) {
    if (c >= static_cast<i128>(std::numeric_limits<S>::lowest()) && c <= static_cast<i128>(std::numeric_limits<S>::max())) {
      values.push_back(static_cast<S>(c));
    }
  }
  return values;
}

// Converts the whole vector in one call per mode and compares bits against the reference.
// ASSERT_TRUE only leaves this helper, not the calling test.
template <IntElement S, FloatElement T>
void sweep_with_map(const std::vector<S>& values, std::span<const MapEntry<S, T>> map) {
  std::vector<T> output(values.size());
  for (const RoundingMode mode : kModes) {
    const CastConfig<S, T> config{map, OptionalOutOfRangeMode::NoMode, mode};
    ASSERT_TRUE((convert_slice_int_to_float<S, T>(values, output, config).ok()));
    int failures = 0;
    // Reports at most 10 mismatches per mode, so one broken path cannot flood the log.
    for (std::size_t i = 0; i < values.size() && failures < 10; ++i) {
      // With a map, every zero must come out as map[0].target bit for bit. This relies on sweep's
      // map holding only the key 0.
      const std::uint64_t want = !map.empty() && values[i] == 0 ? exact::bits_of(map[0].target)
                                                                : reference_bits<S, T>(values[i], mode);
      const std::uint64_t got = exact::bits_of(output[i]);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << type_name<S> << " " << static_cast<long double>(values[i]) << " to " << type_name<T>
                      << " under " << mode_name(mode) << ": got bits 0x" << std::hex << got << ", want 0x" << want;
      }
    }
  }
}

// Converts all values in one call per mode and compares every output with the reference:
// once with an empty map, and once with a map that replaces 0 by 7 (which sends every element
// through the element loop, nearest even included).
template <IntElement S, FloatElement T>
void sweep(const std::vector<S>& values) {
  // 7.0 is exact in both float types, so the expected target bits do not depend on rounding.
  const std::array<MapEntry<S, T>, 1> zero_to_seven{{{0, exact_float<T>(7.0)}}};
  for (const bool with_map : {false, true}) {
    sweep_with_map<S, T>(values, with_map ? std::span(zero_to_seven) : std::span<const MapEntry<S, T>>{});
  }
}

template <IntElement S>
std::vector<S> every_value() {
  std::vector<S> values;
  // The counter is i128 because a counter of type S would wrap at max and the loop would never
  // end.
  for (i128 v = std::numeric_limits<S>::lowest(); v <= std::numeric_limits<S>::max(); ++v) {
    values.push_back(static_cast<S>(v));
  }
  return values;
}

TEST(IntToFloatSweep, EverySmallIntegerToFloat16) {
  // Every value of each 8- and 16-bit type, in every mode, with and without the map.
  sweep<int8, float16>(every_value<int8>());
  sweep<uint8, float16>(every_value<uint8>());
  sweep<int16, float16>(every_value<int16>());
  sweep<uint16, float16>(every_value<uint16>());
}

// Every integral float16 from 1024 on, the value beyond the largest finite one (65536), and
// the integers next to them and to the midpoints between them, both signs.
std::set<i128> float16_boundaries() {
  // Collected with both signs; in_range later drops what a given source type cannot hold.
  std::set<i128> candidates;
  std::vector<i128> grid;
  for (std::uint64_t bits = 0x6400; bits <= 0x7BFF; ++bits) {  // 1024 .. 65504
    const exact::Value v = exact::decode(bits, exact::kHalf);
    // Every float16 value from 1024 up is an integer, so shifting the magnitude by a non-negative
    // exponent gives it exactly.
    grid.push_back(static_cast<i128>(v.magnitude) << v.exponent);
  }
  // Adding 65536 makes the midpoint 65520 between 65504 and the next grid point a candidate.
  grid.push_back(65536);
  for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
    // From 2048 on the spacing is even and mid is exact. Between 1024 and 2048 the spacing is 1,
    // so mid truncates to grid[i].
    const i128 mid = (grid[i] + grid[i + 1]) / 2;
    for (const i128 c : {grid[i] - 1, grid[i], grid[i] + 1, mid - 1, mid, mid + 1}) {
      candidates.insert(c);
      candidates.insert(-c);
    }
  }
  // Powers of two up to 2^64 and their neighbours test overflow for every source width. Values
  // outside the range of S are filtered out later.
  for (const i128 c : {i128{65536}, i128{65537}, i128{100000}, i128{1} << 24, (i128{1} << 24) + 1, i128{1} << 31,
                       i128{1} << 32, i128{1} << 53, i128{1} << 63, i128{1} << 64}) {
    for (const i128 d : {c - 1, c, c + 1}) {
      candidates.insert(d);
      candidates.insert(-d);
    }
  }
  // Zero and small values on both sides of it.
  for (i128 c = -16; c <= 16; ++c) candidates.insert(c);
  return candidates;
}

TEST(IntToFloatSweep, WideIntegersToFloat16) {
  const std::set<i128> candidates = float16_boundaries();
  sweep<int32, float16>(in_range<int32>(candidates));
  sweep<uint32, float16>(in_range<uint32>(candidates));
  sweep<int64, float16>(in_range<int64>(candidates));
  sweep<uint64, float16>(in_range<uint64>(candidates));
}

// Around a sample of float32 grid points in every binade from 2^23 to 2^63: the grid point,
// its integer neighbours, the midpoint to the next grid point and its neighbours; beyond 2^53
// also the integers that round to the float64 values next to that midpoint, and the float64
// midpoints on either side of it, where the float64 reference step decides.
std::set<i128> float32_boundaries() {
  std::set<i128> candidates;
  // 24-bit significands from 2^23 to 2^24 - 1. They include both ends, the values next to them,
  // and a value with alternating bits.
  const std::array<i128, 7> significands = {0x800000, 0x800001, 0x800002, 0xAAAAAB, 0xC00000, 0xFFFFFE, 0xFFFFFF};
  for (int binade = 23; binade <= 63; ++binade) {
    const int shift = binade - 23;
    for (const i128 s : significands) {
      // A float32 grid point in the binade starting at 2^binade; its spacing there is 2^shift.
      const i128 g = s << shift;
      std::vector<i128> near = {g - 1, g, g + 1};
      // At shift 0 the spacing is 1, so no integer lies strictly between grid points.
      if (shift > 0) {
        const i128 spacing = i128{1} << shift;
        const i128 mid = g + spacing / 2;
        for (const i128 c : {mid - 1, mid, mid + 1, g + spacing - 1}) near.push_back(c);
        if (binade >= 53) {
          // At binade 60, unit64 is 2^8. mid ± 2^7 are float64 ties, whose rounding direction in
          // the reference's float64 step decides the float32 result.
          const i128 unit64 = i128{1} << (binade - 52);  // float64 spacing in this binade
          for (const i128 c : {mid - unit64 / 2 - 1, mid - unit64 / 2, mid - unit64 / 2 + 1, mid - unit64,
                               mid + unit64 / 2 - 1, mid + unit64 / 2, mid + unit64 / 2 + 1, mid + unit64}) {
            near.push_back(c);
          }
        }
      }
      for (const i128 c : near) {
        candidates.insert(c);
        candidates.insert(-c);
      }
    }
  }
  // 2^64 and 2^64 - 1 fit in no int64 and only partly in uint64, so in_range trims them per type.
  for (const i128 c : {i128{0}, i128{1}, i128{-1}, i128{1} << 64, (i128{1} << 64) - 1}) candidates.insert(c);
  return candidates;
}

TEST(IntToFloatSweep, WideIntegersToFloat32) {
  const std::set<i128> candidates = float32_boundaries();
  sweep<int32, float32>(in_range<int32>(candidates));
  sweep<uint32, float32>(in_range<uint32>(candidates));
  sweep<int64, float32>(in_range<int64>(candidates));
  sweep<uint64, float32>(in_range<uint64>(candidates));
}

// The reference itself, on values whose results are known independently of it.
TEST(IntToFloatSweep, ReferenceAgreesWithKnownValues) {
  // Checks the float64 step through the 2^60 + 2^36 - 1 row from the kernel table: NearestAway
  // ends up at 2^60 + 2^37, and NearestEven at 2^60.
  EXPECT_EQ((reference_bits<int64, float32>(1152921573326323711, RoundingMode::NearestAway)),
            std::bit_cast<std::uint32_t>(1152921642045800448.0f));
  EXPECT_EQ((reference_bits<int64, float32>(1152921573326323711, RoundingMode::NearestEven)),
            std::bit_cast<std::uint32_t>(0x1p60f));
  // 65520, the float16 overflow midpoint: TowardsZero must stay finite while NearestEven
  // overflows.
  EXPECT_EQ((reference_bits<uint16, float16>(65520, RoundingMode::TowardsZero)), 0x7BFFu);
  EXPECT_EQ((reference_bits<uint16, float16>(65520, RoundingMode::NearestEven)), 0x7C00u);
  EXPECT_EQ((reference_bits<int16, float16>(-32767, RoundingMode::TowardsPositive)), float16::from_f32(-32752.0f).to_bits());
}

// ---- scalar map and kernel frame ---------------------------------------------------------

TEST(IntToFloatMap, EntryReplacesTheElementBeforeRounding) {
  // 65520 would overflow in nearest modes. Mapping it to 1.0 shows the entry replaces the element
  // before any rounding, while the unmapped 65519 still rounds normally.
  const std::array<MapEntry<uint16, float16>, 1> map{{{65520, float16::from_f32(1.0f)}}};
  for (const RoundingMode mode : kModes) {
    EXPECT_EQ((convert_one<uint16, float16>(65520, mode, map).to_bits()), 0x3C00u) << mode_name(mode);
    EXPECT_EQ((convert_one<uint16, float16>(65519, mode, map).to_bits()),
              (mode == RoundingMode::TowardsPositive ? 0x7C00u : 0x7BFFu))
        << mode_name(mode);
  }
}

TEST(IntToFloatMap, TargetsAreWrittenBitForBit) {
  // A signalling NaN with a payload, a negative quiet NaN and an infinity.
  const std::array<std::uint32_t, 3> targets = {0x7F800001u, 0xFFC12345u, 0xFF800000u};
  // Key 1 appears twice. The test expects the first target, so the later entry 99.0 is never used;
  // 4 has no entry and is converted normally.
  const std::array<MapEntry<int64, float32>, 4> map{{{1, std::bit_cast<float>(targets[0])},
                                                      {2, std::bit_cast<float>(targets[1])},
                                                      {3, std::bit_cast<float>(targets[2])},
                                                      {1, 99.0f}}};
  const std::array<int64, 4> input = {1, 2, 3, 4};
  for (const RoundingMode mode : kModes) {
    std::array<float32, 4> output{};
    const CastConfig<int64, float32> config{map, OptionalOutOfRangeMode::NoMode, mode};
    ASSERT_TRUE((convert_slice_int_to_float<int64, float32>(input, output, config).ok()));
    // Compared by bits, since NaNs never compare equal and the payload must survive.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(output[i]), targets[i]) << i;
    EXPECT_EQ(output[3], 4.0f);
  }
  // Duplicate key -5: the first target is written as is, even under TowardsZero.
  const std::array<MapEntry<int8, float16>, 2> half_map{{{-5, float16::from_bits(0x7C01)}, {-5, float16::from_bits(0)}}};
  EXPECT_EQ((convert_one<int8, float16>(-5, RoundingMode::TowardsZero, half_map).to_bits()), 0x7C01u);
}

// The output is shorter than the input, so only three elements are converted. Element 2 is 2^24 +
// 1, whose result depends on the mode, so only the first two are checked.
TEST(IntToFloatFrame, ConvertsTheCommonPrefixOnly) {
  const std::array<int32, 5> input = {1, 2, 16777217, 4, 5};
  const std::array<MapEntry<int32, float32>, 1> map{{{4, -4.0f}}};
  for (const bool with_map : {false, true}) {
    for (const RoundingMode mode : kModes) {
      std::array<float32, 3> short_output = {-7.0f, -7.0f, -7.0f};
      const CastConfig<int32, float32> config{with_map ? std::span(map) : std::span<const MapEntry<int32, float32>>{},
                                              OptionalOutOfRangeMode::NoMode, mode};
      ASSERT_TRUE((convert_slice_int_to_float<int32, float32>(input, short_output, config).ok()));
      EXPECT_EQ(short_output[0], 1.0f);
      EXPECT_EQ(short_output[1], 2.0f);

      std::array<float32, 5> long_output = {-7.0f, -7.0f, -7.0f, -7.0f, -7.0f};
      // With a two-element input, the -7 sentinels past it must stay unchanged.
      ASSERT_TRUE((convert_slice_int_to_float<int32, float32>(std::span(input).first(2), long_output, config).ok()));
      EXPECT_EQ(long_output, (std::array<float32, 5>{1.0f, 2.0f, -7.0f, -7.0f, -7.0f}));

      // An empty input or an empty output is still ok and writes nothing, which the unchanged
      // long_output confirms.
      ASSERT_TRUE((convert_slice_int_to_float<int32, float32>({}, long_output, config).ok()));
      ASSERT_TRUE((convert_slice_int_to_float<int32, float32>(input, std::span<float32>{}, config).ok()));
      EXPECT_EQ(long_output, (std::array<float32, 5>{1.0f, 2.0f, -7.0f, -7.0f, -7.0f}));
    }
  }
}

}  // namespace
}  // namespace vextrel
