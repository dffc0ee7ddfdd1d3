// What many core test suites share: every rounding mode and out-of-range setting, the setting's
// name in failure messages, the decimal text of 128-bit integers, and a walk over listed pairs.
#pragma once

#include <array>
#include <string>

#include "element_types.h"
#include "settings.h"

namespace vextrel::test_common {

// In the order of their values, so that a row of five results per mode is indexed by position.
inline constexpr std::array<RoundingMode, 5> kModes = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                                       RoundingMode::TowardsPositive, RoundingMode::TowardsNegative,
                                                       RoundingMode::NearestAway};
inline constexpr std::array<OptionalOutOfRangeMode, 3> kRanges = {
    OptionalOutOfRangeMode::Clamp, OptionalOutOfRangeMode::Wrap, OptionalOutOfRangeMode::NoMode};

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

// Decimal text of any value of the integer types, and of the wider values the references hold.
inline std::string int128_text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // Negated as unsigned, so that the most negative value has a magnitude too.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  while (u != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Calls check.template operator()<S, T>() for every std::pair<S, T> of a list, in order: for
// tests that take a chosen set of pairs rather than every pair of two type lists.
template <class... Pairs, class Check>
void for_each_listed_pair(TypeList<Pairs...>, Check&& check) {
  (check.template operator()<typename Pairs::first_type, typename Pairs::second_type>(), ...);
}

}  // namespace vextrel::test_common
