// The float-to-integer kernel: listed cases, every float16 value through every integer target
// against an exact reference, sampled float32/float64 values, scalar map and the kernel frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "exact_rounding.h"
#include "f2i_test_support.h"
#include "float_to_int.h"
#include "test_common.h"

namespace vextrel {
namespace {

using int128 = __int128;

using namespace f2i_test;
using namespace test_common;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Identity of two errors, a NaN value matching any NaN.
bool same_error(const CastError& a, const CastError& b) {
  // NaN is detected by x != x. Otherwise the two doubles must match bit for bit, so 0.0 and -0.0
  // count as different, while any two NaNs count as equal whatever their payloads.
  const auto same = [](double x, double y) { return (x != x && y != y) || std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); };
  return a.kind == b.kind && same(a.value, b.value) && same(a.min, b.min) && same(a.max, b.max);
}

// What one element comes to: a value of T (held as int128) or an error.
struct Outcome {
  // An engaged error means the element failed. value is then 0 and is never compared; int128 can
  // hold every int64 and uint64 result exactly.
  std::optional<CastError> error;
  int128 value = 0;

  static Outcome gives(int128 v) { return {std::nullopt, v}; }
  static Outcome fails(CastError e) { return {e, 0}; }
  // Two outcomes are equal only if both failed with the same error or both succeeded with the same
  // value; a success never equals a failure.
  friend bool operator==(const Outcome& a, const Outcome& b) {
    if (a.error.has_value() != b.error.has_value()) return false;
    return a.error ? same_error(*a.error, *b.error) : a.value == b.value;
  }
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return o.error ? os << "error: " << o.error->message() : os << int128_text(o.value);
  }
};
// Free-function forms so that table rows can read gives(...), out_of_range(...) and
// non_finite(...).
Outcome gives(int128 v) { return Outcome::gives(v); }
Outcome fails(CastError e) { return Outcome::fails(e); }
Outcome out_of_range(double value, double min, double max) { return fails(CastError::out_of_range(value, min, max)); }
Outcome non_finite(double value) { return fails(CastError::non_finite(value)); }

template <FloatElement S>
S from_double(double x) {
  // Rounds a row's double into the source type; convert_named then checks that the round trip gave
  // back the same double.
  return to_nearest_float<S>(x);
}

template <class T>
void fill_sentinel(std::span<T> out) {
  // Every byte gets the same marker, so is_sentinel can tell later whether the kernel wrote to the
  // element at all.
  std::memset(out.data(), 0xA5, out.size_bytes());
}
template <class T>
bool is_sentinel(const T& value) {
  // Compares raw bytes rather than the value, so the check works the same way for every integer
  // width.
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  for (unsigned char b : bytes) {
    if (b != 0xA5) return false;
  }
  return true;
}

// One element through the kernel; on an error the output element must be left alone.
template <FloatElement S, IntElement T>
Outcome convert_one(S x, RoundingMode rounding, OptionalOutOfRangeMode range) {
  // One-element slices keep the kernel's result tied to this single input; the first config member
  // is the scalar map, left empty.
  const S input[1] = {x};
  T output[1];
  fill_sentinel(std::span<T>(output));
  // The config is brace-built as {map, out_of_range mode, rounding mode}, the same order used by
  // the map-bearing configs further down.
  const CastResult result = convert_slice_float_to_int<S, T>(input, output, {{}, range, rounding});
  if (!result.ok()) {
    EXPECT_TRUE(is_sentinel(output[0])) << "the failing element's output was written";
    return fails(result.error());
  }
  return gives(output[0]);
}

// Runs a row given by dtype names through the matching kernel instance.
Outcome convert_named(std::string_view source, std::string_view target, double x, RoundingMode rounding,
                      OptionalOutOfRangeMode range) {
  // Stays empty unless the names match one instantiated pair; a typo then shows as a failed EXPECT
  // and a default Outcome of 0.
  std::optional<Outcome> outcome;
  for_each_pair(FloatTypes{}, IntTypes{}, [&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    // for_each_pair visits every source and target combination; all but the named one return at
    // once.
    if (type_name<S> != source || type_name<T> != target) return;
    const S value = from_double<S>(x);
    const double back = to_f64(value);
    // Guards the table itself: a listed x that the source type cannot hold exactly would test a
    // different value. Two NaNs count as a match.
    EXPECT_TRUE((back != back && x != x) || back == x) << x << " is not a " << source << " value";
    outcome = convert_one<S, T>(value, rounding, range);
  });
  EXPECT_TRUE(outcome.has_value()) << source << " to " << target << " is not a pair";
  return outcome.value_or(Outcome{});
}

// One table case: dtype names, the input as a double, the rounding and range modes, and the
// expected outcome.
struct Row {
  std::string_view source;
  std::string_view target;
  double x;
  RoundingMode rounding;
  OptionalOutOfRangeMode range;
  Outcome expected;
};

// EXPECT rather than ASSERT, so every wrong row is reported, each tagged with its pair and both
// modes.
void check_rows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    EXPECT_EQ(row.expected, convert_named(row.source, row.target, row.x, row.rounding, row.range))
        << row.source << " " << row.x << " to " << row.target << ", " << row.rounding.text() << ", "
        << range_name(row.range);
  }
}

