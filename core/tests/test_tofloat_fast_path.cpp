// Whole-block float conversion forms against the kernels' element loop: outputs bit for bit,
// the first error and untouched outputs, on float16/float32 rounding boundaries, every float16
// pattern and random bit patterns, in every rounding mode and out-of-range setting.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "float_to_float.h"
#include "simd/tofloat_fast_paths.h"

namespace vextrel {
namespace {

using float_encoding::FloatBits;

constexpr std::array<RoundingMode, 5> kModes = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                                RoundingMode::TowardsPositive, RoundingMode::TowardsNegative,
                                                RoundingMode::NearestAway};
constexpr std::array<OptionalOutOfRangeMode, 3> kRangeModes = {
    OptionalOutOfRangeMode::Clamp, OptionalOutOfRangeMode::Wrap, OptionalOutOfRangeMode::NoMode};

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
  for (std::uint32_t h = 0; h < 0x7C00u; ++h) {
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

template <FloatElement S>
std::vector<S> without_unmatched_source(std::vector<S> values) {
  for (S& v : values) {
    if (bits_of(v) == kUnmatchedSource<S>) v = from_bits<S>(0);
  }
  return values;
}

struct Outcome {
  CastResult result;
  std::vector<std::uint64_t> output_bits;
};

template <FloatElement S, FloatElement T>
Outcome convert(std::span<const S> input, RoundingMode mode, OptionalOutOfRangeMode range, bool element_loop) {
  const std::array<MapEntry<S, T>, 1> map{{{from_bits<S>(kUnmatchedSource<S>), from_bits<T>(0)}}};
  std::vector<T> output(input.size(), from_bits<T>(kUntouched<T>));
  const CastConfig<S, T> config{element_loop ? std::span<const MapEntry<S, T>>(map) : std::span<const MapEntry<S, T>>(),
                                range, mode};
  Outcome outcome{convert_slice_float_to_float<S, T>(input, std::span<T>(output), config), {}};
  for (const T& v : output) outcome.output_bits.push_back(bits_of(v));
  return outcome;
}

// The kernel with an empty map (whole blocks, then its own loop) against its element loop, on
// slices of 61 elements: every slice ends in a tail, and a failing element stops only its own.
template <FloatElement S, FloatElement T>
void expect_kernel_matches_element_loop(const std::vector<S>& all) {
  constexpr std::size_t kSlice = 61;
  for (const RoundingMode mode : kModes) {
    for (const OptionalOutOfRangeMode range : kRangeModes) {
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

TEST(ToFloatFastPath, KernelsMatchTheirElementLoopOnEveryPair) {
  expect_pair_matches<float16, float32>();
  expect_pair_matches<float16, float64>();
  expect_pair_matches<float32, float64>();
  expect_pair_matches<float32, float16>();
  expect_pair_matches<float64, float16>();
  expect_pair_matches<float64, float32>();
}

// A form called on its own converts whole blocks only, writes nothing past what it returns,
// and stops before a failing element (the kernel's loop then reports it).
template <FloatElement S, FloatElement T>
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
}

TEST(ToFloatFastPath, Avx512FormsConvertWholeBlocksAndStopBeforeAFailure) {
  const simd::ToFloatForms* forms = simd::tofloat_forms_avx512();
  if (forms == nullptr) GTEST_SKIP() << "this build or CPU has no AVX-512 form";
  expect_form_pair<float16, float32>(*forms);
  expect_form_pair<float16, float64>(*forms);
  expect_form_pair<float32, float64>(*forms);
  expect_form_pair<float32, float16>(*forms);
  expect_form_pair<float64, float16>(*forms);
  expect_form_pair<float64, float32>(*forms);
}

TEST(ToFloatFastPath, TheBestFormIsChosen) {
  const char* expected = simd::tofloat_forms_avx512() != nullptr ? "avx512" : "portable";
  EXPECT_STREQ(simd::tofloat_forms().name, expected);
}

}  // namespace
}  // namespace vextrel
