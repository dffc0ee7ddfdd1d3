// Whole-block forms of the conversions into float types against the kernels' element loop: outputs bit for bit,
// the first error and untouched outputs, on float16/float32 rounding boundaries, every float16
// pattern and random bit patterns, in every rounding mode and out-of-range setting.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "float16_bulk.h"
#include "float_to_float.h"
#include "int_to_float.h"
#include "simd/tofloat_fast_paths.h"
#include "test_common.h"

namespace vextrel {
namespace {

using float_encoding::FloatBits;

using test_common::for_each_listed_pair;
using test_common::kModes;
using test_common::kRanges;

template <FloatElement F>
F from_bits(FloatBits<F> bits) {
  return float_encoding::float_from_bits<F>(bits);
}
template <FloatElement F>
FloatBits<F> bits_of(F value) {
  return float_encoding::float_bits(value);
}

// The map entry that turns the kernel's element loop on without matching anything: its source
// is removed from every input.
template <FloatElement S>
constexpr FloatBits<S> kUnmatchedSource = sizeof(S) == 2 ? 0x3555u : sizeof(S) == 4 ? 0x3EAAAAABu : 0x3FD5555555555555ull;

// Outputs start as this pattern, so an output the kernel must not write is seen untouched.
template <FloatElement T>
constexpr FloatBits<T> kUntouched = static_cast<FloatBits<T>>(0x5A5A5A5A5A5A5A5Aull);

// Values of S around every float16 value: each one, the midpoint to its successor, and the
// values of S adjacent to that midpoint (ties, and the double-rounding cases of float64).
template <FloatElement S>
void add_float16_neighbourhood(std::vector<S>& out) {
  // every subnormal and every value of the top binade; elsewhere a stride that is prime, so
  // both parities and every binade are visited
  for (std::uint32_t h = 0; h < 0x7C00u; ++h) {
    if (h >= 0x0400u && h < 0x7800u && h % 29 != 0) continue;
    for (const std::uint32_t sign : {0u, 0x8000u}) {
      const float64 a = float16::from_bits(static_cast<std::uint16_t>(sign | h)).to_f64();
      const float64 b = float16::from_bits(static_cast<std::uint16_t>(sign | (h + 1))).to_f64();
      // past the largest finite value, the midpoint is the overflow tie 65520
      const S mid_exact = static_cast<S>(std::isinf(b) ? (sign ? -65520.0 : 65520.0) : (a + b) / 2);
      out.push_back(static_cast<S>(a));
      out.push_back(mid_exact);
      out.push_back(float_encoding::next_up(mid_exact));
      out.push_back(float_encoding::next_down(mid_exact));
    }
  }
}

template <FloatElement S>
std::vector<S> boundary_inputs() {
  std::vector<S> out;
  if constexpr (std::is_same_v<S, float16>) {
    for (std::uint32_t h = 0; h <= 0xFFFFu; ++h) out.push_back(float16::from_bits(static_cast<std::uint16_t>(h)));
  } else {
    add_float16_neighbourhood(out);
    using B = FloatBits<S>;
    const B sign = float_encoding::FloatLayout<S>::sign;
    const B inf = float_encoding::FloatLayout<S>::infinity;
    const B quiet = float_encoding::FloatLayout<S>::quiet;
    for (const B bits : {B{0}, B{1}, inf, static_cast<B>(inf - 1), static_cast<B>(inf + 1), static_cast<B>(inf | quiet),
                         static_cast<B>(inf | quiet | 1), static_cast<B>(inf | (quiet >> 1)),
                         static_cast<B>(inf | (quiet - 1)), static_cast<B>(inf | ((quiet << 1) - 1))}) {
      out.push_back(from_bits<S>(bits));
      out.push_back(from_bits<S>(static_cast<B>(bits | sign)));
    }
    if constexpr (std::is_same_v<S, float64>) {
      // float32's range edge: the largest value, the overflow tie and the values next to them,
      // the smallest subnormal and half of it; float32 midpoints around 1, 2^-149 and 2^127.
      for (const float64 x : {0x1.fffffep127, 0x1.ffffffp127, 0x1p128, 0x1p-149, 0x1p-150, 0x1.8p-149,
                              1.0 + 0x1p-24, 1.0 + 0x1.8p-23, 0x1.000001p127, 0x1.fffffdp127}) {
        for (const float64 v : {x, -x}) {
          out.push_back(v);
          out.push_back(float_encoding::next_up(v));
          out.push_back(float_encoding::next_down(v));
        }
      }
      // Every float32 binade, the subnormals included: its first, second and last values, the
      // midpoints to their successors and the float64 values next to both (ties to an odd and
      // to an even neighbour, the steps of the directed modes, the subnormal edge).
      for (std::uint32_t exponent = 0; exponent < 0xFFu; ++exponent) {
        for (const std::uint32_t fraction : {0u, 1u, 0x7FFFFFu}) {
          const std::uint32_t bits = exponent << 23 | fraction;
          const float64 a = std::bit_cast<float32>(bits);
          const float64 mid = (a + static_cast<float64>(std::bit_cast<float32>(bits + 1))) / 2;
          for (const float64 x : {a, mid}) {
            for (const float64 v : {x, -x}) {
              out.push_back(v);
              out.push_back(float_encoding::next_up(v));
              out.push_back(float_encoding::next_down(v));
            }
          }
        }
      }
      // 1 + 2^-11 + 2^-40 rounds to 1 + 2^-11 in float32 and then to 1 in float16.
      out.push_back(1.0 + 0x1p-11 + 0x1p-40);
      out.push_back(65519.998046875);
    }
  }
  return out;
}

// Random bit patterns, and random values of float16's range (where the overflow test rarely
// fires, so whole slices run through the blocks).
template <FloatElement S>
std::vector<S> random_inputs() {
  std::mt19937_64 rng(20261212);
  std::vector<S> out;
  for (int i = 0; i < 4096; ++i) out.push_back(from_bits<S>(static_cast<FloatBits<S>>(rng())));
  if constexpr (!std::is_same_v<S, float16>) {
    std::uniform_real_distribution<float64> in_range(-70000.0, 70000.0);
    for (int i = 0; i < 4096; ++i) out.push_back(static_cast<S>(in_range(rng) * std::ldexp(1.0, -static_cast<int>(rng() % 40))));
  }
  return out;
}

template <Element S>
S unmatched_source() {
  if constexpr (IntElement<S>) {
    return S{85};
  } else {
    return from_bits<S>(kUnmatchedSource<S>);
  }
}

template <Element S>
std::vector<S> without_unmatched_source(std::vector<S> values) {
  for (S& v : values) {
    if (std::memcmp(&v, &static_cast<const S&>(unmatched_source<S>()), sizeof(S)) == 0) v = S{};
  }
  return values;
}

// Integers: every value of the 8- and 16-bit types; for wider ones the float16 range, and
// around float32 midpoints of every magnitude, where 64-bit integers also round on the way to
// their float64 reference (2^60 + 2^36 + 1); the extremes and random bit patterns.
template <IntElement S>
std::vector<S> integer_inputs() {
  std::vector<S> out;
  if constexpr (sizeof(S) <= 2) {
    for (std::int64_t v = std::numeric_limits<S>::min(); v <= std::numeric_limits<S>::max(); ++v) out.push_back(static_cast<S>(v));
  } else {
    // float16's integers: densely up to 4200 and around its largest value, sparsely between
    for (std::int64_t v = -70000; v <= 70000; ++v) {
      const std::int64_t w = std::is_signed_v<S> ? v : v + 70000;
      const std::int64_t magnitude = w < 0 ? -w : w;
      if (magnitude > 4200 && w % 13 != 0 && (magnitude < 65400 || magnitude > 65600)) continue;
      out.push_back(static_cast<S>(w));
    }
    constexpr int top = std::numeric_limits<S>::digits;
    for (int e = 24; e < top; ++e) {
      for (const std::uint64_t m : {0ull, 1ull, 2ull, 0x7FFFFFull, 0x400000ull}) {
        // a float32 value and the midpoint to its successor, and integers next to both
        const std::uint64_t grid = (std::uint64_t{1} << e) + (m << (e - 23));
        const std::uint64_t mid = grid + (std::uint64_t{1} << (e - 24));
        std::vector<std::uint64_t> near;
        for (const std::uint64_t centre : {grid, mid}) {
          for (const std::uint64_t d : {0ull, 1ull, 2ull}) {
            near.push_back(centre + d);
            near.push_back(centre - d);
          }
          if (e > 53) {
            for (const std::uint64_t d : {std::uint64_t{1} << (e - 53), std::uint64_t{1} << (e - 54),
                                          (std::uint64_t{1} << (e - 54)) + 1, (std::uint64_t{1} << (e - 54)) - 1}) {
              near.push_back(centre + d);
              near.push_back(centre - d);
            }
          }
        }
        for (const std::uint64_t v : near) {
          out.push_back(static_cast<S>(v));
          if constexpr (std::is_signed_v<S>) out.push_back(static_cast<S>(-static_cast<std::int64_t>(v)));
        }
      }
    }
    std::mt19937_64 rng(20261212);
    for (int i = 0; i < 4096; ++i) out.push_back(static_cast<S>(rng() >> (rng() % 64)));
    for (int i = 0; i < 1024; ++i) out.push_back(static_cast<S>(rng()));
  }
  for (const S v : {std::numeric_limits<S>::min(), std::numeric_limits<S>::max(), static_cast<S>(std::numeric_limits<S>::max() - 1),
                    static_cast<S>(std::numeric_limits<S>::min() + 1), S{0}, static_cast<S>(-1)}) {
    out.push_back(v);
  }
  return out;
}

struct Outcome {
  CastResult result;
  std::vector<std::uint64_t> output_bits;
};

template <Element S, FloatElement T>
Outcome convert(std::span<const S> input, RoundingMode mode, OptionalOutOfRangeMode range, bool element_loop) {
  const std::array<MapEntry<S, T>, 1> map{{{unmatched_source<S>(), from_bits<T>(0)}}};
  std::vector<T> output(input.size(), from_bits<T>(kUntouched<T>));
  const CastConfig<S, T> config{element_loop ? std::span<const MapEntry<S, T>>(map) : std::span<const MapEntry<S, T>>(),
                                range, mode};
  Outcome outcome;
  if constexpr (IntElement<S>) {
    outcome.result = convert_slice_int_to_float<S, T>(input, std::span<T>(output), config);
  } else {
    outcome.result = convert_slice_float_to_float<S, T>(input, std::span<T>(output), config);
  }
  for (const T& v : output) outcome.output_bits.push_back(bits_of(v));
  return outcome;
}

// The kernel with an empty map (whole blocks, then its own loop) against its element loop, on
// slices of 61 elements: every slice ends in a tail, and a failing element stops only its own.
template <Element S, FloatElement T>
void expect_kernel_matches_element_loop(const std::vector<S>& all) {
  constexpr std::size_t kSlice = 61;
  for (const RoundingMode mode : kModes) {
    for (const OptionalOutOfRangeMode range : kRanges) {
      // only the float narrowing pairs read the out-of-range setting
      if (range != OptionalOutOfRangeMode::NoMode && (IntElement<S> || sizeof(T) >= sizeof(S))) continue;
      for (std::size_t begin = 0; begin < all.size(); begin += kSlice) {
        const std::span<const S> input(all.data() + begin, std::min(kSlice, all.size() - begin));
        const Outcome fast = convert<S, T>(input, mode, range, false);
        const Outcome reference = convert<S, T>(input, mode, range, true);
        if (fast.result != reference.result || fast.output_bits != reference.output_bits) {
          std::size_t i = 0;
          while (i < input.size() && fast.output_bits[i] == reference.output_bits[i]) ++i;
          ADD_FAILURE() << type_name<S> << " to " << type_name<T> << " in " << mode.text() << ", range setting "
                        << static_cast<int>(range) << ", slice at " << begin << ": result " << fast.result
                        << " against " << reference.result << "; first differing output " << i;
          return;
        }
      }
    }
  }
}

template <FloatElement S, FloatElement T>
void expect_pair_matches() {
  expect_kernel_matches_element_loop<S, T>(without_unmatched_source(boundary_inputs<S>()));
  expect_kernel_matches_element_loop<S, T>(without_unmatched_source(random_inputs<S>()));
}

// The integer-to-float pairs the kernels convert (the other pairs widen exactly).
using IntegerKernelPairs =
    TypeList<std::pair<int8, float16>, std::pair<int16, float16>, std::pair<int32, float16>, std::pair<int64, float16>,
             std::pair<uint8, float16>, std::pair<uint16, float16>, std::pair<uint32, float16>,
             std::pair<uint64, float16>, std::pair<int32, float32>, std::pair<int64, float32>,
             std::pair<uint32, float32>, std::pair<uint64, float32>>;

template <IntElement S, FloatElement T>
void expect_integer_pair_matches() {
  expect_kernel_matches_element_loop<S, T>(without_unmatched_source(integer_inputs<S>()));
}

TEST(ToFloatFastPath, IntegerKernelsMatchTheirElementLoopOnEveryPair) {
  for_each_listed_pair(IntegerKernelPairs{}, []<class S, class T>() { expect_integer_pair_matches<S, T>(); });
}

TEST(ToFloatFastPath, KernelsMatchTheirElementLoopOnEveryPair) {
  expect_pair_matches<float16, float32>();
  expect_pair_matches<float16, float64>();
  expect_pair_matches<float32, float64>();
  expect_pair_matches<float32, float16>();
  expect_pair_matches<float64, float16>();
  expect_pair_matches<float64, float32>();
}

// The portable straight loops of the integer kernels on their own, from the first element (the
// accelerated forms leave them only the tail on x86-64): the element loop's outputs in every mode.
template <IntElement S, FloatElement T>
void expect_straight_loop_matches_element_loop() {
  const std::vector<S> input = without_unmatched_source(integer_inputs<S>());
  for (const RoundingMode mode : kModes) {
    std::vector<T> output(input.size(), from_bits<T>(kUntouched<T>));
    convert_int_to_float_straight<S, T>(input.data(), output.data(), 0, input.size(), mode);
    const Outcome reference = convert<S, T>(input, mode, OptionalOutOfRangeMode::NoMode, true);
    for (std::size_t i = 0; i < input.size(); ++i) {
      ASSERT_EQ(bits_of(output[i]), reference.output_bits[i]) << type_name<S> << " to " << type_name<T> << " in "
                                                               << mode.text() << ": element " << i << " holds " << +input[i];
    }
  }
}

TEST(ToFloatFastPath, IntegerStraightLoopsMatchTheElementLoop) {
  for_each_listed_pair(IntegerKernelPairs{},
                       []<class S, class T>() { expect_straight_loop_matches_element_loop<S, T>(); });
}

// The portable straight loops of the narrowing float pairs on their own, from the first element:
// the element loop's outputs; under the error rule they stop at the start of the block that
// holds the first failing element and leave it and the rest untouched.
template <FloatElement S, FloatElement T>
void expect_narrowing_straight_loop_matches(const std::vector<S>& input) {
  for (const RoundingMode mode : kModes) {
    for (const OptionalOutOfRangeMode range : kRanges) {
      const bool clamp = range == OptionalOutOfRangeMode::Clamp;
      std::vector<T> output(input.size(), from_bits<T>(kUntouched<T>));
      const std::size_t stop = convert_narrowing_straight<S, T>(input.data(), output.data(), 0, input.size(), mode, clamp);
      const Outcome reference = convert<S, T>(input, mode, range, true);
      std::size_t expected_stop = input.size();
      if (!reference.result.ok()) {
        std::size_t failing = 0;
        while (reference.output_bits[failing] != kUntouched<T>) ++failing;
        expected_stop = failing - failing % kNarrowingBlock;
      }
      ASSERT_EQ(stop, expected_stop) << type_name<S> << " to " << type_name<T> << " in " << mode.text()
                                     << ", range setting " << static_cast<int>(range);
      for (std::size_t i = 0; i < input.size(); ++i) {
        const std::uint64_t expected = i < stop ? reference.output_bits[i] : kUntouched<T>;
        ASSERT_EQ(bits_of(output[i]), expected) << type_name<S> << " to " << type_name<T> << " in " << mode.text()
                                                 << ", range setting " << static_cast<int>(range) << ": element " << i;
      }
    }
  }
}

template <FloatElement S, FloatElement T>
void expect_narrowing_straight_pair() {
  // in float16's range (no block fails) and then everything: boundaries and random bit patterns
  std::vector<S> in_range;
  for (const S& v : without_unmatched_source(random_inputs<S>())) {
    const float64 x = to_f64(v);
    if (x == x && x > -65504.0 && x < 65504.0) in_range.push_back(v);
  }
  expect_narrowing_straight_loop_matches<S, T>(in_range);
  expect_narrowing_straight_loop_matches<S, T>(without_unmatched_source(boundary_inputs<S>()));
  expect_narrowing_straight_loop_matches<S, T>(without_unmatched_source(random_inputs<S>()));
}

TEST(ToFloatFastPath, NarrowingStraightLoopsMatchTheElementLoop) {
  expect_narrowing_straight_pair<float32, float16>();
  expect_narrowing_straight_pair<float64, float16>();
  expect_narrowing_straight_pair<float64, float32>();
}

// The branch-free widening of float16 used by the straight loops' rounding step, on every
// pattern but the NaNs.
TEST(ToFloatFastPath, BranchFreeFloat16WideningMatchesToF64) {
  for (std::uint32_t h = 0; h <= 0xFFFFu; ++h) {
    const float16 value = float16::from_bits(static_cast<std::uint16_t>(h));
    if (value.to_f64() != value.to_f64()) continue;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(half_bits_to_f64(static_cast<std::uint16_t>(h))),
              std::bit_cast<std::uint64_t>(value.to_f64()))
        << std::hex << "float16 bits 0x" << h;
  }
}

// The branch-free float16 rounding of the straight loops against float16::from_f32, on the
// float16 neighbourhood, the float32 edge values and random bit patterns.
TEST(ToFloatFastPath, BranchFreeFloat16RoundingMatchesFromF32) {
  std::vector<float32> values = boundary_inputs<float32>();
  const std::vector<float32> random = random_inputs<float32>();
  values.insert(values.end(), random.begin(), random.end());
  for (const std::uint32_t bits : {0x00000001u, 0x007FFFFFu, 0x00800000u, 0x33000000u, 0x33000001u, 0x32FFFFFFu,
                                   0x387FFFFFu, 0x38800000u, 0x477FEFFFu, 0x477FF000u, 0x7F7FFFFFu}) {
    values.push_back(from_bits<float32>(bits));
    values.push_back(from_bits<float32>(bits | 0x80000000u));
  }
  for (const float32 v : values) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    ASSERT_EQ(f32_bits_to_f16_bits(bits), float16::from_f32(v).to_bits()) << std::hex << "float32 bits 0x" << bits;
  }
}

