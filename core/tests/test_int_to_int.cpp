// Integer-to-integer kernel against an independent __int128 reference, and its whole-slice forms
// against the element loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "int_to_int.h"
#include "number_text.h"
#include "test_common.h"

namespace vextrel {
namespace {

using i128 = __int128;
using Mode = OptionalOutOfRangeMode;

using test_common::kRanges;
using test_common::range_name;
using test_common::int128_text;

// Builds the whole error text expected for a failing element; the bounds arrive as
// already-formatted text, so the tables can write them out literally.
std::string out_of_range_text(const std::string& value, const std::string& min, const std::string& max) {
  return "Value " + value + " out of range [" + min + ", " + max +
         "]. Set out_of_range='clamp' or out_of_range='wrap' to handle this.";
}

// Widens T's limits into __int128, so comparisons between signed and unsigned 64-bit ranges never
// overflow or change sign; the uint64 maximum 2^64 - 1 fits.
template <class T>
constexpr i128 lo_of() {
  return static_cast<i128>(std::numeric_limits<T>::min());
}
template <class T>
constexpr i128 hi_of() {
  return static_cast<i128>(std::numeric_limits<T>::max());
}

// The reference: plain arithmetic on __int128, written from the definitions.
template <class S, class T>
struct Reference {
  // The pair's range is the intersection of S's and T's. For int8 -> uint8, lo = max(-128, 0) = 0
  // and hi = min(127, 255) = 127, the bounds printed in that pair's message.
  static constexpr i128 lo = std::max(lo_of<S>(), lo_of<T>());
  static constexpr i128 hi = std::min(hi_of<S>(), hi_of<T>());

  // Reduces x modulo 2^w, where w is T's width in bits, and moves the upper half down for signed
  // T. For uint8 -> int8 and x = 200: r = 200, which is at least 128, so the result is -56.
  static i128 wrap(i128 x) {
    constexpr int w = static_cast<int>(sizeof(T) * 8);
    // For 64-bit targets the shift by 64 stays inside __int128.
    const i128 modulus = i128{1} << w;
    // The % operator truncates toward zero, so a negative x gives a negative r, which the next
    // line lifts into [0, modulus). For int32 -> int8 and x = -300: r = -44, then 212, which is at
    // least 128, so the result is -44.
    i128 r = x % modulus;
    if (r < 0) r += modulus;
    if (std::numeric_limits<T>::is_signed && r >= modulus / 2) r -= modulus;
    return r;
  }
  // Clamps to the intersection, not to T alone: int8 -> uint8 with x = -1 gives 0.
  static i128 clamp(i128 x) { return std::clamp(x, lo, hi); }

