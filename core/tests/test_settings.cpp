// Mode parsers, CastError messages, the number text, the scalar-map lookup and pair bounds.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bounds.h"
#include "number_text.h"
#include "scalar_map.h"
#include "settings.h"

namespace vextrel {
namespace {

using namespace std::string_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The three mode types each fit in one byte, and to_optional packs an absent mode as 2, one past
// Clamp (0) and Wrap (1), so the optional mode also fits in one byte.
TEST(Modes, OneByteEachAndNoModeIsTwo) {
  static_assert(sizeof(RoundingMode) == 1);
  static_assert(sizeof(OutOfRangeMode) == 1);
  static_assert(sizeof(OptionalOutOfRangeMode) == 1);
  EXPECT_EQ(static_cast<int>(to_optional(std::nullopt)), 2);
  EXPECT_EQ(static_cast<int>(to_optional(OutOfRangeMode::Clamp)), 0);
  EXPECT_EQ(static_cast<int>(to_optional(OutOfRangeMode::Wrap)), 1);
}

// The five rounding texts parse to 0 through 4 in this order, and text() gives back the exact
// input, so parsing and printing round-trip.
TEST(Modes, RoundingTextsParse) {
  const std::pair<std::string, int> cases[] = {
      {"nearest-even", 0}, {"towards-zero", 1}, {"towards-positive", 2}, {"towards-negative", 3}, {"nearest-away", 4}};
  for (const auto& [text, value] : cases) {
    const auto parsed = RoundingMode::from_str(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(static_cast<int>(parsed.value().value), value) << text;
    EXPECT_EQ(parsed.value().text(), text);
  }
}

// Same round-trip check as the rounding texts, for clamp (0) and wrap (1).
TEST(Modes, OutOfRangeTextsParse) {
  const std::pair<std::string, int> cases[] = {{"clamp", 0}, {"wrap", 1}};
  for (const auto& [text, value] : cases) {
    const auto parsed = OutOfRangeMode::from_str(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(static_cast<int>(parsed.value().value), value) << text;
    EXPECT_EQ(parsed.value().text(), text);
  }
}

// Anything but the exact text fails, and the message carries the input unchanged.
TEST(Modes, RejectedRoundingTexts) {
  // The list covers case variants, underscores, prefixes, surrounding whitespace, the empty text,
  // the other parser's names, non-ASCII bytes and an embedded NUL. The s suffix keeps the \0 in
  // the string; without it the constructor would stop at the NUL and the text would equal a valid
  // mode.
  const std::string rejected[] = {
      "Nearest-Even", "NEAREST-EVEN", "nearest_even", "towards_zero", "nearest", "even", "towards-",
      "towards", " nearest-even", "nearest-even ", "\tnearest-away", "nearest-even\n", "",
      "nearest-away-", "clamp", "none", "None", "nearest-even\0"s, "ne\xc3\xa4rest-even"};
  for (const std::string& text : rejected) {
    const auto parsed = RoundingMode::from_str(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message, "Unknown rounding mode: " + text);
  }
  // Reads error() directly, without the ok() guard: the empty input yields the message prefix with
  // nothing after it.
  EXPECT_EQ(RoundingMode::from_str("").error().message, "Unknown rounding mode: ");
}

TEST(Modes, RejectedOutOfRangeTexts) {
  // Uses the same cases as the rounding parser (case, prefixes, whitespace, embedded NUL, the
  // other parser's name) against the out_of_range prefix.
  const std::string rejected[] = {"Clamp", "CLAMP", "Wrap", "clam", "wra", "clamp ", " wrap", "",
                                  "none", "None", "saturate", "clamp\0"s, "nearest-even", "wrap\n"};
  for (const std::string& text : rejected) {
    const auto parsed = OutOfRangeMode::from_str(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().message, "Unknown out_of_range mode: " + text);
  }
  EXPECT_EQ(OutOfRangeMode::from_str("").error().message, "Unknown out_of_range mode: ");
}

// out_of_range prints the value and both bounds through the number text, never in exponent form:
// 0x1p64 becomes 18446744073709552000. non_finite drops a NaN's sign but keeps an infinity's.
TEST(CastErrorText, Messages) {
  // The shared tail closes the bracket of the range and names both modes that avoid the error.
  const std::string tail = "]. Set out_of_range='clamp' or out_of_range='wrap' to handle this.";
  const std::pair<CastError, std::string> cases[] = {
      {CastError::out_of_range(-5.0, 0.0, 127.0), "Value -5 out of range [0, 127" + tail},
      {CastError::out_of_range(0x1p64, 0.0, 0x1p63),
       "Value 18446744073709552000 out of range [0, 9223372036854776000" + tail},
      {CastError::out_of_range(300.0, -128.0, 127.0), "Value 300 out of range [-128, 127" + tail},
      {CastError::out_of_range(1e6, -kInf, kInf), "Value 1000000 out of range [-inf, inf" + tail},
      {CastError::out_of_range(-2147483904.0, -2147483648.0, 2147483648.0),
       "Value -2147483904 out of range [-2147483648, 2147483648" + tail},
      {CastError::out_of_range(0.5, 1.0, 2.0), "Value 0.5 out of range [1, 2" + tail},
      {CastError::non_finite(kNaN), "Cannot cast NaN to integer type without scalar_map"},
      {CastError::non_finite(-kNaN), "Cannot cast NaN to integer type without scalar_map"},
      {CastError::non_finite(kInf), "Cannot cast inf to integer type without scalar_map"},
      {CastError::non_finite(-kInf), "Cannot cast -inf to integer type without scalar_map"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

// 9007199254740993.0 is not representable: the literal rounds to 2^53, hence ...992. denorm_min
// prints its one shortest digit after 323 zeros, with no exponent.
TEST(NumberText, Table) {
  const std::pair<double, std::string> cases[] = {
      // The documented table.
      {300.0, "300"},
      {-128.0, "-128"},
      {0.1, "0.1"},
      {65520.5, "65520.5"},
      {1e-7, "0.0000001"},
      {2147483648.0, "2147483648"},
      {0x1p63, "9223372036854776000"},
      {static_cast<double>(std::numeric_limits<int64>::max()), "9223372036854776000"},
      {0x1p64, "18446744073709552000"},
      {static_cast<double>(std::numeric_limits<uint64>::max()), "18446744073709552000"},
      {3.4028234663852886e38, "340282346638528860000000000000000000000"},
      // Special values and the layout's corners.
      {0.0, "0"},
      {-0.0, "-0"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {1.0, "1"},
      {-1.0, "-1"},
      {0.5, "0.5"},
      {-0.25, "-0.25"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "10000000000000000"},
      {1e21, "1000000000000000000000"},
      {1.5e-10, "0.00000000015"},
      {4611686018427387904.0, "4611686018427388000"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::min(), "0." + std::string(307, '0') + "22250738585072014"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_number(value), text) << std::hexfloat << value;
  }
  // append_number adds to the existing text rather than replacing it.
  std::string appended = "x=";
  append_number(appended, -128.0);
  EXPECT_EQ(appended, "x=-128");
}

// The significant digits of a plain decimal text: no sign, point, or leading and trailing zeros.
std::string significant_digits(const std::string& text) {
  // Keeps only the digit characters, then strips leading and trailing zeros: "-0.0250" gives
  // "00250", then "250", then "25". An all-zero text becomes empty, which is why callers skip
  // zero.
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

// Random finite doubles: every exponent, integers, and short decimals.
std::vector<double> random_doubles() {
  // A fixed seed makes every run test the same values.
  std::mt19937_64 rng(1101);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    // Random bits as a double reach every exponent, subnormals included; infinities and NaNs are
    // dropped.
    const double v = std::bit_cast<double>(rng());
    if (std::isfinite(v)) values.push_back(v);
  }
  // Random int64 values, most too wide for 53 bits, so the conversion rounds them.
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<double>(static_cast<std::int64_t>(rng())));
  // Decimals in [0, 100) with at most three fraction digits, which mostly have no exact binary
  // form.
  for (int i = 0; i < 5000; ++i) values.push_back(static_cast<double>(rng() % 100000) / 1000.0);
  // rng() >> 11 leaves 53 bits, so the significand is exact; ldexp scales it by 2^-100 up to 2^99.
  for (int i = 0; i < 5000; ++i) values.push_back(std::ldexp(static_cast<double>(rng() >> 11), int(rng() % 200) - 100));
  return values;
}

// -?(0|[1-9][0-9]*)(\.[0-9]*[1-9])? : an optional minus, an integer part without leading
// zeros, and an optional fraction that does not end in zero.
bool is_plain_decimal(const std::string& text) {
  // A leading minus is skipped, so int_start marks the first digit.
  std::size_t i = text.starts_with('-') ? 1 : 0;
  const std::size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t int_len = i - int_start;
  // An empty integer part, or a multi-digit one starting with 0 (such as "01"), fails.
  if (int_len == 0 || (int_len > 1 && text[int_start] == '0')) return false;
  if (i == text.size()) return true;
  if (text[i] != '.') return false;
  const std::size_t frac_start = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // The fraction needs at least one digit, so "1." fails. Its last digit must not be 0, so "0.50"
  // fails.
  return i == text.size() && i > frac_start && text.back() != '0';
}

// Every finite double prints as plain decimal, reads back exactly, and uses the fewest digits,
// the nearest such digits to its exact value.
TEST(NumberText, RoundTripShortestNearest) {
  for (double x : random_doubles()) {
    const std::string text = format_number(x);
    ASSERT_TRUE(is_plain_decimal(text)) << text;
    // Comparing bit patterns also tells -0.0 from 0.0, so "-0" must read back as -0.0.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)), std::bit_cast<std::uint64_t>(x))
        << text;
    // Integral values print with no point, e.g. 1e16 as 10000000000000000.
    if (x == std::trunc(x)) {
      ASSERT_EQ(text.find('.'), std::string::npos) << text;
    }
    // Zero is skipped: its significant digits would be empty, and to_chars prints it as 0e+00.
    if (x == 0.0) continue;

    // As few digits as the shortest form of std::to_chars.
    char buf[64];
    // Scientific format without a precision gives the shortest text that reads back exactly.
    // Cutting at 'e' leaves just the mantissa digits to count.
    const auto shortest = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string shortest_text(buf, shortest.ptr);
    shortest_text.erase(shortest_text.find('e'));
    const std::string digits = significant_digits(text);
    ASSERT_EQ(digits.size(), significant_digits(shortest_text).size()) << text << " vs " << shortest_text;

    // And the digits are x correctly rounded to that many digits (printf rounds exactly).
    std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(digits.size()) - 1, x);
    std::string rounded(buf);
    rounded.erase(rounded.find('e'));
    ASSERT_EQ(digits, significant_digits(rounded)) << text;
  }
}

template <class S>
using Entries = std::vector<MapEntry<S, int>>;

// Turns the returned pointer into the target's value; a null pointer means no entry matched.
template <class S>
std::optional<int> lookup(const Entries<S>& entries, S x) {
  const int* target = lookup_scalar_map<S, int>(entries, x);
  return target ? std::optional<int>(*target) : std::nullopt;
}

TEST(ScalarMapLookup, FloatKeys) {
  const double payload_nan = std::bit_cast<double>(0x7FF0000000000123ull);  // signalling, with a payload
  const double negative_nan = -kNaN;
  struct Case {
    std::string label;
    Entries<double> entries;
    double x;
    std::optional<int> expected;
  };
  // Each case lists its entries in order, then the element and the target expected, or nullopt for
  // no match.
  const Case cases[] = {
      {"NaN takes the first NaN key", {{kNaN, 1}, {kNaN, 2}}, kNaN, 1},
      {"NaN sign and payload do not matter", {{negative_nan, 1}, {kNaN, 2}}, payload_nan, 1},
      {"NaN skips number keys", {{5.0, 1}, {0.0, 2}, {kNaN, 3}}, kNaN, 3},
      {"NaN without a NaN key", {{5.0, 1}}, kNaN, std::nullopt},
      {"-0.0 key matches 0.0", {{-0.0, 7}}, 0.0, 7},
      {"0.0 key matches -0.0", {{0.0, 7}}, -0.0, 7},
      {"first of equal keys", {{1.0, 10}, {1.0, 20}}, 1.0, 10},
      {"a NaN key never matches a number", {{kNaN, 1}}, 5.0, std::nullopt},
      {"a number after a NaN key", {{kNaN, 1}, {5.0, 2}}, 5.0, 2},
      {"infinities by sign", {{-kInf, 1}, {kInf, 2}}, kInf, 2},
      {"no near miss", {{1.0, 1}}, 1.0 + 0x1p-20, std::nullopt},
      {"empty map", {}, 1.0, std::nullopt},
  };
  // Each case runs again with float keys. The narrowing keeps NaNs as NaNs, the sign of zero and
  // the infinities. 1.0 + 2^-20 fits float's 24-bit significand, so the near miss stays distinct.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lookup(c.entries, c.x), c.expected);
    // float32 follows the same rule.
    Entries<float> narrow;
    for (const auto& e : c.entries) narrow.push_back({static_cast<float>(e.source), e.target});
    EXPECT_EQ(lookup(narrow, static_cast<float>(c.x)), c.expected);
  }
}

TEST(ScalarMapLookup, Float16Keys) {
  // h builds a float16 from its bit pattern, so exact encodings (NaN payloads, both zeros) can be
  // written.
  const auto h = [](std::uint16_t bits) { return float16::from_bits(bits); };
  struct Case {
    std::string label;
    Entries<float16> entries;
    float16 x;
    std::optional<int> expected;
  };
  // The first case shows that a NaN element passes over the number key 0x3C00 and takes the first
  // NaN key. That key has another sign and payload than the element.
  const Case cases[] = {
      {"NaN takes the first NaN key", {{h(0x3C00), 9}, {h(0xFE01), 1}, {h(0x7E00), 2}}, h(0x7C01), 1},
      {"NaN without a NaN key", {{h(0x3C00), 9}}, h(0x7E00), std::nullopt},
      {"-0 key matches +0", {{h(0x8000), 7}}, h(0x0000), 7},
      {"+0 key matches -0", {{h(0x0000), 7}}, h(0x8000), 7},
      {"first of equal keys", {{h(0x3C00), 10}, {h(0x3C00), 20}}, h(0x3C00), 10},
      {"a NaN key never matches a number", {{h(0x7E00), 1}}, h(0x4500), std::nullopt},
      {"other values by encoding", {{h(0x0001), 1}, {h(0x8001), 2}}, h(0x8001), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lookup(c.entries, c.x), c.expected);
  }
}

TEST(ScalarMapLookup, IntegerKeys) {
  // Key 1 appears twice, and the first entry (10) wins. -1 is found between the two.
  const Entries<int8> entries = {{1, 10}, {-1, 30}, {1, 20}};
  EXPECT_EQ(lookup<int8>(entries, 1), 10);
  EXPECT_EQ(lookup<int8>(entries, -1), 30);
  EXPECT_EQ(lookup<int8>(entries, 2), std::nullopt);
  // Both uint64 max and max - 1 would round to 2^64 as doubles. The miss on max - 1 shows keys are
  // compared at full width.
  const Entries<uint64> wide = {{std::numeric_limits<uint64>::max(), 5}};
  EXPECT_EQ(lookup<uint64>(wide, std::numeric_limits<uint64>::max()), 5);
  EXPECT_EQ(lookup<uint64>(wide, std::numeric_limits<uint64>::max() - 1), std::nullopt);
}

// The bounds of a pair as OutOfRange reports them: T's extremes in S, then in float64.
TEST(PairBoundsRule, Table) {
  struct Row {
    std::string source, target, min, max;
  };
  const std::string float_max = "340282346638528860000000000000000000000";
  // Worked rows: 2147483647 is not a float32 and rounds to 2^31, hence 2147483648. Likewise 32767
  // rounds to 32768 as a float16, and 65535 passes float16's largest finite value, 65504, so it
  // becomes inf.
  const Row rows[] = {
      {"int8", "uint8", "0", "127"},
      {"int16", "uint32", "0", "32767"},
      {"int64", "int8", "-128", "127"},
      {"int64", "uint64", "0", "9223372036854776000"},
      {"uint64", "int64", "0", "9223372036854776000"},
      {"uint64", "uint32", "0", "4294967295"},
      {"float32", "int32", "-2147483648", "2147483648"},
      {"float32", "uint32", "0", "4294967296"},
      {"float32", "int64", "-9223372036854776000", "9223372036854776000"},
      {"float32", "uint64", "0", "18446744073709552000"},
      {"float64", "int32", "-2147483648", "2147483647"},
      {"float64", "int64", "-9223372036854776000", "9223372036854776000"},
      {"float64", "uint64", "0", "18446744073709552000"},
      {"float16", "int8", "-128", "127"},
      {"float16", "uint8", "0", "255"},
      {"float16", "int16", "-32768", "32768"},
      {"float16", "uint16", "0", "inf"},
      {"float16", "int32", "-inf", "inf"},
      {"float16", "uint64", "0", "inf"},
      {"float64", "float32", "-" + float_max, float_max},
      {"float64", "float16", "-65504", "65504"},
      {"float32", "float16", "-65504", "65504"},
  };
  for (const Row& row : rows) {
    bool found = false;
    for_each_pair(AllTypes{}, AllTypes{}, [&](auto s, auto t) {
      using S = typename decltype(s)::type;
      using T = typename decltype(t)::type;
      // Bounds belong to the pairs whose conversion can leave the target's range.
      if constexpr (is_float_type<S> || is_int_type<T>) {
        // Returning from the lambda only skips this pair; the walk goes on.
        if (type_name<S> != row.source || type_name<T> != row.target) return;
        found = true;
        EXPECT_EQ(format_number(PairBounds<S, T>::min_f64), row.min) << row.source << " -> " << row.target;
        EXPECT_EQ(format_number(PairBounds<S, T>::max_f64), row.max) << row.source << " -> " << row.target;
      }
    });
    EXPECT_TRUE(found) << row.source << " -> " << row.target;
  }
  // The bounds are values of S: a float16 bound is a float16.
  EXPECT_EQ((PairBounds<float16, int16>::max.to_bits()), 0x7800u);
  // The uint16 bound is float16 infinity, the inf of the table row.
  EXPECT_EQ((PairBounds<float16, uint16>::max.to_bits()), 0x7C00u);
  // The float32 bound is 2^31 as a float, the 2147483648 of its table row.
  EXPECT_EQ((PairBounds<float32, int32>::max), 0x1p31f);
}

}  // namespace
}  // namespace vextrel
