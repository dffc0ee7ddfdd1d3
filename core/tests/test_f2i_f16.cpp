// The float16-to-integer rows of their own (AVX-512 FP16, AVX-512, AVX2): every float16 bit pattern through
// every target, rounding mode and out-of-range mode against the kernel's element loop, masked
// tails, the outputs left untouched from a failure, values where the hardware conversions need
// fixing up, and the rows' place in the selected table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "f2i_test_support.h"
#include "float_to_int.h"
#include "simd/f2i_f16_forms.h"
#include "simd/f2i_forms.h"
#include "test_common.h"

namespace vextrel {
namespace {

using simd::F2iHalfRows;
using simd::kF2iBlock;

using namespace f2i_test;
using namespace test_common;

template <class T>
T sentinel_value() {
  T v;
  std::memset(&v, kSentinel, sizeof v);
  return v;
}

template <IntElement T>
std::string context(RoundingMode mode, OptionalOutOfRangeMode range) {
  return "float16 to " + std::string(type_name<T>) + ", " + std::string(mode.text()) + ", " + range_name(range);
}

// Each set of rows is tested on its own, where this CPU runs it.
struct RowsUnderTest {
  const char* name;
  const F2iHalfRows* (*get)();
};

void PrintTo(const RowsUnderTest& rows, std::ostream* os) { *os << rows.name; }

class HalfToIntRows : public ::testing::TestWithParam<RowsUnderTest> {};

INSTANTIATE_TEST_SUITE_P(Forms, HalfToIntRows,
                         ::testing::Values(RowsUnderTest{"avx512fp16", &simd::f2i_f16_rows_avx512fp16},
                                           RowsUnderTest{"avx512", &simd::f2i_f16_rows_avx512},
                                           RowsUnderTest{"avx2", &simd::f2i_f16_rows_avx2}),
                         [](const ::testing::TestParamInfo<RowsUnderTest>& info) { return std::string(info.param.name); });

// The rows under test, or a skip where this CPU or build has none.
#define REQUIRE_ROWS(rows)                                                                              \
  const F2iHalfRows* rows = GetParam().get();                                                          \
  if (rows == nullptr) GTEST_SKIP() << GetParam().name << " rows not run on this CPU or build; the other forms are tested"

template <IntElement T>
simd::F2iPrefixFn slot(const F2iHalfRows& rows, RoundingMode mode, OptionalOutOfRangeMode range) {
  return rows.fn[index_of<T, IntTypes>][mode.value][static_cast<std::size_t>(range)];
}

// One element through the element loop: whether it converts, and to what.
template <IntElement T>
bool loop_converts(float16 x, RoundingMode mode, OptionalOutOfRangeMode range, T& result) {
  const float16 in[1] = {x};
  T out[1] = {T{}};
  const bool ok = float_to_int_detail::element_loop<float16, T>(in, out, {{}, range, mode}).ok();
  result = out[0];
  return ok;
}

// Every bit pattern: those the element loop converts, all in one run through the form (every
// one must convert, to the loop's value, with nothing written past the end); each of the others
// in a short run of clean values, which the form must leave to the element loop untouched.
template <IntElement T>
void check_every_pattern(const F2iHalfRows& rows) {
  for (const RoundingMode mode : kModes) {
    for (const OptionalOutOfRangeMode range : kRanges) {
      std::vector<float16> clean;
      std::vector<T> expected;
      std::vector<float16> failing;
      for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
        const float16 x = float16::from_bits(static_cast<std::uint16_t>(bits));
        T result;
        if (loop_converts<T>(x, mode, range, result)) {
          clean.push_back(x);
          expected.push_back(result);
        } else {
          failing.push_back(x);
        }
      }
      const simd::F2iPrefixFn form = slot<T>(rows, mode, range);
      std::vector<T> out = sentinel_filled<T>(clean.size() + 40);
      ASSERT_EQ(form(clean.data(), out.data(), clean.size()), clean.size()) << context<T>(mode, range);
      for (std::size_t i = 0; i < clean.size(); ++i) {
        if (out[i] != expected[i]) {
          FAIL() << context<T>(mode, range) << ": bits " << clean[i].to_bits() << " give "
                 << static_cast<std::int64_t>(out[i]) << " (unsigned " << static_cast<std::uint64_t>(out[i])
                 << "), the element loop " << static_cast<std::int64_t>(expected[i]);
        }
      }
      for (std::size_t i = clean.size(); i < out.size(); ++i) {
        ASSERT_EQ(out[i], sentinel_value<T>()) << context<T>(mode, range) << ": written past the end at " << i;
      }

      // A short run holds one failing value, at a position that moves through a vector's lanes
      // and the masked tail: the form stops before it, with the elements from where it stops
      // untouched.
      constexpr std::size_t kRun = 45;
      std::vector<float16> run(kRun, float16::from_f32(1.0f));
      for (std::size_t k = 0; k < failing.size(); ++k) {
        const std::size_t at = k % kRun;
        run[at] = failing[k];
        std::vector<T> out_run = sentinel_filled<T>(kRun);
        const std::size_t converted = form(run.data(), out_run.data(), kRun);
        run[at] = float16::from_f32(1.0f);
        std::vector<T> expected_run = sentinel_filled<T>(kRun);
        std::fill(expected_run.begin(), expected_run.begin() + static_cast<std::ptrdiff_t>(std::min(converted, at)),
                  T{1});
        if (converted > at || out_run != expected_run) {
          FAIL() << context<T>(mode, range) << ": bits " << failing[k].to_bits() << " at " << at
                 << " not left to the element loop (converted " << converted << ")";
        }
      }
    }
  }
}

TEST_P(HalfToIntRows, EveryPatternMatchesElementLoop) {
  REQUIRE_ROWS(rows);
  for_each_type(IntTypes{}, [&](auto t) {
    if (::testing::Test::HasFatalFailure()) return;
    check_every_pattern<typename decltype(t)::type>(*rows);
  });
}

// Values where a hardware conversion alone would be wrong: infinities and values past int16
// (out-of-range results of the conversion instructions), the rounded-up bound 32768 of int16,
// ties, and the NearestAway case where adding 0.5 in half precision would round up. Under
// Wrap, the exact residues.
struct Case {
  float value;
  RoundingMode mode;
  OptionalOutOfRangeMode range;
  std::int64_t int8_result, int16_result, int32_result, int64_result;
  std::uint64_t uint8_result, uint16_result, uint32_result, uint64_result;
};

constexpr float kInf = std::numeric_limits<float>::infinity();

constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// int8, int16, int32, int64 | uint8, uint16, uint32, uint64
const Case kCases[] = {
    {kInf, NE, Clamp, 127, 32767, kI32Max, kI64Max, 255, 65535, kU32Max, kU64Max},
    {-kInf, NE, Clamp, -128, -32768, kI32Min, kI64Min, 0, 0, 0, 0},
    {65504.0f, NE, Clamp, 127, 32767, 65504, 65504, 255, 65504, 65504, 65504},
    {-65504.0f, NE, Clamp, -128, -32768, -65504, -65504, 0, 0, 0, 0},
    {32768.0f, NE, Clamp, 127, 32767, 32768, 32768, 255, 32768, 32768, 32768},
    {32768.0f, TZ, Wrap, 0, 32767, 32768, 32768, 0, 32768, 32768, 32768},
    {-32768.0f, TZ, Wrap, 0, -32768, -32768, -32768, 0, 32768, 4294934528u, 18446744073709518848u},
    {65504.0f, NE, Wrap, -32, -32, 65504, 65504, 224, 65504, 65504, 65504},
    {-65504.0f, NE, Wrap, 32, 32, -65504, -65504, 32, 32, 4294901792u, 18446744073709486112u},
    {40000.0f, NE, Wrap, 64, -25536, 40000, 40000, 64, 40000, 40000, 40000},
    {-40000.0f, NE, Wrap, -64, 25536, -40000, -40000, 192, 25536, 4294927296u, 18446744073709511616u},
    {300.0f, NE, Wrap, 44, 300, 300, 300, 44, 300, 300, 300},
    {-1.0f, NE, Wrap, -1, -1, -1, -1, 255, 65535, kU32Max, kU64Max},
    {kInf, NE, NoMode, 0, 0, kI32Max, kI64Max, 0, 65535, kU32Max, kU64Max},  // int8, int16, uint8 fail
    {-kInf, NE, NoMode, 0, 0, kI32Min, kI64Min, 0, 0, 0, 0},                  // only int32, int64 convert
    {0.49975586f, NA, Clamp, 0, 0, 0, 0, 0, 0, 0, 0},
    {-0.5f, NA, Clamp, -1, -1, -1, -1, 0, 0, 0, 0},
    {2.5f, NA, Clamp, 3, 3, 3, 3, 3, 3, 3, 3},
    {2.5f, NE, Clamp, 2, 2, 2, 2, 2, 2, 2, 2},
    {-2.5f, TP, Wrap, -2, -2, -2, -2, 254, 65534, 4294967294u, 18446744073709551614u},
    {-2.5f, TN, Wrap, -3, -3, -3, -3, 253, 65533, 4294967293u, 18446744073709551613u},
    {1023.5f, NA, Wrap, 0, 1024, 1024, 1024, 0, 1024, 1024, 1024},
    {-0.75f, TZ, NoMode, 0, 0, 0, 0, 0, 0, 0, 0},
};

template <IntElement T>
void check_case(const F2iHalfRows& rows, const Case& c, std::uint64_t expected) {
  // The value in the middle lanes of a vector and in a masked tail.
  std::vector<float16> input(50, float16::from_f32(7.0f));
  input[17] = float16::from_f32(c.value);
  input[48] = input[17];
  std::vector<T> out = sentinel_filled<T>(input.size());
  T loop_result;
  const bool converts = loop_converts<T>(input[17], c.mode, c.range, loop_result);
  const std::size_t done = slot<T>(rows, c.mode, c.range)(input.data(), out.data(), input.size());
  const std::string what = context<T>(c.mode, c.range) + ", value " + std::to_string(c.value);
  if (!converts) {
    EXPECT_EQ(done, 0u) << what;
    return;
  }
  ASSERT_EQ(done, input.size()) << what;
  EXPECT_EQ(static_cast<std::uint64_t>(out[17]), static_cast<std::uint64_t>(static_cast<T>(expected))) << what;
  EXPECT_EQ(out[48], out[17]) << what;
  EXPECT_EQ(out[16], T{7}) << what;
}

TEST_P(HalfToIntRows, ValuesTheHardwareConversionsGetWrongAlone) {
  REQUIRE_ROWS(rows);
  for (const Case& c : kCases) {
    check_case<int8>(*rows, c, static_cast<std::uint64_t>(c.int8_result));
    check_case<int16>(*rows, c, static_cast<std::uint64_t>(c.int16_result));
    check_case<int32>(*rows, c, static_cast<std::uint64_t>(c.int32_result));
    check_case<int64>(*rows, c, static_cast<std::uint64_t>(c.int64_result));
    check_case<uint8>(*rows, c, c.uint8_result);
    check_case<uint16>(*rows, c, c.uint16_result);
    check_case<uint32>(*rows, c, c.uint32_result);
    check_case<uint64>(*rows, c, c.uint64_result);
  }
}

// Every length up to a few vectors: the masked last lanes convert, and nothing is written past
// the end.
TEST_P(HalfToIntRows, LengthsAroundTheVectorWidth) {
  REQUIRE_ROWS(rows);
  std::mt19937_64 random(0xF16F16u);
  std::vector<float16> input(100);
  for (float16& x : input) x = float16::from_f32(static_cast<float>(random() % 200) - 100.0f + 0.25f);
  for_each_type(IntTypes{}, [&](auto t) {
    using T = typename decltype(t)::type;
    for (const RoundingMode mode : kModes) {
      for (const OptionalOutOfRangeMode range : kRanges) {
        for (std::size_t n = 0; n <= 80; ++n) {
          // Negative inputs are out of range for unsigned targets without a mode: those keep
          // to the magnitudes.
          std::vector<float16> part(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
          if (!std::is_signed_v<T> && range == OptionalOutOfRangeMode::NoMode) {
            for (float16& x : part) x = abs(x);
          }
          std::vector<T> fast = sentinel_filled<T>(input.size());
          std::vector<T> loop = sentinel_filled<T>(input.size());
          ASSERT_EQ(slot<T>(*rows, mode, range)(part.data(), fast.data(), n), n) << context<T>(mode, range);
          const CastConfig<float16, T> config{{}, range, mode};
          const CastResult loop_result = float_to_int_detail::element_loop<float16, T>(part, std::span<T>(loop).first(n), config);
          ASSERT_TRUE(loop_result.ok());
          ASSERT_EQ(fast, loop) << context<T>(mode, range) << ", length " << n;
        }
      }
    }
  });
}

// Through the kernel's block-wise conversion: the blocks before the one holding the failure
// converted, the element loop stopping at the failing element with its error, and everything
// after it untouched, as the element loop alone leaves it.
TEST_P(HalfToIntRows, FailureInALaterBlock) {
  REQUIRE_ROWS(rows);
  const simd::F2iForms forms = simd::f2i_with_half_rows(simd::f2i_forms_portable(), rows);
  const std::size_t n = 3 * kF2iBlock + 21;
  std::vector<float16> input(n);
  for (std::size_t i = 0; i < n; ++i) input[i] = float16::from_f32(static_cast<float>(i % 100));
  const float16 nan = std::numeric_limits<float16>::quiet_NaN();
  const float16 inf = std::numeric_limits<float16>::infinity();
  const float16 big = float16::from_f32(1000.0f);
  for (const std::size_t at : {std::size_t{0}, std::size_t{31}, kF2iBlock - 1, kF2iBlock, 2 * kF2iBlock + 33, n - 1}) {
    for (const float16 bad : {nan, inf, big}) {
      std::vector<float16> failing = input;
      failing[at] = bad;
      for (const OptionalOutOfRangeMode range : kRanges) {
        std::vector<uint8> fast = sentinel_filled<uint8>(n);
        std::vector<uint8> loop = sentinel_filled<uint8>(n);
        const uint8 unused = 0;
        const MapEntry<float16, uint8> map[] = {{float16::from_f32(0.125f), unused}};
        const CastResult fast_result = float_to_int_detail::blockwise<float16, uint8>(
            failing, std::span<uint8>(fast), {{}, range, RoundingMode::NearestEven}, forms);
        const CastResult loop_result = float_to_int_detail::element_loop<float16, uint8>(
            failing, std::span<uint8>(loop), {map, range, RoundingMode::NearestEven});
        const std::string what = std::string("bits ") + std::to_string(bad.to_bits()) + " at " + std::to_string(at) +
                                 ", " + range_name(range);
        EXPECT_EQ(fast_result, loop_result) << what;
        EXPECT_EQ(fast, loop) << what;
      }
      // The form alone stops before the failure, no earlier than the start of its block, with
      // the elements before converted and nothing written from there on.
      std::vector<uint8> out = sentinel_filled<uint8>(n);
      const std::size_t converted =
          slot<uint8>(*rows, RoundingMode::NearestEven, OptionalOutOfRangeMode::NoMode)(failing.data(), out.data(), n);
      EXPECT_LE(converted, at);
      EXPECT_GE(converted, at - at % kF2iBlock);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], i < converted ? static_cast<uint8>(i % 100) : kSentinel) << "at " << at << ", element " << i;
      }
    }
  }
}

TEST(HalfToIntSelection, SelectedTableTakesTheBestRows) {
  const simd::F2iForms& selected = simd::f2i_forms_selected();
  const F2iHalfRows* rows = simd::f2i_f16_rows_avx512fp16();
  if (rows == nullptr) rows = simd::f2i_f16_rows_avx512();
  if (rows == nullptr) rows = simd::f2i_f16_rows_avx2();
  EXPECT_EQ(simd::f2i_f16_rows_best(), rows);
  if (rows == nullptr) GTEST_SKIP() << "no float16 rows of their own on this CPU or build; the base table is kept";
  EXPECT_EQ(std::memcmp(selected.fn[0], rows->fn, sizeof rows->fn), 0);
}

}  // namespace
}  // namespace vextrel
