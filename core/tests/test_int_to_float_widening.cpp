// Integer-to-float widening with an empty map: every form (portable loop, AVX2, AVX-512, the one
// selected) against hand-checked 64-bit rounding cases and against the scalar conversion on
// every 8- and 16-bit value and on random bit patterns; only the common prefix is written.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "int_to_float_widening.h"
#include "simd/tofloat_fast_paths.h"
#include "widening.h"

namespace vextrel {
namespace {

// Outputs start as this pattern (a NaN), so an output no form may write is seen untouched.
template <FloatElement T>
T untouched() {
  if constexpr (std::is_same_v<T, float32>) {
    return std::bit_cast<float32>(0x7FA5A5A5u);
  } else {
    return std::bit_cast<float64>(0x7FF5A5A5A5A5A5A5ull);
  }
}

template <FloatElement T>
auto bits_of(T value) {
  if constexpr (std::is_same_v<T, float32>) {
    return std::bit_cast<std::uint32_t>(value);
  } else {
    return std::bit_cast<std::uint64_t>(value);
  }
}

// A way to widen the common prefix of two slices.
template <IntElement S, FloatElement T>
struct Form {
  std::string name;
  std::function<void(std::span<const S>, std::span<T>)> run;
};

// The forms this build and CPU have: the portable loop alone, each accelerated set's block form
// followed by the portable loop for the tail, and what widen_int_to_float selects.
template <IntElement S, FloatElement T>
std::vector<Form<S, T>> forms() {
  std::vector<Form<S, T>> out;
  out.push_back({"portable", [](std::span<const S> in, std::span<T> o) {
                   widen_int_to_float_portable<S, T>(in.data(), o.data(), 0, std::min(in.size(), o.size()));
                 }});
  const std::pair<const char*, const simd::ToFloatForms*> sets[] = {{"avx2", simd::tofloat_forms_avx2()},
                                                                    {"avx512", simd::tofloat_forms_avx512()}};
  for (const auto& [name, set] : sets) {
    if (set == nullptr) continue;  // not in this build or on this CPU
    const simd::WidenPrefix<S, T> block_form = simd::widen_prefix_form<S, T>(*set);
    out.push_back({name, [block_form](std::span<const S> in, std::span<T> o) {
                     const std::size_t n = std::min(in.size(), o.size());
                     widen_int_to_float_portable<S, T>(in.data(), o.data(), block_form(in.data(), o.data(), n), n);
                   }});
  }
  out.push_back({"selected", [](std::span<const S> in, std::span<T> o) { widen_int_to_float<S, T>(in, o); }});
  out.push_back({"widen_slice", [](std::span<const S> in, std::span<T> o) { widen_slice<S, T>(in, o); }});
  return out;
}

// Runs every form on `input` and checks each output bit for bit against `expected`.
template <IntElement S, FloatElement T>
void expect_every_form_gives(const std::vector<S>& input, const std::vector<T>& expected) {
  for (const Form<S, T>& form : forms<S, T>()) {
    std::vector<T> output(input.size(), untouched<T>());
    form.run(input, output);
    for (std::size_t i = 0; i < input.size(); ++i) {
      ASSERT_EQ(bits_of(output[i]), bits_of(expected[i]))
          << form.name << ", " << type_name<S> << " to " << type_name<T> << ": element " << i << " of "
          << input.size() << " holds " << +input[i] << ", got " << output[i] << ", expected " << expected[i];
    }
  }
}

// The table's values repeated to fill whole vector blocks and a tail, each value landing in
// several lanes.
template <class Case>
std::vector<Case> spread(const std::vector<Case>& table) {
  std::vector<Case> out;
  while (out.size() < 3 * 16 + 7) out.insert(out.end(), table.begin(), table.end());
  return out;
}

template <IntElement S>
void expect_table(const std::vector<std::pair<S, float64>>& table) {
  std::vector<S> input;
  std::vector<float64> expected;
  for (const auto& [x, e] : spread(table)) {
    input.push_back(x);
    expected.push_back(e);
  }
  expect_every_form_gives<S, float64>(input, expected);
}

// Round bit, sticky bits, ties either way, carries into the next power of two, and halves
// that are all ones or all zeros (the forms split each element into 32-bit halves).
TEST(IntToFloatWidening, Uint64RoundsOnceToNearestEven) {
  expect_table<uint64>({
      {0x0ull, 0.0},
      {0x1ull, 1.0},
      {0xFFFFFFFFull, 0x1.fffffffep31},
      {0x100000000ull, 0x1p32},
      {0x100000001ull, 0x1.00000001p32},
      {0x1FFFFFFFFull, 0x1.ffffffffp32},
      {0x20000000000000ull, 0x1p53},                      // 2^53
      {0x20000000000001ull, 0x1p53},                      // 2^53 + 1: a tie, to even
      {0x20000000000002ull, 0x1.0000000000001p53},        // exact
      {0x20000000000003ull, 0x1.0000000000002p53},        // a tie, to even (up)
      {0x1000000000000080ull, 0x1p60},                    // round bit alone: a tie, down to even
      {0x1000000000000081ull, 0x1.0000000000001p60},      // round bit and a sticky bit: up
      {0x1000000000000180ull, 0x1.0000000000002p60},      // a tie, up to even
      {0x8000000000000000ull, 0x1p63},                    // positive, never negative
      {0x8000000000000400ull, 0x1p63},                    // 2^63 + 1024: a tie, down to even
      {0x8000000000000401ull, 0x1.0000000000001p63},      // 2^63 + 1025
      {0x8000000000000C00ull, 0x1.0000000000002p63},      // 2^63 + 3072: a tie, up to even
      {0x80000000FFFFFFFFull, 0x1.00000002p63},           // low half all ones: round bit and sticky
      {0xFFFFFFFF00000000ull, 0x1.fffffffep63},           // exact
      {0xFFFFFFFE800003FFull, 0x1.fffffffdp63},           // just below a tie: down
      {0xFFFFFFFFFFFFF800ull, 0x1.fffffffffffffp63},      // the largest float64 below 2^64
      {0xFFFFFFFFFFFFFBFFull, 0x1.fffffffffffffp63},      // just below the tie: down
      {0xFFFFFFFFFFFFFC00ull, 0x1p64},                    // the tie: up to even, 2^64
      {0xFFFFFFFFFFFFFFFFull, 0x1p64},                    // 2^64 - 1
  });
}

TEST(IntToFloatWidening, Int64RoundsOnceToNearestEven) {
  constexpr int64 kMin = std::numeric_limits<int64>::min();
  expect_table<int64>({
      {0, 0.0},
      {1, 1.0},
      {-1, -1.0},
      {2147483647, 0x1.fffffffcp30},
      {-2147483648, -0x1p31},
      {4294967296, 0x1p32},
      {-4294967296, -0x1p32},
      {-4294967297, -0x1.00000001p32},
      {9007199254740993, 0x1p53},                          // 2^53 + 1: a tie, to even
      {-9007199254740993, -0x1p53},
      {9007199254740995, 0x1.0000000000002p53},            // 2^53 + 3: a tie, to even (up)
      {-9007199254740995, -0x1.0000000000002p53},
      {1152921504606847105, 0x1.0000000000001p60},         // 2^60 + 2^7 + 1: round bit and sticky
      {-1152921504606847105, -0x1.0000000000001p60},
      {-1152921504606847104, -0x1p60},                     // -(2^60 + 2^7): a tie, to even
      {4611686018427388416, 0x1p62},                       // 2^62 + 2^9: a tie, to even
      {-4611686018427388417, -0x1.0000000000001p62},
      {9223372036854775807, 0x1p63},                       // the maximum becomes 2^63
      {kMin, -0x1p63},                                     // the minimum is exact
      {kMin + 1, -0x1p63},
      {kMin + 1024, -0x1.fffffffffffffp62},                // exact
      {kMin + 1025, -0x1.fffffffffffffp62},
  });
}

// Every value of the 8- and 16-bit types, and the extremes of 32-bit ones, convert exactly.
template <IntElement S, FloatElement T>
void expect_exact_everywhere() {
  std::vector<S> input;
  if constexpr (sizeof(S) <= 2) {
    for (std::int64_t v = std::numeric_limits<S>::min(); v <= std::numeric_limits<S>::max(); ++v) input.push_back(static_cast<S>(v));
  } else {
    std::mt19937_64 rng(20261212);
    for (int i = 0; i < 4096; ++i) input.push_back(static_cast<S>(rng() >> (rng() % 32)));
    for (const S v : {std::numeric_limits<S>::min(), std::numeric_limits<S>::max(), static_cast<S>(std::numeric_limits<S>::max() - 1),
                      static_cast<S>(std::numeric_limits<S>::min() + 1), S{0}, static_cast<S>(-1), static_cast<S>(0x80000000u),
                      static_cast<S>(0x7FFFFFFFu), static_cast<S>(0x00FFFFFFu), static_cast<S>(0x01000001u)}) {
      input.push_back(v);
    }
  }
  std::vector<T> expected;
  for (const S v : input) {
    const T f = static_cast<T>(v);
    ASSERT_EQ(static_cast<std::int64_t>(f), static_cast<std::int64_t>(v)) << "not exact: " << +v;
    expected.push_back(f);
  }
  expect_every_form_gives<S, T>(input, expected);
}

TEST(IntToFloatWidening, ExactPairsConvertEveryValueExactly) {
  expect_exact_everywhere<int8, float32>();
  expect_exact_everywhere<int16, float32>();
  expect_exact_everywhere<uint8, float32>();
  expect_exact_everywhere<uint16, float32>();
  expect_exact_everywhere<int8, float64>();
  expect_exact_everywhere<int16, float64>();
  expect_exact_everywhere<int32, float64>();
  expect_exact_everywhere<uint8, float64>();
  expect_exact_everywhere<uint16, float64>();
  expect_exact_everywhere<uint32, float64>();
}

// Random bit patterns and random magnitudes (a random right shift), and values next to the
// float64 midpoints of every binade from 2^53 on, against the compiler's scalar conversion.
template <IntElement S>
void expect_matches_scalar_conversion() {
  std::mt19937_64 rng(20261213);
  std::vector<S> input;
  for (int i = 0; i < 4096; ++i) input.push_back(static_cast<S>(rng()));
  for (int i = 0; i < 4096; ++i) input.push_back(static_cast<S>(rng() >> (rng() % 64)));
  for (int e = 53; e < 64; ++e) {
    const std::uint64_t half_step = std::uint64_t{1} << (e - 53);
    for (int k = 0; k < 16; ++k) {
      // a float64 value of the binade: 2^e and random bits on its grid (multiples of 2 * half_step)
      const std::uint64_t grid = (std::uint64_t{1} << e) | (rng() & ((std::uint64_t{1} << e) - 1) & ~((half_step << 1) - 1));
      for (const std::uint64_t v : {grid, grid + half_step, grid + half_step - 1, grid + half_step + 1, grid - 1}) {
        input.push_back(static_cast<S>(v));
        input.push_back(static_cast<S>(0 - v));
      }
    }
  }
  std::vector<float64> expected;
  for (const S v : input) expected.push_back(static_cast<float64>(v));
  expect_every_form_gives<S, float64>(input, expected);
}

TEST(IntToFloatWidening, SixtyFourBitPairsMatchTheScalarConversion) {
  expect_matches_scalar_conversion<int64>();
  expect_matches_scalar_conversion<uint64>();
}

// Only the common prefix of slices of unequal length is written, for every length around the
// block sizes; an empty slice (whose pointer may be null) writes nothing.
template <IntElement S, FloatElement T>
void expect_common_prefix_only() {
  for (const Form<S, T>& form : forms<S, T>()) {
    form.run(std::span<const S>(), std::span<T>());
    for (std::size_t in_size = 0; in_size <= 40; ++in_size) {
      for (const std::size_t out_size : {in_size, in_size + 1, in_size + 17, in_size / 2}) {
        std::vector<S> input(in_size);
        for (std::size_t i = 0; i < in_size; ++i) input[i] = static_cast<S>(i + 1);
        std::vector<T> output(out_size + 1, untouched<T>());
        form.run(input, std::span<T>(output.data(), out_size));
        for (std::size_t i = 0; i < output.size(); ++i) {
          const T expected = i < std::min(in_size, out_size) ? static_cast<T>(i + 1) : untouched<T>();
          ASSERT_EQ(bits_of(output[i]), bits_of(expected)) << form.name << ", " << type_name<S> << " to " << type_name<T>
                                                           << ": element " << i << ", input " << in_size << ", output " << out_size;
        }
      }
    }
  }
}

TEST(IntToFloatWidening, OnlyTheCommonPrefixIsWritten) {
  expect_common_prefix_only<int8, float32>();
  expect_common_prefix_only<uint16, float32>();
  expect_common_prefix_only<int16, float64>();
  expect_common_prefix_only<uint32, float64>();
  expect_common_prefix_only<int32, float64>();
  expect_common_prefix_only<int64, float64>();
  expect_common_prefix_only<uint64, float64>();
}

}  // namespace
}  // namespace vextrel