  // Output value, or the whole error message.
  struct Outcome {
    std::optional<i128> value;
    std::string error;
  };
  // Every mode other than Clamp and Wrap takes the checking branch. The bounds are formatted
  // through double, so a bound of 2^63 - 1 appears as 9223372036854776000 in the expected tables.
  static Outcome convert(i128 x, Mode mode) {
    switch (mode) {
      case Mode::Clamp:
        return {clamp(x), ""};
      case Mode::Wrap:
        return {wrap(x), ""};
      default:
        // This is the only outcome without a value, and callers use the empty optional to mean
        // failure.
        if (x < lo || x > hi) {
          return {std::nullopt, out_of_range_text(format_number(static_cast<double>(x)),
                                                  format_number(static_cast<double>(lo)),
                                                  format_number(static_cast<double>(hi)))};
        }
        return {x, ""};
    }
  }
};

// Calls f(type_identity<S>, type_identity<T>) for every kernel pair.
template <class F>
void for_each_kernel_pair(F&& f) {
  // Walks every ordered pair of integer types. The if constexpr keeps f from being instantiated
  // for pairs that do not satisfy IntKernelPair, so f may call the kernel without a guard.
  for_each_pair(IntTypes{}, IntTypes{}, [&](auto s, auto t) {
    if constexpr (IntKernelPair<typename decltype(s)::type, typename decltype(t)::type>) f(s, t);
  });
}

// The "S -> T" form here must match the strings in the expected set and the tables below.
std::string pair_label(std::string_view s, std::string_view t) { return std::string(s) + " -> " + std::string(t); }

// Values of S at and around both of the pair's bounds and of S's own range.
template <class S, class T>
std::vector<S> boundary_values() {
  using R = Reference<S, T>;
  // The set removes duplicates and sorts. Candidates outside S are dropped below: for int8 ->
  // uint8, R::hi + 1 = 128 does not fit in int8.
  std::set<i128> wanted = {lo_of<S>(), lo_of<S>() + 1, hi_of<S>(), hi_of<S>() - 1, 0, 1, -1, 2, -2,
                           R::lo, R::lo - 1, R::lo + 1, R::hi, R::hi + 1, R::hi - 1};
  std::vector<S> values;
  for (i128 v : wanted) {
    if (v >= lo_of<S>() && v <= hi_of<S>()) values.push_back(static_cast<S>(v));
  }
  return values;
}

// A one-entry map whose key is none of the given inputs, so the map path runs and never matches.
template <class S, class T>
std::vector<MapEntry<S, T>> map_matching_none_of(const std::vector<S>& inputs) {
  // Starts at a value unlikely to be a boundary and steps down until no input equals it. The map
  // therefore makes the kernel take its lookup path while every result must equal the no-map
  // result; the target value 7 is never written.
  S key = std::numeric_limits<S>::max() / 3;
  while (std::find(inputs.begin(), inputs.end(), key) != inputs.end()) key = static_cast<S>(key - 1);
  return {MapEntry<S, T>{key, T{7}}};
}

// The output sentinel: a byte pattern the kernel never writes to an untouched element.
constexpr unsigned char kSentinel = 0xA5;

// Fills the buffer byte by byte with the sentinel, so any element the kernel writes becomes
// visible when compared with sentinel_value. The n != 0 guard avoids calling memset on the data
// pointer of an empty vector.
template <class T>
std::vector<T> sentinel_output(std::size_t n) {
  std::vector<T> out(n);
  if (n != 0) std::memset(out.data(), kSentinel, n * sizeof(T));
  return out;
}

// A single T holding the same byte pattern as each untouched element of sentinel_output.
template <class T>
T sentinel_value() {
  T v;
  std::memset(&v, kSentinel, sizeof v);
  return v;
}

// Names every pair that for_each_kernel_pair yields and compares them with the literal set.
TEST(IntToInt, KernelPairsAreExactlyThoseThatCanLoseValues) {
  // The pairs with a kernel, by source; every other integer pair keeps all of its values.
  const std::set<std::string> expected = {
      "int8 -> uint8",    "int8 -> uint16",   "int8 -> uint32",   "int8 -> uint64",   "uint8 -> int8",
      "int16 -> int8",    "int16 -> uint8",   "int16 -> uint16",  "int16 -> uint32",  "int16 -> uint64",
      "uint16 -> int8",   "uint16 -> uint8",  "uint16 -> int16",  "int32 -> int8",    "int32 -> uint8",
      "int32 -> int16",   "int32 -> uint16",  "int32 -> uint32",  "int32 -> uint64",  "uint32 -> int8",
      "uint32 -> uint8",  "uint32 -> int16",  "uint32 -> uint16", "uint32 -> int32",  "int64 -> int8",
      "int64 -> uint8",   "int64 -> int16",   "int64 -> uint16",  "int64 -> int32",   "int64 -> uint32",
      "int64 -> uint64",  "uint64 -> int8",   "uint64 -> uint8",  "uint64 -> int16",  "uint64 -> uint16",
      "uint64 -> int32",  "uint64 -> uint32", "uint64 -> int64"};
  std::set<std::string> actual;
  for_each_kernel_pair([&](auto s, auto t) {
    actual.insert(pair_label(type_name<typename decltype(s)::type>, type_name<typename decltype(t)::type>));
  });
  EXPECT_EQ(actual, expected);
  // This check counts the literal list itself, because a duplicated string in the initializer
  // would silently collapse in the set.
  EXPECT_EQ(expected.size(), 38u);
}

// Every kernel pair, every mode, at both bounds, one step beyond them and at S's extremes:
// one element at a time, and the same values as one long slice (so the vector loops run).
TEST(IntToInt, AllPairsAllModesAtTheBounds) {
  for_each_kernel_pair([](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    using R = Reference<S, T>;
    const std::vector<S> values = boundary_values<S, T>();
    for (Mode mode : kRanges) {
      SCOPED_TRACE(pair_label(type_name<S>, type_name<T>) + ", " + range_name(mode));
      for (bool with_map : {false, true}) {
        const auto map = with_map ? map_matching_none_of<S, T>(values) : std::vector<MapEntry<S, T>>{};
        const CastConfig<S, T> config{map, mode, RoundingMode::NearestEven};
        for (S x : values) {
          SCOPED_TRACE("x = " + int128_text(x) + (with_map ? ", map matching nothing" : ""));
          // There are two output slots, but the span handed to the kernel covers only the first.
          // The second slot lies past the slice and must keep its sentinel.
          std::vector<T> out = sentinel_output<T>(2);
          const S in[1] = {x};
          const CastResult result = convert_slice_int_to_int<S, T>(in, std::span<T>(out.data(), 1), config);
          // The reference decides whether this input succeeds, so both outcomes are checked
          // against the same definition.
          const auto expected = R::convert(x, mode);
          if (expected.value) {
            ASSERT_TRUE(result.ok()) << result;
            EXPECT_EQ(int128_text(out[0]), int128_text(*expected.value));
          } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), expected.error);
            // A failing element leaves its own output slot unwritten.
            EXPECT_EQ(out[0], sentinel_value<T>());
          }
          EXPECT_EQ(out[1], sentinel_value<T>());
        }

        // The same values many times over in one slice; under no mode only the in-range ones.
        std::vector<S> long_input;
        // Twelve copies of the boundary values make the slice long enough that the kernel's bulk
        // loop handles them, not only its tail.
        for (int round = 0; round < 12; ++round) {
          for (S x : values) {
            // Under NoMode, out-of-range values are left out because the first failure would stop
            // the slice; this lets every element be checked against a value.
            if (mode != Mode::NoMode || (x >= R::lo && x <= R::hi)) long_input.push_back(x);
          }
        }
        std::vector<T> out = sentinel_output<T>(long_input.size());
        const CastResult result = convert_slice_int_to_int<S, T>(long_input, out, config);
        ASSERT_TRUE(result.ok()) << result;
        for (std::size_t i = 0; i < long_input.size(); ++i) {
          // The dereference cannot fail, because the filter above removed every input whose
          // reference outcome has no value.
          const i128 expected = *R::convert(long_input[i], mode).value;
          // Comparing T with __int128 promotes T, so the check is exact for every T, including
          // uint64.
          ASSERT_TRUE(out[i] == expected) << int128_text(out[i]) << " != " << int128_text(expected) << " at " << i;
        }
      }
    }
  });
}