// Powers of two written as doubles, and the 64-bit extremes widened to int128 so gives() can take
// them.
constexpr double k2p31 = 2147483648.0;
constexpr double k2p63 = 9223372036854775808.0;
constexpr double k2p64 = 18446744073709551616.0;
constexpr int128 kU64Max = std::numeric_limits<uint64>::max();
constexpr int128 kI64Max = std::numeric_limits<int64>::max();
constexpr int128 kI64Min = std::numeric_limits<int64>::min();

TEST(FloatToInt, RoundingAndRangeCases) {
  // out_of_range rows report the rounded value and the target's extremes rounded to the source
  // precision. For float32 to int32, 2147483647 needs 31 bits but float32 keeps 24, so the max
  // becomes 2^31, and 2^31 is let through and saturates to 2147483647. float64 keeps the max at
  // 2147483647, so there 2^31 fails.
  const Row rows[] = {
      // Rounding comes before the range test.
      {"float64", "uint8", 255.5, NE, NoMode, out_of_range(256, 0, 255)},
      {"float64", "uint8", 255.5, TZ, NoMode, gives(255)},
      {"float64", "uint8", -0.4, NE, NoMode, gives(0)},
      {"float64", "uint8", -0.5, TN, NoMode, out_of_range(-1, 0, 255)},
      {"float64", "uint8", -0.5, TP, NoMode, gives(0)},
      {"float32", "int32", 0.4999999701976776, NA, NoMode, gives(1)},
      {"float32", "int32", -0.4999999701976776, NA, NoMode, gives(-1)},
      {"float64", "int64", 4503599627370497.0, NA, NoMode, gives(4503599627370498)},
      {"float32", "int64", 8388609.0, NA, Clamp, gives(8388610)},
      {"float16", "int8", 2.5, NA, NoMode, gives(3)},
      {"float16", "int8", -2.5, NE, NoMode, gives(-2)},
      // The bounds are held in the source type: a rounded-up maximum passes and saturates.
      {"float32", "int32", k2p31, NE, Clamp, gives(2147483647)},
      {"float32", "int32", k2p31, NE, Wrap, gives(2147483647)},
      {"float32", "int32", k2p31, NE, NoMode, gives(2147483647)},
      {"float32", "uint32", 4294967296.0, TZ, NoMode, gives(4294967295)},
      {"float32", "int64", k2p63, NE, NoMode, gives(kI64Max)},
      {"float64", "int64", k2p63, NE, Wrap, gives(kI64Max)},
      {"float32", "uint64", k2p64, NE, NoMode, gives(kU64Max)},
      {"float64", "uint64", k2p64, TN, Wrap, gives(kU64Max)},
      {"float16", "int16", 32768, NE, Clamp, gives(32767)},
      {"float16", "int16", 32768, TZ, Wrap, gives(32767)},
      {"float16", "int16", 32768, NA, NoMode, gives(32767)},
      {"float64", "int32", k2p31, NE, NoMode, out_of_range(k2p31, -k2p31, 2147483647)},
      {"float64", "int32", -2147483649.0, NE, NoMode, out_of_range(-2147483649.0, -k2p31, 2147483647)},
      {"float64", "int32", 2147483647.5, TZ, NoMode, gives(2147483647)},
      {"float64", "int32", k2p31, NE, Wrap, gives(-2147483648)},
      {"float64", "uint32", 4294967296.0, NE, NoMode, out_of_range(4294967296.0, 0, 4294967295.0)},
      {"float64", "int64", 1e19, NE, NoMode, out_of_range(1e19, -k2p63, k2p63)},
      {"float32", "uint64", -1.0, NE, NoMode, out_of_range(-1, 0, k2p64)},
      {"float16", "int16", 40000, NE, NoMode, out_of_range(40000, -32768, 32768)},
      {"float16", "int16", -40000, NE, Clamp, gives(-32768)},
      // float16 infinities inside an infinite bound saturate; under Wrap they fail.
      {"float16", "int32", kInf, NE, NoMode, gives(2147483647)},
      {"float16", "int32", -kInf, NE, NoMode, gives(-2147483648)},
      {"float16", "int64", -kInf, TZ, NoMode, gives(kI64Min)},
      {"float16", "int32", kInf, NE, Wrap, non_finite(kInf)},
      {"float16", "int32", -kInf, NE, Wrap, non_finite(-kInf)},
      {"float16", "uint16", kInf, NE, NoMode, gives(65535)},
      {"float16", "uint64", kInf, NE, NoMode, gives(kU64Max)},
      {"float16", "uint16", -1, NE, NoMode, out_of_range(-1, 0, kInf)},
      {"float16", "uint16", -kInf, NE, NoMode, out_of_range(-kInf, 0, kInf)},
      {"float16", "int16", kInf, NE, NoMode, out_of_range(kInf, -32768, 32768)},
      {"float32", "int8", kInf, NE, NoMode, out_of_range(kInf, -128, 127)},
      {"float64", "uint8", -kInf, TP, NoMode, out_of_range(-kInf, 0, 255)},
      {"float64", "uint8", kInf, NE, Wrap, non_finite(kInf)},
      // Clamp sends infinities to the target's extremes.
      {"float16", "int8", kInf, NE, Clamp, gives(127)},
      {"float16", "uint64", -kInf, NE, Clamp, gives(0)},
      {"float32", "uint64", kInf, NE, Clamp, gives(kU64Max)},
      {"float32", "int64", -kInf, NE, Clamp, gives(kI64Min)},
      {"float64", "int64", kInf, TZ, Clamp, gives(kI64Max)},
      {"float64", "int16", -1e300, NE, Clamp, gives(-32768)},
      {"float64", "uint32", 5e9, NE, Clamp, gives(4294967295)},
      // NaN fails in every mode, Clamp included.
      {"float64", "uint8", kNaN, NE, Clamp, non_finite(kNaN)},
      {"float32", "int64", kNaN, TZ, Wrap, non_finite(kNaN)},
      {"float16", "uint16", kNaN, NA, NoMode, non_finite(kNaN)},
  };
  // check_rows takes the whole array as a span.
  check_rows(rows);
}

