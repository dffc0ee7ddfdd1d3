// Integer widening with an empty map (the portable loop, every accelerated form this CPU runs on
// its own, and the selected step) against a plain element-by-element conversion: sign and zero
// extension of boundary values and random bit patterns, only the common prefix written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "i2i_runnable_forms.h"
#include "int_to_int.h"
#include "int_to_int_widening.h"
#include "simd/i2i_forms.h"
#include "widening.h"

namespace vextrel {
namespace {

// The 18 widening pairs: distinct types, every S value a T value.
template <class F>
void for_each_widening_pair(F&& f) {
  for_each_pair(IntTypes{}, IntTypes{}, [&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    if constexpr (!std::is_same_v<S, T> && !IntKernelPair<S, T>) f(s, t);
  });
}

TEST(IntWidening, PairCount) {
  int count = 0;
  for_each_widening_pair([&](auto, auto) { ++count; });
  EXPECT_EQ(count, 18);
}

// The expected value, from the value itself (not a cast of the same width): T's value of x.
template <class S, class T>
T expected_value(S x) {
  if constexpr (std::is_signed_v<S>) {
    return static_cast<T>(static_cast<std::int64_t>(x));
  } else {
    return static_cast<T>(static_cast<std::uint64_t>(x));
  }
}

// Converts with `widen`, an output longer than the input, and checks every converted element and
// that the elements past the input keep their sentinel.
template <class S, class T, class Widen>
void check_widening(const std::string& form_name, Widen&& widen, std::mt19937_64& rng) {
  const S boundary[] = {std::numeric_limits<S>::lowest(), std::numeric_limits<S>::max(), S{0}, S{1},
                        static_cast<S>(std::numeric_limits<S>::max() - 1),
                        static_cast<S>(std::numeric_limits<S>::lowest() + 1), static_cast<S>(~S{0})};
  const std::size_t lengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257};
  for (std::size_t n : lengths) {
    for (bool random_bits : {false, true}) {
      SCOPED_TRACE(form_name + " " + std::string(type_name<S>) + " -> " + std::string(type_name<T>) +
                   ", n = " + std::to_string(n) + ", output offset " + std::to_string((n + (random_bits ? 1 : 0)) % (64 / sizeof(T))) + (random_bits ? ", random bits" : ", boundary values"));
      std::vector<S> in(n);
      for (S& x : in) {
        const std::uint64_t bits = rng();
        if (random_bits) {
          std::memcpy(&x, &bits, sizeof x);
        } else {
          x = boundary[bits % std::size(boundary)];
        }
      }
      // The output starts at several distances from a 64-byte boundary, with sentinels around it.
      const std::size_t slack = 3;
      const std::size_t offset = (n + (random_bits ? 1 : 0)) % (64 / sizeof(T));
      const T sentinel = static_cast<T>(0x5A);
      alignas(64) static T buffer[257 + 64 + 3];
      std::fill(std::begin(buffer), std::end(buffer), sentinel);
      T* const out = buffer + offset;
      widen(std::span<const S>(in), std::span<T>(out, n + slack));
      for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(buffer[i], sentinel) << "before the output";
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (expected_value<S, T>(in[i]))) << "at " << i;
      for (std::size_t i = n; i < n + slack; ++i) ASSERT_EQ(out[i], sentinel) << "at " << i;
    }
  }
}

TEST(IntWidening, SelectedStepEqualsValues) {
  std::mt19937_64 rng(5);
  for_each_widening_pair([&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    check_widening<S, T>("selected", [](std::span<const S> in, std::span<T> out) { widen_slice<S, T>(in, out); }, rng);
  });
}

TEST(IntWidening, PortableLoopEqualsValues) {
  std::mt19937_64 rng(3);
  for_each_widening_pair([&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    check_widening<S, T>(
        "portable", [](std::span<const S> in, std::span<T> out) { widen_int_to_int_portable(in.data(), out.data(), in.size()); },
        rng);
  });
}

TEST(IntWidening, EachAcceleratedFormEqualsValues) {
  const std::vector<const simd::I2iForms*> forms = simd::runnable_i2i_forms();
  if (forms.empty()) GTEST_SKIP() << "this CPU runs no accelerated integer form";
  std::mt19937_64 rng(9);
  for (const simd::I2iForms* form : forms) {
    for_each_widening_pair([&](auto s, auto t) {
      using S = typename decltype(s)::type;
      using T = typename decltype(t)::type;
      const simd::I2iFn widen = form->widen[index_of<S, IntTypes>][index_of<T, IntTypes>];
      // A form without an entry leaves the pair to the portable loop.
      if (widen == nullptr) return;
      check_widening<S, T>(
          form->name, [&](std::span<const S> in, std::span<T> out) { widen(in.data(), out.data(), in.size()); }, rng);
    });
  }
}

}  // namespace
}  // namespace vextrel