// Runs one conversion named by its dtype names and returns the output as text, or the error message.
struct Case {
  std::string source;
  std::string target;
  Mode mode;
  i128 input;
  // Map entries are written as __int128 pairs and cast to S and T inside run_case.
  std::vector<std::pair<i128, i128>> map;
  std::string expected;
};

// Scans all kernel pairs for the one whose names match. If none matches, the outcome stays the
// placeholder text, so a misspelled type fails the comparison instead of passing silently.
std::string run_case(const Case& c) {
  std::string outcome = "(no such kernel pair)";
  for_each_kernel_pair([&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    if (type_name<S> != c.source || type_name<T> != c.target) return;
    std::vector<MapEntry<S, T>> map;
    for (auto [k, v] : c.map) map.push_back({static_cast<S>(k), static_cast<T>(v)});
    const S in[1] = {static_cast<S>(c.input)};
    // The zero initial value is only read on success.
    T out[1] = {};
    // The braces pass a default rounding mode, which plays no part in integer-to-integer
    // conversion.
    const CastResult result = convert_slice_int_to_int<S, T>(in, out, CastConfig<S, T>{map, c.mode, {}});
    outcome = result.ok() ? int128_text(out[0]) : result.error().message();
  });
  return outcome;
}

TEST(IntToInt, ListedExamples) {
  // 2^62 + 1 wraps to int32 as 1, because 2^62 is a multiple of 2^32. In NoMode its message shows
  // 4611686018427388000, the value as printed through double.
  const i128 two62 = i128{1} << 62;
  // Both entries share key 300. The expected "5" shows that the first entry wins.
  const std::vector<std::pair<i128, i128>> map300 = {{300, 5}, {300, 6}};
  // Example rows: int32 -> uint16 with Wrap gives 70000 - 65536 = 4464, and int32 -> int8 with
  // Wrap gives -300 + 256 = -44.
  const Case cases[] = {
      {"int8", "uint8", Mode::Clamp, -1, {}, "0"},
      {"int8", "uint8", Mode::Wrap, -1, {}, "255"},
      {"int8", "uint8", Mode::NoMode, -1, {}, out_of_range_text("-1", "0", "127")},
      {"int8", "uint8", Mode::Clamp, 127, {}, "127"},
      {"int8", "uint8", Mode::Wrap, 127, {}, "127"},
      {"int8", "uint8", Mode::NoMode, 127, {}, "127"},
      {"int8", "uint8", Mode::Clamp, 0, {}, "0"},
      {"int8", "uint8", Mode::Wrap, 0, {}, "0"},
      {"int8", "uint8", Mode::NoMode, 0, {}, "0"},
      {"uint8", "int8", Mode::Clamp, 200, {}, "127"},
      {"uint8", "int8", Mode::Wrap, 200, {}, "-56"},
      {"uint8", "int8", Mode::NoMode, 200, {}, out_of_range_text("200", "0", "127")},
      {"int32", "uint16", Mode::Clamp, 70000, {}, "65535"},
      {"int32", "uint16", Mode::Wrap, 70000, {}, "4464"},
      {"int32", "uint16", Mode::Clamp, -1, {}, "0"},
      {"int32", "uint16", Mode::Wrap, -1, {}, "65535"},
      {"int32", "int8", Mode::Clamp, -300, {}, "-128"},
      {"int32", "int8", Mode::Wrap, -300, {}, "-44"},
      {"int32", "int8", Mode::NoMode, 300, {}, out_of_range_text("300", "-128", "127")},
      {"int16", "uint32", Mode::Clamp, -2, {}, "0"},
      {"int16", "uint32", Mode::Wrap, -2, {}, "4294967294"},
      {"int64", "uint64", Mode::Clamp, -1, {}, "0"},
      {"int64", "uint64", Mode::Wrap, -1, {}, "18446744073709551615"},
      {"int64", "uint64", Mode::NoMode, -1, {}, out_of_range_text("-1", "0", "9223372036854776000")},
      {"uint64", "int64", Mode::Clamp, hi_of<uint64>(), {}, "9223372036854775807"},
      {"uint64", "int64", Mode::Wrap, hi_of<uint64>(), {}, "-1"},
      {"uint64", "int64", Mode::NoMode, hi_of<uint64>(), {},
       out_of_range_text("18446744073709552000", "0", "9223372036854776000")},
      {"uint64", "int64", Mode::NoMode, hi_of<int64>(), {}, "9223372036854775807"},
      {"int64", "int32", Mode::Wrap, two62 + 1, {}, "1"},
      {"int64", "int32", Mode::NoMode, two62 + 1, {},
       out_of_range_text("4611686018427388000", "-2147483648", "2147483647")},
      // A map entry applies before the mode, in every mode; the first of equal keys wins.
      {"int32", "int8", Mode::Clamp, 300, map300, "5"},
      {"int32", "int8", Mode::Wrap, 300, map300, "5"},
      {"int32", "int8", Mode::NoMode, 300, map300, "5"},
      {"int32", "int8", Mode::NoMode, -300, map300, out_of_range_text("-300", "-128", "127")},
      {"int32", "int8", Mode::Clamp, -300, map300, "-128"},
      // A mapped target is written unchanged, even where the mode would give another value.
      {"uint8", "int8", Mode::Clamp, 5, {{5, -100}}, "-100"},
  };
  // Each row is traced with its pair, mode and input, so a failing row can be identified.
  for (const Case& c : cases) {
    SCOPED_TRACE(pair_label(c.source, c.target) + ", " + range_name(c.mode) + ", x = " + int128_text(c.input));
    EXPECT_EQ(run_case(c), c.expected);
  }
}