TEST(FloatToInt, WrapCases) {
  // The exact residue is the value mapped into [min, max] modulo 2^bits. For uint8, 300 - 256 =
  // 44; for int8, 200 - 256 = -56, and -129 + 256 = 127.
  const Row rows[] = {
      // Exact in the source type.
      {"float64", "uint8", 300, NE, Wrap, gives(44)},
      {"float64", "uint8", -1, NE, Wrap, gives(255)},
      {"float64", "int8", 200, NE, Wrap, gives(-56)},
      {"float64", "int8", -129, NE, Wrap, gives(127)},
      {"float64", "int32", 4294967301.0, NE, Wrap, gives(5)},
      {"float64", "int32", -2147483649.0, NE, Wrap, gives(2147483647)},
      {"float64", "uint16", 65536, NE, Wrap, gives(0)},
      {"float64", "int16", 32768, NE, Wrap, gives(-32768)},
      {"float32", "int16", 40000, NE, Wrap, gives(-25536)},
      {"float64", "uint64", -4096, NE, Wrap, gives(kU64Max - 4095)},
      {"float64", "uint8", 299.5, TZ, Wrap, gives(43)},
      {"float64", "uint8", -0.5, TN, Wrap, gives(255)},
      // Each step rounds in the source type, so these differ from the exact residue.
      {"float32", "int8", 4294967296.0, NE, Wrap, gives(-128)},
      {"float32", "int32", 2147483904.0, NE, Wrap, gives(-2147483648)},
      {"float32", "uint32", -300, NE, Wrap, gives(4294967040)},
      {"float32", "uint64", -3, NE, Wrap, gives(kU64Max)},
      {"float64", "uint64", -3000, NE, Wrap, gives(18446744073709549568u)},
      {"float64", "int64", 9223372036854777856.0, NE, Wrap, gives(kI64Min)},
      {"float64", "int8", 1e300, NE, Wrap, gives(-128)},
      // float16 wraps to the exact residue modulo 2^bits.
      {"float16", "uint8", 300, NE, Wrap, gives(44)},
      {"float16", "uint8", -1, NE, Wrap, gives(255)},
      {"float16", "uint8", 65504, NE, Wrap, gives(224)},
      {"float16", "int8", 200, NE, Wrap, gives(-56)},
      {"float16", "int8", -65504, NE, Wrap, gives(32)},
      {"float16", "int8", 65376, NE, Wrap, gives(96)},
      {"float16", "int8", 1921, NE, Wrap, gives(-127)},  // 1921 - (-128) is not a float16 value
      {"float16", "int8", 65408, NE, Wrap, gives(-128)},  // 65408 - (-128) overflows float16
      {"float16", "int8", 65504, NE, Wrap, gives(-32)},
      {"float16", "int16", 40000, NE, Wrap, gives(-25536)},
      {"float16", "int16", -40000, NE, Wrap, gives(25536)},
      {"float16", "int16", 65504, NE, Wrap, gives(-32)},
      {"float16", "uint16", -2, NE, Wrap, gives(65534)},
      {"float16", "uint32", -65504, NE, Wrap, gives(4294901792)},
      {"float16", "uint64", -2, NE, Wrap, gives(kU64Max - 1)},
      {"float16", "uint64", -0.5, TN, Wrap, gives(kU64Max)},
      {"float16", "int64", -65504, NE, Wrap, gives(-65504)},
  };
  // Each row here is also checked for an untouched output element whenever it fails, through
  // convert_one.
  check_rows(rows);
}

