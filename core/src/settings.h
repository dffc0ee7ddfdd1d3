// Conversion settings and errors: the modes and their parsers, CastError, MapEntry, the map's view, CastConfig.
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "element_types.h"
#include "result.h"

namespace vextrel {

struct RoundingMode {
  enum Value : std::uint8_t {
    NearestEven = 0,
    TowardsZero = 1,
    TowardsPositive = 2,
    TowardsNegative = 3,
    NearestAway = 4,
  };
  Value value = NearestEven;

  constexpr RoundingMode() = default;
  constexpr RoundingMode(Value v) : value(v) {}
  friend constexpr bool operator==(RoundingMode, RoundingMode) = default;

  // Exactly one of the five texts, byte for byte; "Unknown rounding mode: {}" otherwise.
  static Expected<RoundingMode, ParseError> from_str(std::string_view text);
  std::string_view text() const;
};

struct OutOfRangeMode {
  enum Value : std::uint8_t {
    Clamp = 0,
    Wrap = 1,
  };
  Value value = Clamp;

  constexpr OutOfRangeMode() = default;
  constexpr OutOfRangeMode(Value v) : value(v) {}
  friend constexpr bool operator==(OutOfRangeMode, OutOfRangeMode) = default;

  // "clamp" or "wrap"; "Unknown out_of_range mode: {}" otherwise.
  static Expected<OutOfRangeMode, ParseError> from_str(std::string_view text);
  std::string_view text() const;
};

// The optional out-of-range mode in one byte, the form the drivers hand on: no mode is 2.
enum class OptionalOutOfRangeMode : std::uint8_t {
  Clamp = 0,
  Wrap = 1,
  NoMode = 2,
};
constexpr OptionalOutOfRangeMode to_optional(std::optional<OutOfRangeMode> mode) {
  return mode ? static_cast<OptionalOutOfRangeMode>(mode->value) : OptionalOutOfRangeMode::NoMode;
}

// The kernels' only error. Every field is a float64; the message is made only when shown.
struct CastError {
  enum class Kind : std::uint8_t { NonFinite, OutOfRange };
  Kind kind = Kind::NonFinite;
  float64 value = 0.0;
  float64 min = 0.0;
  float64 max = 0.0;

  static constexpr CastError non_finite(float64 value) { return {Kind::NonFinite, value, 0.0, 0.0}; }
  static constexpr CastError out_of_range(float64 value, float64 min, float64 max) {
    return {Kind::OutOfRange, value, min, max};
  }

  // "Cannot cast {} to integer type without scalar_map" or
  // "Value {} out of range [{}, {}]. Set out_of_range='clamp' or out_of_range='wrap' to handle this."
  std::string message() const;

  // Field-by-field identity, bit for bit (so NaN values compare equal to themselves).
  friend bool operator==(const CastError& a, const CastError& b);
};
std::ostream& operator<<(std::ostream& os, const CastError& error);

// Success, or exactly one CastError.
class [[nodiscard]] CastResult {
 public:
  constexpr CastResult() = default;
  constexpr CastResult(CastError error) : error_(error) {}
  static constexpr CastResult success() { return {}; }

  constexpr bool ok() const { return !error_.has_value(); }
  constexpr const CastError& error() const { return *error_; }
  friend bool operator==(const CastResult&, const CastResult&) = default;

 private:
  std::optional<CastError> error_;
};
std::ostream& operator<<(std::ostream& os, const CastResult& result);

template <Element S, Element T>
struct MapEntry {
  S source;
  T target;
};

// The index of a long map's first occurrences (scalar_map.h).
template <Element S>
class ScalarMapIndex;

// What a kernel reads of a scalar map: its entries and, for a long map, their index (null for a
// straight scan). It refers to storage it does not own and is only ever read.
template <Element S, Element T>
class ScalarMapView {
 public:
  using Entries = std::span<const MapEntry<S, T>>;

  constexpr ScalarMapView() = default;
  // Entries alone, looked up by the straight scan (anything a span of entries is made from).
  template <class R>
    requires std::convertible_to<R&&, Entries>
  constexpr ScalarMapView(R&& entries) : entries_(std::forward<R>(entries)) {}
  // The index must have been built from these entries.
  constexpr ScalarMapView(Entries entries, const ScalarMapIndex<S>* index) : entries_(entries), index_(index) {}

  constexpr bool empty() const { return entries_.empty(); }
  constexpr Entries entries() const { return entries_; }
  constexpr const ScalarMapIndex<S>* index() const { return index_; }

 private:
  Entries entries_;
  const ScalarMapIndex<S>* index_ = nullptr;
};

// The settings lent to one kernel call. Each kernel family reads only the fields it uses:
// integer-to-float ignores out_of_range, integer-to-integer ignores rounding.
template <Element S, Element T>
struct CastConfig {
  ScalarMapView<S, T> scalar_map;
  OptionalOutOfRangeMode out_of_range = OptionalOutOfRangeMode::NoMode;
  RoundingMode rounding = RoundingMode::NearestEven;
};

}  // namespace vextrel