// The bounds every pair reports, as printed in its message.
TEST(IntToInt, ReportedBoundsOfEveryPair) {
  struct Row {
    std::string source, target, min, max;
  };
  // Each row is the intersection of S's and T's ranges. The 64-bit maximum is printed as
  // 9223372036854776000 through double.
  const Row rows[] = {
      {"int8", "uint8", "0", "127"},
      {"int8", "uint16", "0", "127"},
      {"int8", "uint32", "0", "127"},
      {"int8", "uint64", "0", "127"},
      {"uint8", "int8", "0", "127"},
      {"int16", "int8", "-128", "127"},
      {"int16", "uint8", "0", "255"},
      {"int16", "uint16", "0", "32767"},
      {"int16", "uint32", "0", "32767"},
      {"int16", "uint64", "0", "32767"},
      {"uint16", "int8", "0", "127"},
      {"uint16", "uint8", "0", "255"},
      {"uint16", "int16", "0", "32767"},
      {"int32", "int8", "-128", "127"},
      {"int32", "uint8", "0", "255"},
      {"int32", "int16", "-32768", "32767"},
      {"int32", "uint16", "0", "65535"},
      {"int32", "uint32", "0", "2147483647"},
      {"int32", "uint64", "0", "2147483647"},
      {"uint32", "int8", "0", "127"},
      {"uint32", "uint8", "0", "255"},
      {"uint32", "int16", "0", "32767"},
      {"uint32", "uint16", "0", "65535"},
      {"uint32", "int32", "0", "2147483647"},
      {"int64", "int8", "-128", "127"},
      {"int64", "uint8", "0", "255"},
      {"int64", "int16", "-32768", "32767"},
      {"int64", "uint16", "0", "65535"},
      {"int64", "int32", "-2147483648", "2147483647"},
      {"int64", "uint32", "0", "4294967295"},
      {"int64", "uint64", "0", "9223372036854776000"},
      {"uint64", "int8", "0", "127"},
      {"uint64", "uint8", "0", "255"},
      {"uint64", "int16", "0", "32767"},
      {"uint64", "uint16", "0", "65535"},
      {"uint64", "int32", "0", "2147483647"},
      {"uint64", "uint32", "0", "4294967295"},
      {"uint64", "int64", "0", "9223372036854776000"},
  };
  // Counts the rows that found a kernel pair. The final check then proves that all 38 rows
  // matched, so none was skipped by a misspelled name.
  std::set<std::string> seen;
  for (const Row& row : rows) {
    for_each_kernel_pair([&](auto s, auto t) {
      using S = typename decltype(s)::type;
      using T = typename decltype(t)::type;
      if (type_name<S> != row.source || type_name<T> != row.target) return;
      seen.insert(pair_label(row.source, row.target));
      SCOPED_TRACE(pair_label(row.source, row.target));
      // The kernel's own bounds, min_f64 and max_f64 of PairBounds, must format to the same text
      // as the table.
      EXPECT_EQ(format_number(PairBounds<S, T>::min_f64), row.min);
      EXPECT_EQ(format_number(PairBounds<S, T>::max_f64), row.max);
      // An extreme of S outside T fails with these bounds in its message.
      const S extreme = std::cmp_greater(std::numeric_limits<S>::max(), std::numeric_limits<T>::max())
                            ? std::numeric_limits<S>::max()
                            : std::numeric_limits<S>::lowest();
      // With the choice above, uint8 -> int8 tests 255, which is above 127, and int8 -> uint64
      // tests -128, since 127 does not exceed uint64's maximum. std::cmp_greater compares the two
      // maxima without sign conversion.
      const S in[1] = {extreme};
      T out[1] = {};
      // A default-constructed config must reject out-of-range values, since the next line requires
      // an error.
      const CastResult result = convert_slice_int_to_int<S, T>(in, out, CastConfig<S, T>{});
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(),
                out_of_range_text(format_number(static_cast<double>(extreme)), row.min, row.max));
    });
  }
  EXPECT_EQ(seen.size(), 38u);
}