TEST(FloatToInt, ErrorMessages) {
  // Only the message is checked, so each row's expected Outcome is left as {}.
  const struct {
    Row row;
    std::string_view message;
  } cases[] = {
      {{"float64", "int64", 1e19, NE, NoMode, {}},
       "Value 10000000000000000000 out of range [-9223372036854776000, 9223372036854776000]. Set "
       "out_of_range='clamp' or out_of_range='wrap' to handle this."},
      {{"float16", "uint16", -1, NE, NoMode, {}},
       "Value -1 out of range [0, inf]. Set out_of_range='clamp' or out_of_range='wrap' to handle this."},
      {{"float64", "uint8", 255.5, NE, NoMode, {}},
       "Value 256 out of range [0, 255]. Set out_of_range='clamp' or out_of_range='wrap' to handle this."},
      {{"float32", "int32", -kInf, NE, Wrap, {}}, "Cannot cast -inf to integer type without scalar_map"},
      {{"float16", "int8", kNaN, NE, Clamp, {}}, "Cannot cast NaN to integer type without scalar_map"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = convert_named(c.row.source, c.row.target, c.row.x, c.row.rounding, c.row.range);
    // ASSERT ends the test here, because dereferencing error on a success would be invalid.
    ASSERT_TRUE(outcome.error.has_value()) << c.message;
    // The int64 bounds print as 9223372036854776000 because they are held as the double 2^63, not
    // as the integer extremes.
    EXPECT_EQ(c.message, outcome.error->message());
  }
}

// The per-pair constants, derived from the type lists, against the written-out table.
TEST(FloatToInt, PairConstants) {
  // float16 entries hit infinity where the rounded extreme reaches 65536. For uint16, 65535 rounds
  // to 2^16 at 11 bits, which is past the float16 range. For int16, 32767 rounds to 32768 and
  // stays finite, but the modulus 65536 does not.
  const struct {
    std::string_view source;
    std::string_view target;
    double min;
    double max;
    double modulus;
  } rows[] = {
      {"float16", "int8", -128, 127, 256},          {"float16", "uint8", 0, 255, 256},
      {"float16", "int16", -32768, 32768, kInf},    {"float16", "uint16", 0, kInf, kInf},
      {"float16", "int32", -kInf, kInf, kInf},      {"float16", "uint32", 0, kInf, kInf},
      {"float16", "int64", -kInf, kInf, kInf},      {"float16", "uint64", 0, kInf, kInf},
      {"float32", "int8", -128, 127, 256},          {"float32", "uint8", 0, 255, 256},
      {"float32", "int16", -32768, 32767, 65536},   {"float32", "uint16", 0, 65535, 65536},
      {"float32", "int32", -k2p31, k2p31, 4294967296.0}, {"float32", "uint32", 0, 4294967296.0, 4294967296.0},
      {"float32", "int64", -k2p63, k2p63, k2p64},   {"float32", "uint64", 0, k2p64, k2p64},
      {"float64", "int8", -128, 127, 256},          {"float64", "uint8", 0, 255, 256},
      {"float64", "int16", -32768, 32767, 65536},   {"float64", "uint16", 0, 65535, 65536},
      {"float64", "int32", -k2p31, 2147483647, 4294967296.0}, {"float64", "uint32", 0, 4294967295.0, 4294967296.0},
      {"float64", "int64", -k2p63, k2p63, k2p64},   {"float64", "uint64", 0, k2p64, k2p64},
  };
  // The table names 24 distinct pairs, so seen reaching 24 shows that each row named a pair the
  // type lists actually produce.
  int seen = 0;
  for_each_pair(FloatTypes{}, IntTypes{}, [&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    using C = float_to_int_detail::PairConstants<S, T>;
    for (const auto& row : rows) {
      if (row.source != type_name<S> || row.target != type_name<T>) continue;
      ++seen;
      // The constants are compared after widening with to_f64, so an infinite float16 bound
      // compares equal to kInf.
      EXPECT_EQ(row.min, to_f64(C::min)) << row.source << " " << row.target;
      EXPECT_EQ(row.max, to_f64(C::max)) << row.source << " " << row.target;
      EXPECT_EQ(row.modulus, to_f64(C::modulus)) << row.source << " " << row.target;
    }
  });
  EXPECT_EQ(24, seen);
}

// ---------------------------------------------------------------------------------------------
// Exact reference: the value is decoded from its bits as n * 2^e and rounded on integers; the
// bounds are T's extremes rounded to the source precision on integers; Wrap is an int128
// residue. Nothing of the kernel's float arithmetic is reused.

constexpr int128 kHuge = int128{1} << 100;      // stands for any finite magnitude beyond 2^100
// The three sentinels are ordered kHuge < kInfinity < kInfiniteBound. A float16 infinity therefore
// lies inside an infinite bound, and any finite magnitude beyond 2^100 lies outside every finite
// bound, the largest being 2^64.
constexpr int128 kInfinity = int128{1} << 110;  // an infinite input
constexpr int128 kInfiniteBound = int128{1} << 120;

// Field widths for each format; precision is the fraction bits plus the hidden leading bit. bits()
// returns the raw encoding widened to 64 bits.
template <FloatElement S>
struct Layout;
template <>
struct Layout<float16> {
  static constexpr int fraction_bits = 10, exponent_bits = 5, precision = 11;
  static std::uint64_t bits(float16 x) { return x.to_bits(); }
};
template <>
struct Layout<float32> {
  static constexpr int fraction_bits = 23, exponent_bits = 8, precision = 24;
  static std::uint64_t bits(float32 x) { return std::bit_cast<std::uint32_t>(x); }
};
template <>
struct Layout<float64> {
  static constexpr int fraction_bits = 52, exponent_bits = 11, precision = 53;
  static std::uint64_t bits(float64 x) { return std::bit_cast<std::uint64_t>(x); }
};

// nan excludes the other two fields. as_f64 keeps infinities and huge values as real doubles so
// that error reports can be compared.
struct Rounded {
  bool nan = false;
  int128 value = 0;     // the rounded value; +-kInfinity for infinities, +-kHuge beyond 2^100
  double as_f64 = 0.0;  // the rounded value as OutOfRange reports it
};

template <FloatElement S>
Rounded reference_round(S x, RoundingMode mode) {
  using L = Layout<S>;
  const std::uint64_t bits = L::bits(x);
  // The sign bit sits just above the exponent field, so anything left after the shift means
  // negative.
  const bool negative = (bits >> (L::fraction_bits + L::exponent_bits)) != 0;
  const std::uint64_t exponent_field = (bits >> L::fraction_bits) & ((1u << L::exponent_bits) - 1);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << L::fraction_bits) - 1);
  const std::uint64_t max_field = (1u << L::exponent_bits) - 1;
  const int bias = (1 << (L::exponent_bits - 1)) - 1;
  const double sign = negative ? -1.0 : 1.0;
  // An all-ones exponent field means infinity if the fraction is 0 and NaN otherwise.
  if (exponent_field == max_field) {
    if (fraction != 0) return {true, 0, 0.0};
    return {false, negative ? -kInfinity : kInfinity, sign * kInf};
  }
  // Subnormals use exponent field 1 and no hidden bit. float16 2.5 (bits 0x4100) decodes as field
  // 16 and fraction 256, giving n = 1280 and e = 16 - 15 - 10 = -9: 1280 / 512 = 2 with a
  // remainder of 256, exactly half.
  const std::uint64_t n = exponent_field == 0 ? fraction : (fraction | (std::uint64_t{1} << L::fraction_bits));
  const int e = static_cast<int>(exponent_field == 0 ? 1 : exponent_field) - bias - L::fraction_bits;
  unsigned __int128 magnitude;
  if (e >= 0) {
    // Only float32 and float64 can exceed 2^100; their true value is kept in as_f64 for the error
    // report.
    if (std::bit_width(n) + e > 100) return {false, negative ? -kHuge : kHuge, to_f64(x)};
    magnitude = static_cast<unsigned __int128>(n) << e;
    // e == 0 means the unit step is 1, so n has full width only in [2^(p-1), 2^p). float32 8388609
    // is odd there, so adding 0.5 ties and moves to the even 8388610, as the table row expects.
    const bool odd_top_binade = e == 0 && std::bit_width(n) == L::precision && (n & 1) != 0;
    // Ties away adds 0.5 in the source precision: odd integers of the binade below 2^p move
    // up (the sum ties and goes to the even neighbour). float16 works in float32, exactly.
    if (mode == RoundingMode::NearestAway && odd_top_binade && !std::is_same_v<S, float16>) magnitude += 1;
  } else {
    const int shift = -e;
    // From 2^-100 down the value is far below half: it truncates to 0, inexact unless 0.
    unsigned __int128 q = 0, rem = n;
    // Starts as if shift >= 100: q = 0 and the whole of n is the remainder, which only counts as
    // exact when n is 0.
    exact::Rest rest = n == 0 ? exact::Rest::Exact : exact::Rest::BelowHalf;
    if (shift < 100) {
      const unsigned __int128 one = static_cast<unsigned __int128>(1) << shift;
      q = n / one;
      rem = n % one;
      // The remainder is classed against half of one, that is 2^(shift-1).
      rest = exact::rest_of(rem, one >> 1);
    }
    // The direction is taken from the mode, the remainder class, q's parity and the sign; q's
    // parity only matters for ties.
    bool up = exact::rounds_up(mode, rest, (q & 1) != 0, negative);
    // Ties away adds 0.5 in the source precision: for the largest value below 0.5 the sum
    // 1 - 2^-p-ish ties with 1 and rounds to 1.
    if (mode == RoundingMode::NearestAway && !std::is_same_v<S, float16> && q == 0 && shift < 100 &&
        rem == (static_cast<unsigned __int128>(1) << (shift - 1)) - 1 && std::bit_width(n) == L::precision) {
      up = true;
    }
    magnitude = q + (up ? 1 : 0);
  }
  const auto signed_value = negative ? -static_cast<int128>(magnitude) : static_cast<int128>(magnitude);
  // sign * magnitude keeps the sign of a value rounded to zero, so -0.4 reports as -0.0.
  return {false, signed_value, sign * static_cast<double>(magnitude)};
}