// A form called on its own converts whole blocks only, writes nothing past what it returns,
// and stops before a failing element (the kernel's loop then reports it).
template <Element S, FloatElement T>
void expect_form_contract(const simd::ToFloatForms& forms, const std::vector<S>& all) {
  const simd::ToFloatPrefix<S, T> form = simd::tofloat_prefix_form<S, T>(forms);
  for (const RoundingMode mode : kModes) {
    for (const bool stop : {false, true}) {
      const OptionalOutOfRangeMode range = stop ? OptionalOutOfRangeMode::NoMode : OptionalOutOfRangeMode::Clamp;
      for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{77}, all.size()}) {
        const std::span<const S> input(all.data(), std::min(size, all.size()));
        std::vector<T> output(input.size(), from_bits<T>(kUntouched<T>));
        const std::size_t done = form(input.data(), output.data(), input.size(), mode, stop);
        const Outcome reference = convert<S, T>(input, mode, range, true);
        // where the element loop stopped: its first output still untouched, or the end
        std::size_t reached = input.size();
        if (!reference.result.ok()) {
          reached = 0;
          while (reference.output_bits[reached] != kUntouched<T>) ++reached;
        }
        ASSERT_LE(done, reached) << type_name<S> << " to " << type_name<T> << " in " << mode.text();
        ASSERT_GT(done + 16, reached) << type_name<S> << " to " << type_name<T> << " in " << mode.text();
        for (std::size_t i = 0; i < input.size(); ++i) {
          const std::uint64_t expected = i < done ? reference.output_bits[i] : kUntouched<T>;
          ASSERT_EQ(bits_of(output[i]), expected) << type_name<S> << " to " << type_name<T> << " in " << mode.text()
                                                   << ", element " << i << " of " << input.size();
        }
      }
    }
  }
}

