// What the float-to-integer tests share: short names of the settings for tables of cases, and
// outputs pre-filled with a sentinel so that untouched elements show.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "settings.h"

namespace vextrel::f2i_test {

inline constexpr RoundingMode NE = RoundingMode::NearestEven;
inline constexpr RoundingMode TZ = RoundingMode::TowardsZero;
inline constexpr RoundingMode TP = RoundingMode::TowardsPositive;
inline constexpr RoundingMode TN = RoundingMode::TowardsNegative;
inline constexpr RoundingMode NA = RoundingMode::NearestAway;
inline constexpr OptionalOutOfRangeMode Clamp = OptionalOutOfRangeMode::Clamp;
inline constexpr OptionalOutOfRangeMode Wrap = OptionalOutOfRangeMode::Wrap;
inline constexpr OptionalOutOfRangeMode NoMode = OptionalOutOfRangeMode::NoMode;

inline constexpr unsigned char kSentinel = 0x5A;

template <class T>
std::vector<T> sentinel_filled(std::size_t n) {
  std::vector<T> v(n);
  if (n != 0) std::memset(v.data(), kSentinel, n * sizeof(T));
  return v;
}

}  // namespace vextrel::f2i_test