// An integer rounded to nearest even at the source precision; float16 overflows from 65520.
template <FloatElement S>
int128 reference_bound(int128 v) {
  const bool negative = v < 0;
  unsigned __int128 m = negative ? static_cast<unsigned __int128>(-v) : static_cast<unsigned __int128>(v);
  int width = 0;
  // A bit-width count by shifting; m = 0 gives width 0 and no rounding.
  for (unsigned __int128 t = m; t != 0; t >>= 1) ++width;
  const int drop = width - Layout<S>::precision;
  if (drop > 0) {
    const unsigned __int128 one = static_cast<unsigned __int128>(1) << drop;
    unsigned __int128 q = m >> drop;
    const unsigned __int128 rem = m & (one - 1);
    if (2 * rem > one || (2 * rem == one && (q & 1) != 0)) ++q;
    m = q << drop;
  }
  // float16 tops out at 65504. 65520 has remainder 16 of 32, a tie with odd q = 2047, so it rounds
  // up to 65536, the first value treated as an infinite bound.
  if (std::is_same_v<S, float16> && m >= 65536) return negative ? -kInfiniteBound : kInfiniteBound;
  return negative ? -static_cast<int128>(m) : static_cast<int128>(m);
}

// Turns the bound sentinels back into infinities for the min and max of the expected error.
double bound_f64(int128 b) {
  if (b == kInfiniteBound) return kInf;
  if (b == -kInfiniteBound) return -kInf;
  return static_cast<double>(b);
}

