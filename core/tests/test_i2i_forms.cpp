// The integer-to-integer whole-slice forms (the kernel's portable loops and every accelerated
// form this CPU runs, each on its own) against the element loop: outputs, the first failing
// element, and untouched outputs, on boundary values and random bit patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "int_to_int.h"
#include "i2i_runnable_forms.h"
#include "simd/i2i_forms.h"

namespace vextrel {
namespace {

using Mode = OptionalOutOfRangeMode;
namespace d = int_to_int_detail;

// A form under test: converts n elements, returns how many (n, or the first failing index).
template <class S, class T>
using FormCall = std::size_t (*)(const S*, T*, std::size_t, Mode);

template <class S, class T>
std::size_t portable_form(const S* in, T* out, std::size_t n, Mode mode) {
  if (mode == Mode::Clamp) {
    d::clamp_all(in, out, n);
    return n;
  }
  if (mode == Mode::Wrap) {
    d::wrap_all(in, out, n);
    return n;
  }
  // The checked loop reports the failing value only: find its index as the element loop does.
  if (d::checked_all(in, out, n).ok()) return n;
  std::size_t i = 0;
  while (d::IntPair<S, T>::in_range(in[i])) ++i;
  return i;
}

// The form under test, set before each sweep (a plain function pointer cannot capture it).
const simd::I2iForms* g_forms = nullptr;

template <class S, class T>
std::size_t accelerated_form(const S* in, T* out, std::size_t n, Mode mode) {
  constexpr std::size_t row = index_of<S, IntTypes>;
  constexpr std::size_t column = index_of<T, IntTypes>;
  const simd::I2iFn fn = mode == Mode::Clamp  ? g_forms->clamp[row][column]
                         : mode == Mode::Wrap ? g_forms->wrap[row][column]
                                              : g_forms->checked[row][column];
  // A form may leave wrap to the kernel's portable loop (always for equal widths, a block copy):
  // the kernel runs that loop then.
  if (fn == nullptr) {
    EXPECT_EQ(mode, Mode::Wrap) << "no entry in " << g_forms->name;
    return portable_form(in, out, n, mode);
  }
  return fn(in, out, n);
}

// v + delta, modulo 2^(bits of S).
template <class S>
S shifted(S v, int delta) {
  using U = std::make_unsigned_t<S>;
  return static_cast<S>(static_cast<U>(static_cast<U>(v) + static_cast<U>(static_cast<S>(delta))));
}

// Boundary values of the pair: both types' extremes and the values next to T's bounds.
template <class S, class T>
std::vector<S> boundary_values() {
  using B = PairBounds<S, T>;
  std::vector<S> values = {std::numeric_limits<S>::lowest(), std::numeric_limits<S>::max(), S{0}, S{1},
                           shifted(std::numeric_limits<S>::max(), -1), shifted(std::numeric_limits<S>::lowest(), 1)};
  for (int delta : {-1, 0, 1}) {
    values.push_back(shifted(B::min, delta));
    values.push_back(shifted(B::max, delta));
  }
  if constexpr (std::is_signed_v<S>) values.push_back(S{-1});
  return values;
}

template <class S, class T>
void check_form(const char* form_name, FormCall<S, T> form, std::mt19937_64& rng) {
  const std::vector<S> boundary = boundary_values<S, T>();
  // Around the lane counts of every vector width, and around the range-checked loops' chunks.
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 64, 100, 127, 128, 129, 200, 256, 300, 511, 600};
  for (Mode mode : {Mode::Clamp, Mode::Wrap, Mode::NoMode}) {
    for (std::size_t n : lengths) {
      for (int kind = 0; kind < 5; ++kind) {
        // kind 0: boundary values; 1: random bit patterns; 2: in range with one outlier at a
        // random place; 3: all in range; 4: in range but the last element, below the range
        // where S reaches below it.
        std::vector<S> in(n);
        for (S& x : in) {
          const std::uint64_t bits = rng();
          if (kind == 0) {
            x = boundary[bits % boundary.size()];
          } else if (kind == 1) {
            std::memcpy(&x, &bits, sizeof x);
          } else {
            x = static_cast<S>(PairBounds<S, T>::min + static_cast<S>(bits % 97));
          }
        }
        if (kind == 2 && n != 0) in[rng() % n] = std::numeric_limits<S>::max();
        if (kind == 4 && n != 0) {
          in[n - 1] = d::IntPair<S, T>::below_possible ? std::numeric_limits<S>::lowest() : std::numeric_limits<S>::max();
        }
        // The output starts at several distances from a 64-byte boundary (the forms convert the
        // elements before it on their own), with a sentinel before and after it.
        const std::size_t offset = (n + static_cast<std::size_t>(kind)) % (64 / sizeof(T));
        SCOPED_TRACE(std::string(form_name) + " " + std::string(type_name<S>) + " -> " + std::string(type_name<T>) +
                     (mode == Mode::Clamp ? ", clamp" : mode == Mode::Wrap ? ", wrap" : ", no mode") + ", n = " + std::to_string(n) +
                     ", kind " + std::to_string(kind) + ", output offset " + std::to_string(offset));
        const std::size_t slack = 3;
        alignas(64) static T fast_buffer[600 + 64 + 3];
        std::fill(std::begin(fast_buffer), std::end(fast_buffer), static_cast<T>(0x5A));
        T* const fast = fast_buffer + offset;
        std::vector<T> slow(n + slack, static_cast<T>(0x5A));
        const std::size_t done = form(in.data(), fast, n, mode);
        const CastConfig<S, T> config{{}, mode, {}};
        const CastResult expected = d::convert_with_map(in.data(), slow.data(), n, config);
        std::size_t expected_done = n;
        if (!expected.ok()) {
          expected_done = 0;
          while (d::IntPair<S, T>::in_range(in[expected_done])) ++expected_done;
          ASSERT_LT(done, n);
          using P = d::IntPair<S, T>;
          EXPECT_EQ(P::out_of_range(in[done]).message(), expected.error().message());
        }
        ASSERT_EQ(done, expected_done);
        for (std::size_t i = 0; i < offset; ++i) ASSERT_EQ(fast_buffer[i], static_cast<T>(0x5A)) << "before the output";
        ASSERT_EQ(std::memcmp(fast, slow.data(), slow.size() * sizeof(T)), 0);
      }
    }
  }
}

template <class F>
void for_each_kernel_pair(F&& f) {
  for_each_pair(IntTypes{}, IntTypes{}, [&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    if constexpr (IntKernelPair<S, T>) f(s, t);
  });
}

TEST(IntToIntForms, PortableEqualsElementLoop) {
  std::mt19937_64 rng(7);
  for_each_kernel_pair([&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    check_form<S, T>("portable", &portable_form<S, T>, rng);
  });
}

TEST(IntToIntForms, EachAcceleratedFormEqualsElementLoop) {
  const std::vector<const simd::I2iForms*> forms = simd::runnable_i2i_forms();
  if (forms.empty()) GTEST_SKIP() << "this CPU runs no accelerated integer form";
  std::mt19937_64 rng(11);
  for (const simd::I2iForms* form : forms) {
    g_forms = form;
    for_each_kernel_pair([&](auto s, auto t) {
      using S = typename decltype(s)::type;
      using T = typename decltype(t)::type;
      check_form<S, T>(form->name, &accelerated_form<S, T>, rng);
    });
  }
}

TEST(IntToIntForms, KernelSelectsTheBestFormTheCpuRuns) {
  const std::vector<const simd::I2iForms*> forms = simd::runnable_i2i_forms();
  EXPECT_EQ(simd::i2i_forms_selected(), forms.empty() ? nullptr : forms.front());
}

}  // namespace
}  // namespace vextrel
