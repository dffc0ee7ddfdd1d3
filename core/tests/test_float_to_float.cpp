// Float-to-float kernel: known results, the NaN rule bit for bit, overflow by mode, and sweeps
// of every float16 value and of float16/float32 rounding boundaries against an exact reference.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "exact_rounding.h"
#include "float_to_float.h"
#include "number_text.h"
#include "test_common.h"

namespace vextrel {
namespace {

using test_common::for_each_listed_pair;
using test_common::kModes;
using test_common::kRanges;
using test_common::range_name;

// Positive infinity as a double, used for expected results and for the directions of
// std::nextafter.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The largest finite float32. The tables expect it for 1e39 under the modes that round towards
// zero, and as the bound in float32 error messages.
constexpr double kMax32 = 3.4028234663852886e38;

std::string setting_name(RoundingMode mode, OptionalOutOfRangeMode range) {
  return std::string(mode.text()) + "/" + range_name(range);
}

template <FloatElement F>
F from_double(double value) {  // exact for the values the tables use
  return to_nearest_float<F>(value);
}

// Packs the map, range and mode into the kernel's config in that field order. The map defaults to
// empty.
template <FloatElement S, FloatElement T>
CastResult run(std::span<const S> input, std::span<T> output, RoundingMode mode, OptionalOutOfRangeMode range,
               std::span<const MapEntry<S, T>> map = {}) {
  const CastConfig<S, T> config{map, range, mode};
  return convert_slice_float_to_float<S, T>(input, output, config);
}

// The error the kernel must report for an overflowing x. It carries the element's own value
// widened to double, not its rounded result, with the pair's bounds; for float32 65520 to float16
// that is 65520 against [-65504, 65504].
template <FloatElement S, FloatElement T>
CastError overflow_error(S x) {
  return CastError::out_of_range(to_f64(x), PairBounds<S, T>::min_f64, PairBounds<S, T>::max_f64);
}

// ---- the reference -----------------------------------------------------------------------

// The NaN of T for a NaN of S: sign kept, payload aligned at its leading bit, the quiet bit set
// except from float32 to float64 (kept as it was) and float16 to float16 (the bits unchanged).
template <FloatElement S, FloatElement T>
std::uint64_t reference_nan(std::uint64_t bits) {
  // Same format on both sides keeps the bits unchanged, signalling NaNs included, as the float16
  // 0x7C01 row of SignAndPayloadByPair expects.
  if constexpr (std::is_same_v<S, T>) return bits;
  const exact::Format fs = exact::format_of<S>();
  const exact::Format ft = exact::format_of<T>();
  // Widths of the fraction fields. Precision counts the implicit bit, so these are 10 for float16,
  // 23 for float32 and 52 for float64.
  const int fs_bits = fs.precision - 1;
  const int ft_bits = ft.precision - 1;
  const bool negative = ((bits >> (fs.total_bits - 1)) & 1) != 0;
  const std::uint64_t payload = bits & ((std::uint64_t{1} << fs_bits) - 1);
  // The payload keeps its leading bit in place: shifted left when widening, shifted right when
  // narrowing, which drops the low bits. Example: float16 0x7C01 has payload 1, shifted 23 - 10 =
  // 13 places to 0x2000; with quiet bit 0x400000 and exponent 0x7F800000 that gives 0x7FC02000.
  const std::uint64_t aligned = ft_bits >= fs_bits ? payload << (ft_bits - fs_bits) : payload >> (fs_bits - ft_bits);
  // Only float32 to float64 leaves the quiet bit as the shifted payload has it, so a signalling
  // float32 NaN stays signalling: 0x7F800001 becomes 0x7FF0000020000000.
  const bool set_quiet = !(std::is_same_v<S, float32> && std::is_same_v<T, float64>);
  const std::uint64_t quiet = set_quiet ? std::uint64_t{1} << (ft_bits - 1) : 0;
  // All-ones exponent field. total_bits - precision is the exponent width (8 for float32), shifted
  // above the fraction, which gives 0x7F800000 for float32.
  const std::uint64_t exponent = ((std::uint64_t{1} << (ft.total_bits - ft.precision)) - 1) << ft_bits;
  return (negative ? std::uint64_t{1} << (ft.total_bits - 1) : 0) | exponent | quiet | aligned;
}

// What the reference predicts for one element, for every range setting alike.
struct Expected {
  std::uint64_t bits;  // the result stored under clamp
  bool overflows;      // a finite element with an infinite result: an error unless clamp
};

template <FloatElement S, FloatElement T>
Expected reference(S x, RoundingMode mode) {
  const std::uint64_t xbits = exact::bits_of(x);
  // NaNs and infinities never count as overflow. A NaN follows the NaN rule, and an infinity keeps
  // its sign in every mode.
  if (exact::is_nan_bits<S>(xbits)) return {reference_nan<S, T>(xbits), false};
  const exact::Format ft = exact::format_of<T>();
  if (exact::is_infinite_bits<S>(xbits)) {
    const exact::Rounded inf{.negative = ((xbits >> (exact::format_of<S>().total_bits - 1)) & 1) != 0, .infinite = true};
    return {exact::encode(inf, ft), false};
  }
  // Any other element is rounded exactly once in the requested mode. The float64 to float16 case
  // below reads r.rest to tell an exact float16 tie from other values.
  const exact::Value v = exact::float_value(x);
  exact::Rounded r = exact::round_value(v, ft, mode);
  if constexpr (std::is_same_v<S, float64> && std::is_same_v<T, float16>) {
    // To nearest, float64 rounds to float32 first and that to float16; nearest-away differs
    // from nearest-even only on an exact float16 tie.
    const bool two_roundings =
        mode == RoundingMode::NearestEven || (mode == RoundingMode::NearestAway && r.rest != exact::Rest::Half);
    // Example: 65519.998046875 is 65520 - 2^-9, a float32 tie that rounds up to 65520, and that
    // rounds to the float16 infinity. An infinite float32 result is kept as it is.
    if (two_roundings) {
      const exact::Rounded single = exact::round_value(v, exact::kSingle, RoundingMode::NearestEven);
      r = single.infinite ? single : exact::round_value(exact::to_value(single), ft, RoundingMode::NearestEven);
    }
  }
  // Infinite inputs returned above, so an infinite result here comes from a finite element and
  // marks an overflow.
  return {exact::encode(r, ft), r.infinite};
}

// Converts `values` under every mode and range setting and checks every output against the
// reference. Without clamp the kernel stops at each overflowing element: the error, the
// untouched output there, and then the rest of the slice from the next element on.
template <FloatElement S, FloatElement T>
void check_against_reference(const std::vector<S>& values, std::span<const MapEntry<S, T>> map = {}) {
  const std::size_t n = values.size();
  // Fills the outputs beforehand, so an output the kernel must leave untouched can be told from
  // one it wrote.
  const std::uint64_t sentinel = 0x5A5A5A5A5A5A5A5Aull;
  // Messages stop after ten failures, and the segment loop below stops once more than ten have
  // occurred.
  int failures = 0;
  auto fail = [&](const std::string& what) {
    if (++failures <= 10) ADD_FAILURE() << type_name<S> << " to " << type_name<T> << ": " << what;
  };
  // Returns the first matching entry. Any NaN matches any NaN source; (bits | sign) == sign holds
  // only for +0 and -0, so the two zeros match each other; other values need equal bits.
  auto matches_entry = [&](S x) -> const MapEntry<S, T>* {
    // Map matching, written out: NaN with NaN; zero with zero; otherwise equal encodings.
    const std::uint64_t xb = exact::bits_of(x);
    for (const auto& entry : map) {
      const std::uint64_t eb = exact::bits_of(entry.source);
      const std::uint64_t sign = std::uint64_t{1} << (exact::format_of<S>().total_bits - 1);
      if (exact::is_nan_bits<S>(xb) || exact::is_nan_bits<S>(eb)) {
        if (exact::is_nan_bits<S>(xb) && exact::is_nan_bits<S>(eb)) return &entry;
      } else if (xb == eb || ((xb | sign) == sign && (eb | sign) == sign)) {
        return &entry;
      }
    }
    return nullptr;
  };
  for (const RoundingMode mode : kModes) {
    // Expected results depend on the mode but not on the range setting, so they are built once per
    // mode. A mapped element takes its target's bits and never overflows.
    std::vector<Expected> expected(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (const auto* entry = matches_entry(values[i])) {
        expected[i] = {exact::bits_of(entry->target), false};
      } else {
        expected[i] = reference<S, T>(values[i], mode);
      }
    }
    for (const OptionalOutOfRangeMode range : kRanges) {
      const bool clamp = range == OptionalOutOfRangeMode::Clamp;
      // Each range setting starts from fresh sentinel-filled outputs.
      std::vector<T> output(n, exact::from_bits<T>(sentinel));
      std::size_t start = 0;
      // Each pass converts from start to the end of the slice and checks the outputs up to the
      // first overflowing element (none under clamp). The kernel must stop there with the error,
      // and the next pass resumes after it. After an overflow in the last element, start equals n,
      // so a final pass runs on empty spans and must succeed.
      while (start <= n && failures <= 10) {
        std::size_t stop = start;
        while (stop < n && (clamp || !expected[stop].overflows)) ++stop;
        const CastResult result = run<S, T>(std::span(values).subspan(start), std::span(output).subspan(start), mode,
                                            range, map);
        for (std::size_t i = start; i < stop; ++i) {
          const std::uint64_t got = exact::bits_of(output[i]);
          if (got != expected[i].bits) {
            std::ostringstream text;
            text << "input bits 0x" << std::hex << exact::bits_of(values[i]) << " under " << setting_name(mode, range)
                 << ": got 0x" << got << ", want 0x" << expected[i].bits;
            fail(text.str());
          }
        }
        // With no overflow left, the whole remaining slice must convert without error.
        if (stop == n) {
          if (!result.ok()) fail("unexpected " + result.error().message() + " under " + setting_name(mode, range));
          break;
        }
        if (result != CastResult(overflow_error<S, T>(values[stop]))) {
          fail("no overflow error for " + format_number(to_f64(values[stop])) + " under " + setting_name(mode, range));
        }
        // The sentinel goes through from_bits and bits_of just as the fill did, so this compares
        // with the pattern actually stored.
        if (exact::bits_of(output[stop]) != exact::bits_of(exact::from_bits<T>(sentinel))) {
          fail("output written at the failing element under " + setting_name(mode, range));
        }
        start = stop + 1;
      }
    }
  }
}

// Every float16 encoding, NaNs included.
std::vector<float16> every_float16() {
  // A 32-bit counter lets the loop include 0xFFFF and still end.
  std::vector<float16> values;
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) values.push_back(float16::from_bits(static_cast<std::uint16_t>(bits)));
  return values;
}

// The value after a positive finite float16 (65536 after the largest finite one).
double float16_successor(std::uint16_t bits) {
  // 65536 stands in for the infinity, so the midpoint after 65504 is 65520, the point where
  // nearest rounding overflows.
  return bits == 0x7BFF ? 65536.0 : float16::from_bits(static_cast<std::uint16_t>(bits + 1)).to_f64();
}

// One unit in the last place of float32 at a positive value (normal range).
double float32_ulp(double value) { return std::ldexp(1.0, std::ilogb(value) - 23); }

// Every finite float16 value and its neighbours in S, the midpoint to the next float16 value
// and its neighbours in S (from float64 these neighbours round onto the midpoint in float32:
// the double-rounding cases), and from float64 also the float32 neighbours of the midpoint.
// Both signs.
template <FloatElement S>
std::vector<S> around_float16_values() {
  std::vector<S> values;
  auto add = [&](S c) {
    values.push_back(c);
    values.push_back(-c);
  };
  constexpr S inf = std::numeric_limits<S>::infinity();
  // Covers every positive finite pattern, 0x0000 to 0x7BFF. The midpoints need at most 12
  // significant bits, so they are exact in float32 and float64.
  for (std::uint16_t bits = 0x0000; bits <= 0x7BFF; ++bits) {
    const double h = float16::from_bits(bits).to_f64();
    const double mid = (h + float16_successor(bits)) / 2;
    for (const S p : {static_cast<S>(h), static_cast<S>(mid)}) {
      // At zero the lower neighbour is the negative smallest subnormal of S. add pushes each
      // candidate with both signs.
      add(std::nextafter(p, -inf));
      add(p);
      add(std::nextafter(p, inf));
    }
    if constexpr (std::is_same_v<S, float64>) {
      // Float32 values one unit either side of the midpoint. Float32 rounding leaves these
      // unchanged, unlike the float64 neighbours from nextafter.
      const double ulp32 = float32_ulp(mid);
      add(mid - ulp32);
      add(mid + ulp32);
    }
  }
  values.push_back(std::numeric_limits<S>::infinity());
  values.push_back(-std::numeric_limits<S>::infinity());
  values.push_back(std::numeric_limits<S>::max());
  values.push_back(std::numeric_limits<S>::lowest());
  return values;
}

template <FloatElement T>
std::array<MapEntry<float16, T>, 1> zero_map_from_float16() {
  // Source 0x8000 is -0.0. By the map rule it matches both zeros and sends them to 7.
  return {{{float16::from_bits(0x8000), from_double<T>(7.0)}}};
}

TEST(FloatToFloatSweep, EveryFloat16ThroughEveryFloat16Pair) {
  // Each call runs every rounding mode and range setting over all 65536 patterns.
  const std::vector<float16> values = every_float16();
  check_against_reference<float16, float16>(values);
  check_against_reference<float16, float32>(values);
  check_against_reference<float16, float64>(values);
  // A map that matches only the zeros sends every other element through the element loop.
  const auto map16 = zero_map_from_float16<float16>();
  const auto map32 = zero_map_from_float16<float32>();
  const auto map64 = zero_map_from_float16<float64>();
  check_against_reference<float16, float16>(values, map16);
  check_against_reference<float16, float32>(values, map32);
  check_against_reference<float16, float64>(values, map64);
}

TEST(FloatToFloatSweep, AroundEveryFloat16ValueFromFloat32) {
  const std::vector<float32> values = around_float16_values<float32>();
  check_against_reference<float32, float16>(values);
  // With a map, a sample of them: the element loop under clamp to nearest even.
  std::vector<float32> sample;
  // Every seventh value. The map sends both zeros to the float16 pattern 0x3C00.
  for (std::size_t i = 0; i < values.size(); i += 7) sample.push_back(values[i]);
  const std::array<MapEntry<float32, float16>, 1> map{{{0.0f, float16::from_bits(0x3C00)}}};
  check_against_reference<float32, float16>(sample, map);
}

TEST(FloatToFloatSweep, AroundEveryFloat16ValueFromFloat64) {
  const std::vector<float64> values = around_float16_values<float64>();
  check_against_reference<float64, float16>(values);
}

// A sample of float32 values in every binade, subnormals included, with their float64
// neighbours, the midpoints to the next float32 value and their neighbours, both signs.
TEST(FloatToFloatSweep, AroundFloat32ValuesFromFloat64) {
  std::vector<double> points;
  // Exponent fields 0 to 254 cover every finite binade, 0 being the subnormals and, with fraction
  // 0, +0.
  for (std::uint32_t exponent = 0; exponent <= 254; ++exponent) {
    for (const std::uint32_t fraction : {0x000000u, 0x000001u, 0x2AAAAAu, 0x400000u, 0x7FFFFEu, 0x7FFFFFu}) {
      const float g = std::bit_cast<float>((exponent << 23) | fraction);
      const float next = std::nextafter(g, std::numeric_limits<float>::infinity());
      points.push_back(g);
      // Only the largest finite float32 has an infinite successor. Its point is the tie 2^128 -
      // 2^103, half-way to 2^128.
      if (std::isfinite(next)) {
        // The midpoint of two adjacent float32 values fits exactly in float64.
        points.push_back((static_cast<double>(g) + next) / 2);
      } else {
        points.push_back(0x1.ffffffp127);  // the overflow tie
      }
    }
  }
  std::vector<float64> values;
  for (const double p : points) {
    // Each point with its float64 neighbours, each in both signs.
    for (const double c : {std::nextafter(p, -kInf), p, std::nextafter(p, kInf)}) {
      values.push_back(c);
      values.push_back(-c);
    }
  }
  for (const double c : {1e39, std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min(), 1e-300,
                         1e-45, 0.1, kInf}) {
    values.push_back(c);
    values.push_back(-c);
  }
  // The second run maps -0.0, and with it +0.0, to 7.
  check_against_reference<float64, float32>(values);
  const std::array<MapEntry<float64, float32>, 1> map{{{-0.0, 7.0f}}};
  check_against_reference<float64, float32>(values, map);
}

TEST(FloatToFloatSweep, Float32ToFloat64BitPatterns) {
  std::mt19937 random(12345);
  std::vector<float32> values;
  for (int i = 0; i < 20000; ++i) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
  // Fixed patterns beside the random ones: both zeros, the smallest and a negative largest
  // subnormal, the largest finite value, -infinity, and signalling and quiet NaNs of both signs.
  for (const std::uint32_t bits : {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0xFF800000u,
                                   0x7F800001u, 0xFFBFFFFFu, 0x7FC00000u, 0xFFFFFFFFu}) {
    values.push_back(std::bit_cast<float>(bits));
  }
  check_against_reference<float32, float64>(values);
  // Only 1.5 is mapped, to -2.0. Every other element goes through the reference.
  const std::array<MapEntry<float32, float64>, 1> map{{{1.5f, -2.0}}};
  check_against_reference<float32, float64>(values, map);
}

// The reference on results known independently of it.
TEST(FloatToFloatSweep, ReferenceAgreesWithKnownValues) {
  // 1.0004882812509095 lies just above the float16 tie 1 + 2^-11. Float32 rounds it onto the tie,
  // and nearest even then gives 1.0 (0x3C00) in both nearest modes.
  EXPECT_EQ((reference<float64, float16>(1.0004882812509095, RoundingMode::NearestEven).bits), 0x3C00u);
  EXPECT_EQ((reference<float64, float16>(1.0004882812509095, RoundingMode::NearestAway).bits), 0x3C00u);
  // The exact tie itself rounds once under NearestAway, away to 1 + 2^-10.
  EXPECT_EQ((reference<float64, float16>(1.00048828125, RoundingMode::NearestAway).bits), 0x3C01u);
  EXPECT_EQ((reference<float64, float16>(65519.998046875, RoundingMode::NearestEven).bits), 0x7C00u);
  EXPECT_TRUE((reference<float64, float16>(65519.998046875, RoundingMode::NearestEven).overflows));
  // -1e-300 lies between -2^-149 and -0, so rounding towards negative gives -2^-149, bits
  // 0x80000001.
  EXPECT_EQ((reference<float64, float32>(-1e-300, RoundingMode::TowardsNegative).bits), 0x80000001u);
  // The signalling float16 NaN comes out quiet, its payload bit moved up 13 places.
  EXPECT_EQ((reference<float16, float32>(float16::from_bits(0x7C01), RoundingMode::NearestEven).bits), 0x7FC02000u);
}

// ---- known results -----------------------------------------------------------------------

// A cell of a known-results row: a value, or an overflow (an error unless clamp, under which
// the infinity of the element's sign is stored).
struct Cell {
  // The constructor is not explicit, so a plain number in a row's brace list becomes a value cell.
  // kOverflow's value is never read.
  constexpr Cell(double v, bool o = false) : value(v), overflow(o) {}
  double value;
  bool overflow;
};
const Cell kOverflow{0, true};

template <FloatElement S, FloatElement T>
struct KnownRow {
  // x is converted to S with from_double; S and T only tie the row to its pair.
  double x;
  std::array<Cell, 5> by_mode;  // NearestEven, TowardsZero, TowardsPositive, TowardsNegative, NearestAway
};

template <FloatElement S, FloatElement T>
void check_known(const std::vector<KnownRow<S, T>>& rows) {
  for (const auto& row : rows) {
    const S x = from_double<S>(row.x);
    // m indexes kModes and by_mode alike, so the columns of every row must follow the order of
    // kModes.
    for (std::size_t m = 0; m < kModes.size(); ++m) {
      for (const OptionalOutOfRangeMode range : kRanges) {
        const std::string where = std::string(type_name<S>) + " " + format_number(row.x) + " to " +
                                  std::string(type_name<T>) + " under " + setting_name(kModes[m], range);
        const std::array<S, 1> input{x};
        // -3.0 marks an output the kernel must not write.
        std::array<T, 1> output{from_double<T>(-3.0)};
        const CastResult result = run<S, T>(input, output, kModes[m], range);
        const Cell cell = row.by_mode[m];
        if (cell.overflow && range != OptionalOutOfRangeMode::Clamp) {
          EXPECT_EQ(result, CastResult(overflow_error<S, T>(x))) << where;
          EXPECT_EQ(to_f64(output[0]), -3.0) << where;
          continue;
        }
        // Under clamp an overflow stores the infinity of the element's sign.
        const double want = cell.overflow ? std::copysign(kInf, row.x) : cell.value;
        EXPECT_TRUE(result.ok()) << where;
        EXPECT_EQ(to_f64(output[0]), want) << where;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked separately.
        EXPECT_EQ(std::signbit(to_f64(output[0])), std::signbit(want)) << where;
      }
    }
  }
}

TEST(FloatToFloatKnown, Float32ToFloat16) {
  // The smallest float16 subnormal; half of it is the tie between 0 and it.
  const double tiny = 0x1p-24;
  // 65519 overflows only towards positive, where the next step above 65504 is the infinity. 65520
  // is the half-way point, so both nearest modes overflow there as well.
  check_known<float32, float16>({
      {65504, {65504, 65504, 65504, 65504, 65504}},
      {65519, {65504, 65504, kOverflow, 65504, 65504}},
      {65520, {kOverflow, 65504, kOverflow, 65504, kOverflow}},
      {-65520, {kOverflow, -65504, -65504, kOverflow, kOverflow}},
      {1e30, {kOverflow, 65504, kOverflow, 65504, kOverflow}},
      {tiny / 2, {0, 0, tiny, 0, tiny}},
      {-tiny / 2, {-0.0, -0.0, -0.0, -tiny, -tiny}},
      {-0.0, {-0.0, -0.0, -0.0, -0.0, -0.0}},
      {kInf, {kInf, kInf, kInf, kInf, kInf}},
      {-kInf, {-kInf, -kInf, -kInf, -kInf, -kInf}},
  });
}

TEST(FloatToFloatKnown, Float64ToFloat32) {
  // The smallest float32 subnormal.
  const double tiny = 0x1p-149;
  // The rows near 3.4028235e38 test the float32 overflow tie 2^128 - 2^103. The first value rounds
  // to kMax32 in both nearest modes; the second overflows.
  check_known<float64, float32>({
      {1e39, {kOverflow, kMax32, kOverflow, kMax32, kOverflow}},
      {-1e39, {kOverflow, -kMax32, -kMax32, kOverflow, kOverflow}},
      {3.4028235677973362e38, {kMax32, kMax32, kOverflow, kMax32, kMax32}},
      {3.4028235677973366e38, {kOverflow, kMax32, kOverflow, kMax32, kOverflow}},
      {0.1, {0.10000000149011612, 0.09999999403953552, 0.10000000149011612, 0.09999999403953552,
             0.10000000149011612}},
      {-1e-300, {-0.0, -0.0, -0.0, -tiny, -0.0}},
      {1e-45, {tiny, 0, tiny, 0, tiny}},
      {-0.0, {-0.0, -0.0, -0.0, -0.0, -0.0}},
      {kInf, {kInf, kInf, kInf, kInf, kInf}},
  });
}

TEST(FloatToFloatKnown, Float64ToFloat16TwoRoundings) {
  // Just below 65520 - 2^-9, float32 rounds down to 65520 - 2^-8, and that rounds to 65504, so
  // only towards positive overflows.
  const double below_threshold = std::nextafter(65519.998046875, 0.0);
  check_known<float64, float16>({
      {1.0004882812509095, {1, 1, 1.0009765625, 1, 1}},
      {1.00048828125, {1, 1, 1.0009765625, 1, 1.0009765625}},
      {65519.998046875, {kOverflow, 65504, kOverflow, 65504, kOverflow}},
      {below_threshold, {65504, 65504, kOverflow, 65504, 65504}},
      {-65519.998046875, {kOverflow, -65504, -65504, kOverflow, kOverflow}},
      {-kInf, {-kInf, -kInf, -kInf, -kInf, -kInf}},
  });
}

// The pairs the kernel converts: every float pair but the identities of float32 and float64
// (float16 to float16 runs the kernel too, for its NaN rule).
using KernelPairs = TypeList<std::pair<float16, float16>, std::pair<float16, float32>, std::pair<float16, float64>,
                             std::pair<float32, float64>, std::pair<float32, float16>, std::pair<float64, float32>,
                             std::pair<float64, float16>>;

// -0.0 and both infinities through all seven pairs, every mode and range setting.
template <FloatElement S, FloatElement T>
void check_signed_specials() {
  // With the sign check in check_known, the +0.0 and -0.0 rows catch a lost or gained sign in
  // every pair and mode.
  check_known<S, T>({
      {-0.0, {-0.0, -0.0, -0.0, -0.0, -0.0}},
      {0.0, {0.0, 0.0, 0.0, 0.0, 0.0}},
      {kInf, {kInf, kInf, kInf, kInf, kInf}},
      {-kInf, {-kInf, -kInf, -kInf, -kInf, -kInf}},
  });
}

TEST(FloatToFloatKnown, ZerosAndInfinitiesInEveryPair) {
  for_each_listed_pair(KernelPairs{}, []<class S, class T>() { check_signed_specials<S, T>(); });
}

TEST(FloatToFloatErrors, MessagesOfOverflowingElements) {
  const std::array<float32, 1> f32_input{65520.0f};
  std::array<float16, 1> f16_output{};
  const CastResult from_f32 = run<float32, float16>(f32_input, f16_output, RoundingMode::NearestEven,
                                                    OptionalOutOfRangeMode::Wrap);
  ASSERT_FALSE(from_f32.ok());
  EXPECT_EQ(from_f32.error().message(),
            "Value 65520 out of range [-65504, 65504]. Set out_of_range='clamp' or out_of_range='wrap' to handle this.");

  const std::array<float64, 1> f64_input{1e39};
  std::array<float32, 1> f32_output{};
  const CastResult from_f64 = run<float64, float32>(f64_input, f32_output, RoundingMode::TowardsPositive,
                                                    OptionalOutOfRangeMode::NoMode);
  ASSERT_FALSE(from_f64.ok());
  EXPECT_EQ(from_f64.error().message(),
            "Value 1000000000000000000000000000000000000000 out of range "
            "[-340282346638528860000000000000000000000, 340282346638528860000000000000000000000]. "
            "Set out_of_range='clamp' or out_of_range='wrap' to handle this.");

  // The value is the element before conversion, not its rounded result.
  const std::array<float64, 1> near_threshold{-65519.998046875};
  const CastResult from_f64_to_f16 = run<float64, float16>(near_threshold, f16_output, RoundingMode::NearestAway,
                                                           OptionalOutOfRangeMode::NoMode);
  EXPECT_EQ(from_f64_to_f16, CastResult(CastError::out_of_range(-65519.998046875, -65504.0, 65504.0)));
}

// ---- NaN rule ----------------------------------------------------------------------------

struct NanRow {
  // Bit patterns of the S input and the expected T output, held in the low bits.
  std::uint64_t input;
  std::uint64_t output;
};

// Runs each NaN through the pair under every mode and range setting, with an empty map (the
// straight loop under clamp to nearest even) and with a map that matches no NaN.
template <FloatElement S, FloatElement T>
void check_nans(const std::vector<NanRow>& rows) {
  // 1.0 never matches a NaN, so the map changes no result here.
  const std::array<MapEntry<S, T>, 1> map{{{from_double<S>(1.0), from_double<T>(2.0)}}};
  for (const NanRow& row : rows) {
    for (const bool with_map : {false, true}) {
      for (const RoundingMode mode : kModes) {
        for (const OptionalOutOfRangeMode range : kRanges) {
          const std::array<S, 1> input{exact::from_bits<S>(row.input)};
          std::array<T, 1> output{};
          const auto active = with_map ? std::span<const MapEntry<S, T>>(map) : std::span<const MapEntry<S, T>>{};
          // A NaN is never an error, whatever the range setting.
          ASSERT_TRUE((run<S, T>(input, output, mode, range, active).ok()));
          EXPECT_EQ(exact::bits_of(output[0]), row.output)
              << type_name<S> << " to " << type_name<T> << " 0x" << std::hex << row.input << " under "
              << setting_name(mode, range) << (with_map ? " with a map" : "");
        }
      }
    }
  }
}

TEST(FloatToFloatNan, SignAndPayloadByPair) {
  check_nans<float16, float16>({{0x7C01, 0x7C01}, {0xFE00, 0xFE00}, {0xFDFF, 0xFDFF}});
  check_nans<float16, float32>({{0x7C01, 0x7FC02000}, {0xFC01, 0xFFC02000}, {0x7E00, 0x7FC00000}, {0x7DFF, 0x7FFFE000}});
  check_nans<float16, float64>({{0x7C01, 0x7FF8040000000000}, {0xFDFF, 0xFFFFFC0000000000}});
  // Widening keeps a signalling NaN signalling: payload 1 of 0x7F800001 moves up 29 places to
  // 0x20000000, and no quiet bit is added.
  check_nans<float32, float64>({{0x7F800001, 0x7FF0000020000000},
                                {0xFF800001, 0xFFF0000020000000},
                                {0x7FBFFFFF, 0x7FF7FFFFE0000000},
                                {0x7FC00000, 0x7FF8000000000000}});
  // 0x7FC02000 has payload 0x402000; shifted down 13 places that is 0x201, quiet bit included,
  // giving 0x7E01.
  check_nans<float32, float16>({{0x7F800001, 0x7E00}, {0xFFA00000, 0xFF00}, {0x7FC02000, 0x7E01}});
  // Narrowing drops the low payload bits. 0x7FF0000000000001 keeps none and becomes 0x7FC00000,
  // while the payload of 0x7FF00000E0000000 shifted down 29 places keeps 7.
  check_nans<float64, float32>({{0x7FF0000000000001, 0x7FC00000},
                                {0xFFF4000000000000, 0xFFE00000},
                                {0x7FF00000E0000000, 0x7FC00007}});
  check_nans<float64, float16>({{0x7FF0000000000001, 0x7E00}, {0xFFF4000000000000, 0xFF00}, {0x7FF0040000000000, 0x7E01}});
}

// A signalling NaN in every lane position of a longer slice, through the straight loops
// (empty map, clamp, nearest even): the result is the NaN built from the element's bits.
TEST(FloatToFloatNan, SignallingNanThroughStraightLoops) {
  std::vector<float32> input32(37, 1.5f);
  std::vector<float64> input64(37, -2.5);
  // Every third element, 0 through 36, becomes a signalling NaN with payload i + 1: negative in
  // the float32 input, and in the float64 input positive with the payload 29 bits up.
  for (std::size_t i = 0; i < input32.size(); i += 3) {
    input32[i] = std::bit_cast<float>(0xFF800000u | static_cast<std::uint32_t>(i + 1));
    input64[i] = std::bit_cast<double>(0x7FF0000000000000ull | (static_cast<std::uint64_t>(i + 1) << 29));
  }
  std::vector<float64> output64(37);
  std::vector<float32> output32(37);
  std::vector<float16> output16(37);
  ASSERT_TRUE((run<float32, float64>(input32, output64, RoundingMode::NearestEven, OptionalOutOfRangeMode::Clamp).ok()));
  ASSERT_TRUE((run<float64, float32>(input64, output32, RoundingMode::NearestEven, OptionalOutOfRangeMode::Clamp).ok()));
  ASSERT_TRUE((run<float64, float16>(input64, output16, RoundingMode::NearestEven, OptionalOutOfRangeMode::Clamp).ok()));
  for (std::size_t i = 0; i < input32.size(); ++i) {
    if (i % 3 == 0) {
      const auto payload = static_cast<std::uint64_t>(i + 1);
      // Widened to float64 the NaN keeps its sign and stays signalling.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(output64[i]), 0xFFF0000000000000ull | (payload << 29)) << i;
      // Narrowed to float32 the payload returns to i + 1, with the quiet bit set.
      EXPECT_EQ(std::bit_cast<std::uint32_t>(output32[i]), 0x7FC00000u | static_cast<std::uint32_t>(payload)) << i;
      // Narrowed to float16, the shift of 42 drops the whole payload, leaving 0x7E00.
      EXPECT_EQ(output16[i].to_bits(), 0x7E00u) << i;
    } else {
      EXPECT_EQ(output64[i], 1.5) << i;
      EXPECT_EQ(output32[i], -2.5f) << i;
      EXPECT_EQ(output16[i].to_bits(), 0xC100u) << i;
    }
  }
}

// ---- scalar map and kernel frame ---------------------------------------------------------

TEST(FloatToFloatMap, LookupComesBeforeNanRoundingAndOverflow) {
  const double quiet_nan = std::numeric_limits<double>::quiet_NaN();
  // Two NaN sources, an overflowing number, and -0.0 whose target is a float32 NaN pattern that
  // must be stored unchanged.
  const std::array<MapEntry<float64, float32>, 4> map{{{-quiet_nan, 11.0f},
                                                       {std::bit_cast<double>(0x7FF0000000000002ull), 12.0f},
                                                       {1e39, 5.0f},
                                                       {-0.0, std::bit_cast<float>(0x7F800003u)}}};
  // The first input is a NaN equal to neither NaN source bit for bit; -1e39 has no entry.
  const std::array<float64, 5> input{std::bit_cast<double>(0x7FF0000000000001ull), 1e39, 0.0, 0.1, -1e39};
  for (const RoundingMode mode : kModes) {
    std::array<float32, 5> output{};
    const CastResult result = run<float64, float32>(input, output, mode, OptionalOutOfRangeMode::Clamp, map);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(output[0], 11.0f);  // any NaN matches the first NaN source
    EXPECT_EQ(output[1], 5.0f);   // replaced before the overflow rule
    EXPECT_EQ(std::bit_cast<std::uint32_t>(output[2]), 0x7F800003u);  // 0.0 matches -0.0; target bit for bit
    // 0.1 has no entry: it rounds down under the modes towards zero and towards negative, and up
    // under the others.
    EXPECT_EQ(output[3], mode == RoundingMode::TowardsZero || mode == RoundingMode::TowardsNegative
                             ? 0.09999999403953552f
                             : 0.10000000149011612f);
  }
  // Without clamp the unmatched overflowing element still fails, after the others are written.
  std::array<float32, 5> output{};
  // -1e39 is the last element, so the four before it are written, the mapped 5 at index 1
  // included.
  EXPECT_EQ((run<float64, float32>(input, output, RoundingMode::NearestEven, OptionalOutOfRangeMode::NoMode, map)),
            CastResult(CastError::out_of_range(-1e39, -kMax32, kMax32)));
  EXPECT_EQ(output[1], 5.0f);

  // The only source is a float16 NaN, which the NaN input 0xFC01 matches.
  const std::array<MapEntry<float16, float16>, 1> only_nan_source{{{float16::from_bits(0x7E00), float16::from_bits(0x4000)}}};
  const std::array<float16, 2> halves{float16::from_bits(0x4500), float16::from_bits(0xFC01)};
  std::array<float16, 2> out16{};
  ASSERT_TRUE((run<float16, float16>(halves, out16, RoundingMode::TowardsZero, OptionalOutOfRangeMode::NoMode,
                                     only_nan_source)
                   .ok()));
  EXPECT_EQ(out16[0].to_bits(), 0x4500u);  // a NaN source never matches a number
  EXPECT_EQ(out16[1].to_bits(), 0x4000u);
}

TEST(FloatToFloatFrame, StopsAtTheFirstOverflow) {
  const std::array<float64, 3> input{1.0, 1e39, 2.0};
  // Wrap does not clamp here: under both Wrap and no mode the kernel stops at 1e39 with the error.
  for (const OptionalOutOfRangeMode range : {OptionalOutOfRangeMode::Wrap, OptionalOutOfRangeMode::NoMode}) {
    std::array<float32, 3> output{-9.0f, -9.0f, -9.0f};
    EXPECT_EQ((run<float64, float32>(input, output, RoundingMode::NearestEven, range)),
              CastResult(CastError::out_of_range(1e39, -kMax32, kMax32)));
    // Only the element before the overflow is written.
    EXPECT_EQ(output, (std::array<float32, 3>{1.0f, -9.0f, -9.0f}));
  }
  std::array<float32, 3> output{};
  ASSERT_TRUE((run<float64, float32>(input, output, RoundingMode::NearestEven, OptionalOutOfRangeMode::Clamp).ok()));
  // Clamp stores +infinity for 1e39 and goes on to 2.0.
  EXPECT_EQ(output, (std::array<float32, 3>{1.0f, std::numeric_limits<float>::infinity(), 2.0f}));
}

template <FloatElement S, FloatElement T>
void check_common_prefix() {
  // 4.0 is the mapped element. In the first run it lies beyond the two outputs, so it is never
  // converted.
  const std::array<S, 4> input{from_double<S>(1.0), from_double<S>(-2.0), from_double<S>(0.5), from_double<S>(4.0)};
  const std::array<MapEntry<S, T>, 1> map{{{from_double<S>(4.0), from_double<T>(8.0)}}};
  for (const bool with_map : {false, true}) {
    for (const RoundingMode mode : kModes) {
      for (const OptionalOutOfRangeMode range : kRanges) {
        const auto active = with_map ? std::span<const MapEntry<S, T>>(map) : std::span<const MapEntry<S, T>>{};
        std::array<T, 2> short_output{from_double<T>(-7.0), from_double<T>(-7.0)};
        // Output shorter than input: only the first two elements convert, and that is no error.
        ASSERT_TRUE((run<S, T>(input, short_output, mode, range, active).ok()));
        EXPECT_EQ(to_f64(short_output[0]), 1.0);
        EXPECT_EQ(to_f64(short_output[1]), -2.0);
        std::array<T, 4> long_output{from_double<T>(-7.0), from_double<T>(-7.0), from_double<T>(-7.0),
                                     from_double<T>(-7.0)};
        // Input shorter than output: one element converts and the other outputs keep -7. Empty
        // input or empty output converts nothing and succeeds.
        ASSERT_TRUE((run<S, T>(std::span(input).first(1), long_output, mode, range, active).ok()));
        ASSERT_TRUE((run<S, T>({}, long_output, mode, range, active).ok()));
        ASSERT_TRUE((run<S, T>(input, std::span<T>{}, mode, range, active).ok()));
        EXPECT_EQ(to_f64(long_output[0]), 1.0);
        for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(to_f64(long_output[i]), -7.0) << type_name<S> << " to " << type_name<T>;
      }
    }
  }
}

TEST(FloatToFloatFrame, ConvertsTheCommonPrefixOnly) {
  for_each_listed_pair(KernelPairs{}, []<class S, class T>() { check_common_prefix<S, T>(); });
}

}  // namespace
}  // namespace vextrel