template <FloatElement S, IntElement T>
Outcome reference_convert(S x, const Rounded& r, OptionalOutOfRangeMode range) {
  constexpr int128 t_min = std::numeric_limits<T>::lowest();
  constexpr int128 t_max = std::numeric_limits<T>::max();
  const int128 lo = reference_bound<S>(t_min);
  const int128 hi = reference_bound<S>(t_max);
  if (r.nan) return non_finite(to_f64(x));
  // Every success passes through saturate. A value inside a rounded-up bound, such as float16
  // 32768 into int16, still yields 32767.
  const auto saturate = [&](int128 v) { return v < t_min ? t_min : v > t_max ? t_max : v; };
  const bool inside = lo <= r.value && r.value <= hi;
  switch (range) {
    // Clamp never fails on a number: kHuge and kInfinity fall beyond every target extreme and
    // saturate to it.
    case OptionalOutOfRangeMode::Clamp:
      return gives(saturate(r.value));
    case OptionalOutOfRangeMode::NoMode:
      if (!inside) return out_of_range(r.as_f64, bound_f64(lo), bound_f64(hi));
      return gives(saturate(r.value));
    case OptionalOutOfRangeMode::Wrap:
      break;
  }
  // This comes before the inside test because, for a float16 source into a wide target, infinity
  // lies inside the infinite bounds, yet Wrap must fail on it.
  if (r.value == kInfinity || r.value == -kInfinity) return non_finite(r.as_f64);
  if (inside) return gives(saturate(r.value));
  const int128 modulus = int128{1} << type_bits<T>;
  // The residue is taken from t_min, so after adding t_min it lands in [t_min, t_max]. int8 with
  // 200: (200 + 128) % 256 = 72, and 72 - 128 = -56. The correction on the next line handles C++'s
  // negative remainders.
  int128 residue = (r.value - t_min) % modulus;
  if (residue < 0) residue += modulus;
  return gives(residue + t_min);
}

// Feeds the input through the kernel and checks every element against the reference: each call
// runs up to and including the next element the reference rejects, so that the outputs before
// it, the error itself and the untouched failing output are all checked.
template <FloatElement S, IntElement T>
void check_against_reference(std::span<const S> input, std::span<const Outcome> expected, const CastConfig<S, T>& config) {
  // Sentinel-filled so that the failing element can be checked for no write.
  std::vector<T> output(input.size());
  fill_sentinel(std::span<T>(output));
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t j = i;
    while (j < input.size() && !expected[j].error) ++j;
    // Each call covers [i, j] when j is an error, or runs to the end. With errors at 5 and 9 in 12
    // elements, the calls cover [0,6), [6,10) and [10,12).
    const std::size_t end = std::min(j + 1, input.size());
    const CastResult result =
        convert_slice_float_to_int<S, T>(input.subspan(i, end - i), std::span<T>(output).subspan(i, end - i), config);
    for (std::size_t k = i; k < j; ++k) {
      ASSERT_EQ(expected[k], gives(output[k])) << type_name<S> << " bits " << Layout<S>::bits(input[k]) << " to "
                                               << type_name<T> << ", " << config.rounding.text() << ", "
                                               << range_name(config.out_of_range);
    }
    if (j < input.size()) {
      ASSERT_FALSE(result.ok()) << type_name<S> << " bits " << Layout<S>::bits(input[j]);
      ASSERT_EQ(expected[j], fails(result.error())) << type_name<S> << " bits " << Layout<S>::bits(input[j]) << " to "
                                                    << type_name<T> << ", " << config.rounding.text() << ", "
                                                    << range_name(config.out_of_range);
      // The failing element still holds its sentinel bytes, so the kernel did not write it.
      ASSERT_TRUE(is_sentinel(output[j]));
    } else {
      ASSERT_TRUE(result.ok()) << result;
    }
    // Resumes just past the error; a trailing error ends the loop, and empty input makes no calls
    // at all.
    i = j + 1;
  }
}

TEST(FloatToInt, EveryFloat16ValueAgainstReference) {
  // All 65536 bit patterns, both zeros, subnormals, infinities and every NaN encoding among them.
  std::vector<float16> input(65536);
  for (std::uint32_t b = 0; b < 65536; ++b) input[b] = float16::from_bits(static_cast<std::uint16_t>(b));
  for (const RoundingMode mode : kModes) {
    std::vector<Rounded> rounded(input.size());
    // Rounding depends only on the mode, so it is done once per mode and shared by all eight
    // targets and every range mode.
    for (std::size_t k = 0; k < input.size(); ++k) rounded[k] = reference_round(input[k], mode);
    for_each_type(IntTypes{}, [&](auto t) {
      using T = typename decltype(t)::type;
      for (const OptionalOutOfRangeMode range : kRanges) {
        std::vector<Outcome> expected(input.size());
        // The expected outcomes are built in full before the kernel runs, so the kernel's results
        // cannot feed its own reference.
        for (std::size_t k = 0; k < input.size(); ++k) expected[k] = reference_convert<float16, T>(input[k], rounded[k], range);
        check_against_reference<float16, T>(input, expected, {{}, range, mode});
      }
    });
  }
}

