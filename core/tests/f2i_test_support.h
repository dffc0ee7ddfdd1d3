// What the float-to-integer tests share: every rounding mode and out-of-range setting, their
// names in failure messages, and outputs pre-filled with a sentinel so that untouched elements
// show.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "settings.h"

namespace vextrel::f2i_test {

inline constexpr RoundingMode kModes[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                          RoundingMode::TowardsPositive, RoundingMode::TowardsNegative,
                                          RoundingMode::NearestAway};
inline constexpr OptionalOutOfRangeMode kRanges[] = {OptionalOutOfRangeMode::Clamp, OptionalOutOfRangeMode::Wrap,
                                                     OptionalOutOfRangeMode::NoMode};
inline constexpr unsigned char kSentinel = 0x5A;

inline const char* range_name(OptionalOutOfRangeMode range) {
  switch (range) {
    case OptionalOutOfRangeMode::Clamp:
      return "clamp";
    case OptionalOutOfRangeMode::Wrap:
      return "wrap";
    case OptionalOutOfRangeMode::NoMode:
      break;
  }
  return "no mode";
}

template <class T>
std::vector<T> sentinel_filled(std::size_t n) {
  std::vector<T> v(n);
  if (n != 0) std::memset(v.data(), kSentinel, n * sizeof(T));
  return v;
}

}  // namespace vextrel::f2i_test