template <FloatElement S, FloatElement T>
void expect_form_pair(const simd::ToFloatForms& forms) {
  // In float16's range the error rule never fires, so the form covers the slice.
  std::vector<S> in_range;
  for (const S& v : without_unmatched_source(random_inputs<S>())) {
    const float64 x = to_f64(v);
    if (x == x && x > -65504.0 && x < 65504.0) in_range.push_back(v);
  }
  expect_form_contract<S, T>(forms, in_range);
  expect_form_contract<S, T>(forms, without_unmatched_source(random_inputs<S>()));
  expect_form_contract<S, T>(forms, without_unmatched_source(boundary_inputs<S>()));
}

template <IntElement S, FloatElement T>
void expect_integer_form_pair(const simd::ToFloatForms& forms) {
  expect_form_contract<S, T>(forms, without_unmatched_source(integer_inputs<S>()));
}

void expect_forms_convert_like_the_element_loop(const simd::ToFloatForms& forms) {
  expect_form_pair<float16, float32>(forms);
  expect_form_pair<float16, float64>(forms);
  expect_form_pair<float32, float64>(forms);
  expect_form_pair<float32, float16>(forms);
  expect_form_pair<float64, float16>(forms);
  expect_form_pair<float64, float32>(forms);
  expect_integer_form_pair<int8, float16>(forms);
  expect_integer_form_pair<int16, float16>(forms);
  expect_integer_form_pair<int32, float16>(forms);
  expect_integer_form_pair<int64, float16>(forms);
  expect_integer_form_pair<uint8, float16>(forms);
  expect_integer_form_pair<uint16, float16>(forms);
  expect_integer_form_pair<uint32, float16>(forms);
  expect_integer_form_pair<uint64, float16>(forms);
  expect_integer_form_pair<int32, float32>(forms);
  expect_integer_form_pair<int64, float32>(forms);
  expect_integer_form_pair<uint32, float32>(forms);
  expect_integer_form_pair<uint64, float32>(forms);
}

// Each accelerated form on its own, whichever the kernels select on this CPU.
TEST(ToFloatFastPath, Avx512FormsConvertWholeBlocksAndStopBeforeAFailure) {
  const simd::ToFloatForms* forms = simd::tofloat_forms_avx512();
  if (forms == nullptr) GTEST_SKIP() << "this build or CPU has no AVX-512 form";
  expect_forms_convert_like_the_element_loop(*forms);
}

TEST(ToFloatFastPath, Avx2FormsConvertWholeBlocksAndStopBeforeAFailure) {
  const simd::ToFloatForms* forms = simd::tofloat_forms_avx2();
  if (forms == nullptr) GTEST_SKIP() << "this build or CPU has no AVX2 form";
  expect_forms_convert_like_the_element_loop(*forms);
}

TEST(ToFloatFastPath, TheBestFormIsChosen) {
  const char* expected = simd::tofloat_forms_avx512() != nullptr ? "avx512"
                         : simd::tofloat_forms_avx2() != nullptr ? "avx2"
                                                                 : "portable";
  EXPECT_STREQ(simd::tofloat_forms().name, expected);
}

}  // namespace
}  // namespace vextrel