// Wide-source samples: random bit patterns, integers and halves around every target's limits,
// and small values with fractions.
template <FloatElement S>
std::vector<S> sample_values(std::mt19937_64& random) {
  std::vector<S> values;
  // Each limit is probed as both signs, and one below each, by half steps, and through the source
  // type's neighbours on both sides of base.
  for (const double limit : {128.0, 256.0, 32768.0, 65536.0, k2p31, 4294967296.0, k2p63, k2p64}) {
    for (const double base : {limit, -limit, limit - 1, -limit - 1}) {
      for (const double delta : {-1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5}) {
        // base + delta is rounded in double first and then to S, so large limits may collapse onto
        // the same S value.
        values.push_back(static_cast<S>(base + delta));
        const S near = static_cast<S>(base);
        values.push_back(std::nextafter(near, S(0)));
        values.push_back(std::nextafter(near, std::numeric_limits<S>::infinity()));
      }
    }
  }
  for (int k = 0; k < 1500; ++k) {
    if constexpr (sizeof(S) == 4) {
      // float32 takes the low 32 random bits; float64 takes all 64. Either way NaNs and infinities
      // can occur.
      values.push_back(std::bit_cast<S>(static_cast<std::uint32_t>(random())));
    } else {
      values.push_back(std::bit_cast<S>(random()));
    }
    // A 44-bit value shifted down by 2^43 gives integers in [-2^43, 2^43).
    values.push_back(static_cast<S>(static_cast<double>(static_cast<std::int64_t>(random() >> 20) - (std::int64_t{1} << 43))));
    // Quarter steps in [-250000, 250000].
    values.push_back(static_cast<S>(std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() % 2000001) - 1000000), -2)));
    // A 63-bit integer scaled by 2^0 down to 2^-69, reaching small fractions and the halves around
    // them.
    values.push_back(static_cast<S>(std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() >> 1)), -static_cast<int>(random() % 70))));
  }
  return values;
}

// Wrap is the exact residue wherever each source-precision step is exact: below 2^52 for
// float64 into 32 bits or fewer, below 2^22 for float32 into 16 bits or fewer.
template <FloatElement S, IntElement T>
bool wrap_is_exact(S x) {
  const int p = std::numeric_limits<S>::digits;
  const int bits = type_bits<T>;
  // p is 53 or 24, so the magnitude cap is 2^51 for float64 and 2^22 for float32. Any other source
  // takes the 16-bit width test.
  return (p == 53 ? bits <= 32 : bits <= 16) && std::fabs(x) < std::ldexp(S(1), p - 2);
}

template <FloatElement S>
void check_sampled_source() {
  // A fixed seed per source size makes the sample set the same on every run.
  std::mt19937_64 random(0x5EED0000 + sizeof(S));
  const std::vector<S> all = sample_values<S>(random);
  const S unused_key = static_cast<S>(0.1234375);  // not among the samples
  for (const RoundingMode mode : kModes) {
    for_each_type(IntTypes{}, [&](auto t) {
      using T = typename decltype(t)::type;
      for (const OptionalOutOfRangeMode range : kRanges) {
        std::vector<S> input;
        std::vector<Outcome> expected;
        for (const S x : all) {
          // Dropping the key from the inputs keeps the one-entry map from matching anything in the
          // second run.
          if (x == unused_key) continue;
          const Rounded r = reference_round(x, mode);
          const Outcome outcome = reference_convert<S, T>(x, r, range);
          const bool inside = PairBounds<S, T>::min_f64 <= r.as_f64 && r.as_f64 <= PairBounds<S, T>::max_f64;
          // Wrap results outside the bounds and away from the exact region depend on the kernel's
          // source-precision steps, which the int128 residue does not model, so those samples are
          // left out.
          if (range == OptionalOutOfRangeMode::Wrap && !outcome.error && !inside && !wrap_is_exact<S, T>(x)) continue;
          input.push_back(x);
          expected.push_back(outcome);
        }
        // An empty map, then a map that matches nothing: the same results either way.
        check_against_reference<S, T>(input, expected, {{}, range, mode});
        // Any T{1} would do; a match would show up as a mismatch against the reference.
        const MapEntry<S, T> map[] = {{unused_key, T{1}}};
        check_against_reference<S, T>(input, expected, {map, range, mode});
      }
    });
  }
}

TEST(FloatToInt, SampledFloat32AgainstReference) { check_sampled_source<float32>(); }
TEST(FloatToInt, SampledFloat64AgainstReference) { check_sampled_source<float64>(); }

// ---------------------------------------------------------------------------------------------
// Scalar map and kernel frame.