// The frame: n = min of the two lengths, stop at the first failure, later outputs untouched.
TEST(IntToInt, Frame) {
  struct FrameCase {
    std::string label;
    std::vector<int32> input;
    std::size_t out_len;
    Mode mode;
    std::vector<std::optional<int8>> expected;  // nullopt: untouched
    std::string error;                          // empty: success
  };
  const std::string error300 = out_of_range_text("300", "-128", "127");
  // Only min(input, output) elements are converted. That is why "5 inputs into 3 outputs" succeeds
  // in NoMode despite 400 and 500, and why "empty output" never sees 300. With Wrap, 300 becomes
  // 300 - 256 = 44.
  const FrameCase cases[] = {
      {"5 inputs into 3 outputs", {1, 2, 3, 400, 500}, 3, Mode::NoMode, {1, 2, 3}, ""},
      {"5 inputs into 3 outputs, clamp", {1, 2, 999, 400, 500}, 3, Mode::Clamp, {1, 2, 127}, ""},
      {"5 inputs into 3 outputs, wrap", {1, 2, 300, 400, 500}, 3, Mode::Wrap, {1, 2, 44}, ""},
      {"3 inputs into 5 outputs", {1, -2, 3}, 5, Mode::NoMode, {1, -2, 3, std::nullopt, std::nullopt}, ""},
      {"3 inputs into 5 outputs, clamp", {1, 999, 3}, 5, Mode::Clamp, {1, 127, 3, std::nullopt, std::nullopt}, ""},
      {"3 inputs into 5 outputs, wrap", {1, 300, 3}, 5, Mode::Wrap, {1, 44, 3, std::nullopt, std::nullopt}, ""},
      {"element 2 of 4 fails", {1, 2, 300, 3}, 4, Mode::NoMode, {1, 2, std::nullopt, std::nullopt}, error300},
      {"1, 300, 2", {1, 300, 2}, 3, Mode::NoMode, {1, std::nullopt, std::nullopt}, error300},
      {"the first failure is reported", {300, -400}, 2, Mode::NoMode, {std::nullopt, std::nullopt}, error300},
      {"empty input", {}, 2, Mode::NoMode, {std::nullopt, std::nullopt}, ""},
      {"empty output", {300}, 0, Mode::NoMode, {}, ""},
  };
  for (const FrameCase& c : cases) {
    for (bool with_map : {false, true}) {
      SCOPED_TRACE(c.label + (with_map ? ", map matching nothing" : ""));
      const std::vector<MapEntry<int32, int8>> map =
          with_map ? std::vector<MapEntry<int32, int8>>{{12345, 9}} : std::vector<MapEntry<int32, int8>>{};
      std::vector<int8> out = sentinel_output<int8>(c.out_len);
      const CastResult result = convert_slice_int_to_int<int32, int8>(c.input, out, {map, c.mode, {}});
      EXPECT_EQ(result.ok() ? std::string() : result.error().message(), c.error);
      ASSERT_EQ(out.size(), c.expected.size());
      for (std::size_t i = 0; i < out.size(); ++i) {
        // A nullopt entry means the slot must still hold the sentinel.
        EXPECT_EQ(out[i], c.expected[i].value_or(sentinel_value<int8>())) << "output " << i;
      }
    }
  }
}

