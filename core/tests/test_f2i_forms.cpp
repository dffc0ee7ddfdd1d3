// The whole-slice float-to-integer forms (portable, AVX2, AVX-512): each against the kernel's
// element loop on boundary values, in-range runs, random bit patterns and runs with one failing
// element at block edges; outputs, first error and untouched outputs must all agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "f2i_test_support.h"
#include "float_to_int.h"
#include "simd/f2i_f16_forms.h"
#include "simd/f2i_forms.h"
#include "test_common.h"

namespace vextrel {
namespace {

using simd::F2iForms;
using simd::kF2iBlock;

using namespace f2i_test;
using namespace test_common;

template <FloatElement S>
S from_f64(double v) {
  return to_nearest_float<S>(v);
}

template <FloatElement S>
std::uint64_t bits_of(S x) {
  if constexpr (std::is_same_v<S, float16>) {
    return x.to_bits();
  } else if constexpr (sizeof(S) == 4) {
    return std::bit_cast<std::uint32_t>(x);
  } else {
    return std::bit_cast<std::uint64_t>(x);
  }
}

template <FloatElement S>
S random_bits(std::mt19937_64& random) {
  if constexpr (std::is_same_v<S, float16>) {
    return float16::from_bits(static_cast<std::uint16_t>(random()));
  } else if constexpr (sizeof(S) == 4) {
    return std::bit_cast<S>(static_cast<std::uint32_t>(random()));
  } else {
    return std::bit_cast<S>(random());
  }
}

// Values where the forms could part from the element loop: T's limits and the values around
// them, the float32 and float64 bounds that round up (2^31, 2^63, 2^64), the limits of the
// exact Wrap reduction (2^22, 2^51; for float32 into int8 and int16 2^24 - 2^7 and
// 2^24 - 2^15, for float64 into int32 2^53 - 2^31, above which r - min rounds) and of integral
// floats (2^23, 2^24, 2^52, 2^53),
// ties, the NearestAway cases that differ from exact rounding, zeros, subnormals, extremes,
// infinities.
template <FloatElement S>
std::vector<S> boundary_values() {
  std::vector<double> magnitudes = {0.0, 0.25, 0.5, 0.75, 1.0, 1.5, 2.5, 3.5, 0.49999997019767761, 0.49999999999999994,
                                    8388609.0, 16777215.0, 4503599627370497.0, 65504.0, 65376.0, 65408.0};
  for (const double limit : {16777088.0, 16744448.0, 9007197107257344.0}) {
    for (const double delta : {-1.0, -0.5, 0.0, 0.5, 1.0, 2.0}) magnitudes.push_back(limit + delta);
  }
  for (const int p : {7, 8, 15, 16, 22, 23, 24, 31, 32, 51, 52, 53, 63, 64}) {
    const double two_p = std::ldexp(1.0, p);
    for (const double delta : {-2.0, -1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0}) magnitudes.push_back(two_p + delta);
    magnitudes.push_back(std::nextafter(two_p, 0.0));
    magnitudes.push_back(std::nextafter(two_p, 1e300));
    magnitudes.push_back(std::nextafter(static_cast<double>(std::nextafter(static_cast<float>(two_p), 0.0f)), 0.0));
    magnitudes.push_back(static_cast<double>(std::nextafter(static_cast<float>(two_p), 0.0f)));
    magnitudes.push_back(static_cast<double>(std::nextafter(static_cast<float>(two_p), 1e30f)));
  }
  for (const double m : {1e300, 1e19, 3e38, 1e-300, 1e-40, 6e-8}) magnitudes.push_back(m);
  std::vector<S> values;
  for (const double m : magnitudes) {
    values.push_back(from_f64<S>(m));
    values.push_back(from_f64<S>(-m));
  }
  values.push_back(std::numeric_limits<S>::max());
  values.push_back(std::numeric_limits<S>::lowest());
  values.push_back(std::numeric_limits<S>::denorm_min());
  values.push_back(std::numeric_limits<S>::infinity());
  values.push_back(from_f64<S>(-std::numeric_limits<double>::infinity()));
  return values;
}

// Integral and fractional values inside T's range (as far as S holds them).
template <FloatElement S, IntElement T>
S in_range_value(std::mt19937_64& random) {
  const double lo = PairBounds<S, T>::min_f64;
  const double hi = std::min(PairBounds<S, T>::max_f64, 1e300);
  const double v = lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(random);
  const double quarter = static_cast<double>(random() % 4) * 0.25;
  const double x = std::floor(v) + quarter;
  const S s = from_f64<S>(std::clamp(x, lo, hi));
  const double back = to_f64(s);
  return back >= lo && back <= PairBounds<S, T>::max_f64 && std::isfinite(back) ? s : S{};
}

// Values of every magnitude up to S's largest finite one, some with a fraction: what Wrap
// reduces, where the steps in S are exact and where they round.
template <FloatElement S>
S any_magnitude_value(std::mt19937_64& random) {
  const int top = std::is_same_v<S, float16> ? 15 : (sizeof(S) == 4 ? 127 : 1023);
  const int exponent = static_cast<int>(random() % static_cast<std::uint64_t>(top + 1));
  const double v = std::ldexp(std::uniform_real_distribution<double>(1.0, 2.0)(random), exponent);
  const double x = (random() % 3 == 0 ? v : std::trunc(v)) + 0.5 * static_cast<double>(random() % 2);
  const S s = from_f64<S>(random() % 2 ? x : -x);
  return std::isfinite(to_f64(s)) ? s : S{};
}


// The input through a form, then through the element loop with a map that matches nothing.
template <FloatElement S, IntElement T>
void expect_form_matches_loop(const F2iForms& forms, const std::vector<S>& input, RoundingMode mode,
                              OptionalOutOfRangeMode range, const std::string& what) {
  const S unused_key = from_f64<S>(0.1234375);
  std::vector<S> clean = input;
  for (S& x : clean) {
    if (to_f64(x) == to_f64(unused_key)) x = S{};
  }
  const MapEntry<S, T> map[] = {{unused_key, T{1}}};
  std::vector<T> fast = sentinel_filled<T>(clean.size());
  std::vector<T> loop = sentinel_filled<T>(clean.size());
  const CastResult fast_result =
      float_to_int_detail::blockwise<S, T>(clean, std::span<T>(fast), {{}, range, mode}, forms);
  const CastResult loop_result = float_to_int_detail::element_loop<S, T>(clean, std::span<T>(loop), {map, range, mode});
  const auto context = [&] {
    return std::string(forms.name) + " " + std::string(type_name<S>) + " to " + std::string(type_name<T>) + ", " +
           std::string(mode.text()) + ", " + range_name(range) + ", " + what;
  };
  ASSERT_EQ(fast_result, loop_result) << context();
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (fast[i] != loop[i]) {
      FAIL() << context() << ": element " << i << " bits " << bits_of(clean[i]) << " gives "
             << static_cast<std::int64_t>(fast[i]) << " (unsigned " << static_cast<std::uint64_t>(fast[i])
             << "), the element loop " << static_cast<std::int64_t>(loop[i]) << " (unsigned "
             << static_cast<std::uint64_t>(loop[i]) << ")";
    }
  }
}

template <FloatElement S, IntElement T>
void check_pair(const F2iForms& forms) {
  std::mt19937_64 random(0xF21F0000u + 16 * index_of<S, FloatTypes> + index_of<T, IntTypes>);
  const std::vector<S> boundaries = boundary_values<S>();
  const std::size_t n = 2 * kF2iBlock + 37;

  std::vector<S> in_range(n);
  for (S& x : in_range) x = in_range_value<S, T>(random);
  std::vector<S> magnitudes(n);
  for (S& x : magnitudes) x = random() % 2 ? any_magnitude_value<S>(random) : in_range_value<S, T>(random);
  std::vector<S> bits(kF2iBlock + 19);
  for (S& x : bits) x = random_bits<S>(random);

  for (const RoundingMode mode : kModes) {
    for (const OptionalOutOfRangeMode range : kRanges) {
      // Every boundary value alone among in-range values, so that its block is judged by it
      // (a short block takes the same loops as a full one): in a vector's lanes and in the
      // scalar tail after them.
      for (const S b : boundaries) {
        std::vector<S> one(in_range.begin(), in_range.begin() + 37);
        one[5] = b;
        one[13] = b;
        one[35] = b;
        expect_form_matches_loop<S, T>(forms, one, mode, range, "boundary bits " + std::to_string(bits_of(b)));
        if (::testing::Test::HasFatalFailure()) return;
      }
      expect_form_matches_loop<S, T>(forms, in_range, mode, range, "in-range run");
      expect_form_matches_loop<S, T>(forms, magnitudes, mode, range, "values of every magnitude");
      expect_form_matches_loop<S, T>(forms, bits, mode, range, "random bits");
      if (::testing::Test::HasFatalFailure()) return;
      // One failing element at the edges of the blocks: the outputs before it written, it and
      // those after it untouched.
      const S bad_values[] = {std::numeric_limits<S>::quiet_NaN(), from_f64<S>(-std::numeric_limits<double>::infinity()),
                              from_f64<S>(-1e300)};
      std::size_t k = 0;
      for (const std::size_t at : {std::size_t{0}, kF2iBlock - 1, kF2iBlock, n - 1}) {
        std::vector<S> failing = in_range;
        failing[at] = bad_values[k++ % 3];
        expect_form_matches_loop<S, T>(forms, failing, mode, range,
                                       "failing bits " + std::to_string(bits_of(failing[at])) + " at " + std::to_string(at));
        if (::testing::Test::HasFatalFailure()) return;
      }
      // Lengths around the block size, and empty.
      for (const std::size_t len : {std::size_t{0}, std::size_t{1}, kF2iBlock - 1, kF2iBlock, kF2iBlock + 1}) {
        const std::vector<S> part(in_range.begin(), in_range.begin() + static_cast<std::ptrdiff_t>(len));
        expect_form_matches_loop<S, T>(forms, part, mode, range, "length " + std::to_string(len));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

void check_forms(const F2iForms* forms, const char* missing) {
  if (forms == nullptr) GTEST_SKIP() << missing;
  for_each_pair(FloatTypes{}, IntTypes{}, [&](auto s, auto t) {
    if (::testing::Test::HasFatalFailure()) return;
    check_pair<typename decltype(s)::type, typename decltype(t)::type>(*forms);
  });
}

TEST(FloatToIntForms, PortableMatchesElementLoop) { check_forms(&simd::f2i_forms_portable(), ""); }

TEST(FloatToIntForms, Avx2MatchesElementLoop) {
  check_forms(simd::f2i_forms_avx2(), "this CPU or build has no AVX2 form; the other forms are tested");
}

TEST(FloatToIntForms, Avx512MatchesElementLoop) {
  check_forms(simd::f2i_forms_avx512(), "this CPU or build has no AVX-512 form; the other forms are tested");
}

TEST(FloatToIntForms, SelectedIsTheBestAvailable) {
  const F2iForms* expected = simd::f2i_forms_avx512();
  if (expected == nullptr) expected = simd::f2i_forms_avx2();
  if (expected == nullptr) expected = &simd::f2i_forms_portable();
  // The float16 row comes from float16 rows of their own where the CPU runs them.
  const F2iForms best = simd::f2i_with_half_rows(*expected, simd::f2i_f16_rows_best());
  EXPECT_EQ(std::memcmp(simd::f2i_forms_selected().fn, best.fn, sizeof best.fn), 0);
}

// The prefix each form converts: it stops at the start of the piece (block, group or vector)
// that holds the first failing element, fewer than kF2iBlock elements before it, with the
// elements before the stop converted and nothing written from the stop on.
TEST(FloatToIntForms, StopsAtThePieceHoldingTheFailure) {
  const std::pair<const char*, const F2iForms*> forms[] = {
      {"portable", &simd::f2i_forms_portable()},
      {"avx2", simd::f2i_forms_avx2()},
      {"avx512", simd::f2i_forms_avx512()},
      {"selected", &simd::f2i_forms_selected()}};
  for (const auto& [name, form] : forms) {
    if (form == nullptr) continue;  // not on this CPU: the other forms are checked
    for (const std::size_t failing : {std::size_t{0}, std::size_t{37}, kF2iBlock - 1, kF2iBlock + 3, 3 * kF2iBlock - 1}) {
      std::vector<float64> input(3 * kF2iBlock, 7.0);
      input[failing] = std::numeric_limits<float64>::quiet_NaN();
      std::vector<uint8> output(input.size(), 9);
      const simd::F2iPrefixFn prefix =
          simd::f2i_slot<float64, uint8>(*form, RoundingMode::NearestEven, OptionalOutOfRangeMode::Clamp);
      const std::size_t stop = prefix(input.data(), output.data(), input.size());
      const std::string context = std::string(name) + ", NaN at " + std::to_string(failing);
      EXPECT_LE(stop, failing) << context;
      EXPECT_LT(failing - std::min(stop, failing), kF2iBlock) << context;
      EXPECT_EQ(std::count(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(stop), uint8{7}),
                static_cast<std::ptrdiff_t>(stop))
          << context;
      EXPECT_EQ(std::count(output.begin() + static_cast<std::ptrdiff_t>(stop), output.end(), uint8{9}),
                static_cast<std::ptrdiff_t>(output.size() - stop))
          << context;
    }
  }
}

}  // namespace
}  // namespace vextrel