TEST(FloatToInt, ScalarMapComesBeforeEverything) {
  const float64 nan = std::numeric_limits<float64>::quiet_NaN();
  {
    // A NaN key matches a NaN input, and of the two NaN entries the first one is used, giving 9;
    // 1.0 has no key and converts normally.
    const MapEntry<float64, uint8> map[] = {{nan, 9}, {nan, 10}};
    const float64 input[] = {nan, 1.0};
    uint8 output[2] = {0, 0};
    EXPECT_TRUE((convert_slice_float_to_int<float64, uint8>(input, output, {map, Clamp, NE}).ok()));
    EXPECT_EQ(9, output[0]);
    EXPECT_EQ(1, output[1]);
  }
  {
    // Keys are compared before rounding; an out-of-range key is not range-checked.
    const MapEntry<float32, int8> map[] = {{2.5f, 7}, {300.0f, -3}, {-0.0f, 5}};
    const float32 input[] = {2.5f, 2.4f, 300.0f, 0.0f};
    int8 output[4] = {};
    EXPECT_TRUE((convert_slice_float_to_int<float32, int8>(input, output, {map, NoMode, NE}).ok()));
    EXPECT_EQ((std::vector<int8>{7, 2, -3, 5}), std::vector<int8>(output, output + 4));
  }
  {
    // A NaN key never matches a number; the first of equal keys wins.
    const MapEntry<float16, int16> map[] = {{float16::from_f32(NAN), 1}, {float16::from_f32(5.0f), 20},
                                            {float16::from_f32(5.0f), 30}};
    const float16 input[] = {float16::from_f32(5.0f), float16::from_f32(6.0f)};
    int16 output[2] = {};
    EXPECT_TRUE((convert_slice_float_to_int<float16, int16>(input, output, {map, NoMode, NE}).ok()));
    EXPECT_EQ(20, output[0]);
    EXPECT_EQ(6, output[1]);
  }
}

// [1, NaN, 2] writes 1 and fails, leaving the rest; a NaN in a later block of a long Clamp
// input keeps everything before it; unequal lengths convert the common prefix; empty slices
// succeed.
TEST(FloatToInt, KernelFrame) {
  // Repeated for all 24 pairs under every rounding and range mode.
  for_each_pair(FloatTypes{}, IntTypes{}, [&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    const std::string pair = std::string(type_name<S>) + " to " + std::string(type_name<T>);
    for (const RoundingMode mode : kModes) {
      for (const OptionalOutOfRangeMode range : kRanges) {
        const CastConfig<S, T> config{{}, range, mode};
        const S input[] = {from_double<S>(1.0), from_double<S>(kNaN), from_double<S>(2.0)};
        T output[3] = {T{7}, T{7}, T{7}};
        const CastResult result = convert_slice_float_to_int<S, T>(input, output, config);
        ASSERT_FALSE(result.ok()) << pair;
        EXPECT_EQ("Cannot cast NaN to integer type without scalar_map", result.error().message()) << pair;
        // Under every range mode, Clamp included, the NaN stops the slice: 1 is written, and the
        // NaN's element and the 2 after it keep their 7s.
        EXPECT_EQ((std::vector<T>{1, 7, 7}), std::vector<T>(output, output + 3)) << pair;

        std::vector<S> long_input(600, from_double<S>(3.0));
        long_input[300] = from_double<S>(kNaN);
        std::vector<T> long_output(600, T{9});
        EXPECT_FALSE((convert_slice_float_to_int<S, T>(long_input, long_output, config).ok()));
        // A failure at index 300 keeps the 300 results already written and leaves everything from
        // the NaN onward at 9.
        EXPECT_EQ(300, std::count(long_output.begin(), long_output.end(), T{3})) << pair;
        EXPECT_TRUE(std::all_of(long_output.begin() + 300, long_output.end(), [](T v) { return v == T{9}; })) << pair;

        const S five[] = {from_double<S>(1.0), from_double<S>(2.0), from_double<S>(3.0), from_double<S>(kNaN), from_double<S>(5.0)};
        T three[3] = {};
        // Only the common prefix of three is read, so the NaN at index 3 is never reached and the
        // call succeeds.
        EXPECT_TRUE((convert_slice_float_to_int<S, T>(five, three, config).ok())) << pair;
        EXPECT_EQ((std::vector<T>{1, 2, 3}), std::vector<T>(three, three + 3)) << pair;
        T six[6] = {0, 0, 0, 0, 0, 8};
        // Here the prefix of five reaches the NaN: 1, 2 and 3 are written, index 4 is not, and
        // index 5 lies past the input.
        EXPECT_FALSE((convert_slice_float_to_int<S, T>(five, std::span<T>(six), config).ok())) << pair;
        EXPECT_EQ((std::vector<T>{1, 2, 3, 0, 0, 8}), std::vector<T>(six, six + 6)) << pair;
        // An empty input or an empty output means an empty prefix: success, with six left as it
        // was.
        EXPECT_TRUE((convert_slice_float_to_int<S, T>({}, std::span<T>(six), config).ok())) << pair;
        EXPECT_TRUE((convert_slice_float_to_int<S, T>(five, std::span<T>(), config).ok())) << pair;
        EXPECT_EQ((std::vector<T>{1, 2, 3, 0, 0, 8}), std::vector<T>(six, six + 6)) << pair;
      }
    }
  });
}

}  // namespace
}  // namespace vextrel