// Inputs for the differential test: mostly in-range values of every kind, with a few values from
// anywhere in S (most of them out of range) dropped in at random places, or none at all.
template <class S, class T>
std::vector<S> random_input(std::mt19937_64& rng, std::size_t n, int outliers) {
  using R = Reference<S, T>;
  std::vector<S> in(n);
  for (S& x : in) {
    // The low two bits choose the kind of value, and bits from 8 upward choose the value itself,
    // so the two choices are not tied.
    const std::uint64_t bits = rng();
    switch (bits % 4) {
      case 0:  // near the lower bound
        // This gives lo, lo + 1 or lo + 2, and case 1 mirrors it at hi. Every kernel pair's range
        // spans at least 127 values, so these stay inside it.
        x = static_cast<S>(R::lo + static_cast<i128>((bits >> 8) % 3));
        break;
      case 1:  // near the upper bound
        x = static_cast<S>(R::hi - static_cast<i128>((bits >> 8) % 3));
        break;
      default:  // anywhere in range
        // Draws from [lo, hi); hi itself comes from case 1.
        x = static_cast<S>(R::lo + static_cast<i128>((bits >> 8) % static_cast<std::uint64_t>(R::hi - R::lo)));
        break;
    }
  }
  // Outliers are the first sizeof(S) bytes of a random 64-bit value, written over random
  // positions, which may repeat. The n != 0 guard avoids taking a value modulo zero.
  for (int k = 0; k < outliers && n != 0; ++k) {
    const std::uint64_t bits = rng();
    S x;
    std::memcpy(&x, &bits, sizeof x);
    in[rng() % n] = x;
  }
  return in;
}

// The empty-map whole-slice forms against the element loop (the same call with a map that
// matches nothing), and both against the reference, byte for byte, untouched outputs included.
TEST(IntToInt, WholeSliceFormsEqualElementLoop) {
  // A fixed seed makes any failing length and position reproducible.
  std::mt19937_64 rng(20261212);
  // The lengths run from 0 and sit one below, at and one above each power of two from 8 to 512, so
  // every kind of partial tail is exercised.
  const std::size_t lengths[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 511, 512, 513, 777};
  for_each_kernel_pair([&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    using R = Reference<S, T>;
    for (Mode mode : kRanges) {
      SCOPED_TRACE(pair_label(type_name<S>, type_name<T>) + ", " + range_name(mode));
      for (std::size_t n : lengths) {
        for (int outliers : {0, 1, 3}) {
          const std::vector<S> in = random_input<S, T>(rng, n, outliers);
          const std::size_t slack = 5;  // outputs past the input, never written
          std::vector<T> fast = sentinel_output<T>(n + slack);
          std::vector<T> slow = sentinel_output<T>(n + slack);
          // A map built from this very input can match nothing, so the second call takes the
          // element loop while its results must equal those of the empty-map form.
          const auto map = map_matching_none_of<S, T>(in);
          const CastResult fast_result = convert_slice_int_to_int<S, T>(in, fast, {{}, mode, {}});
          const CastResult slow_result = convert_slice_int_to_int<S, T>(in, slow, {map, mode, {}});
          // The results must be equal, including the error message when an outlier fails.
          ASSERT_EQ(fast_result, slow_result) << "n = " << n;
          // The comparison covers the slack as well, so both forms must leave the same elements
          // untouched.
          ASSERT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(T)), 0) << "n = " << n;

          // And the reference: outputs up to the first failure, then untouched.
          std::size_t i = 0;
          std::string error;
          // Walks the reference up to its first failing element, checking each written output
          // along the way.
          for (; i < n; ++i) {
            const auto expected = R::convert(in[i], mode);
            if (!expected.value) {
              error = expected.error;
              break;
            }
            ASSERT_TRUE(fast[i] == *expected.value)
                << int128_text(fast[i]) << " != " << int128_text(*expected.value) << ", n = " << n << ", at " << i;
          }
          EXPECT_EQ(fast_result.ok() ? std::string() : fast_result.error().message(), error) << "n = " << n;
          // From the failing index onward, including the slack past the input, every slot must
          // still hold the sentinel.
          for (; i < fast.size(); ++i) ASSERT_EQ(fast[i], sentinel_value<T>()) << "n = " << n << ", at " << i;
        }
      }
    }
  });
}

}  // namespace
}  // namespace vextrel
