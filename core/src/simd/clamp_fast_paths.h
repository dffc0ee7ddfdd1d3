// Whole-slice fast paths of the float-to-integer Clamp conversion for three pairs.
#pragma once

#include <span>

#include "element_types.h"
#include "settings.h"

namespace vextrel::simd {

// The answer of a fast path: handled (the outputs are written), not handled (nothing was
// decided; the caller converts the slices itself) or the first CastError.
class [[nodiscard]] FastPathResult {
 public:
  enum class Outcome : std::uint8_t { Handled, NotHandled, Failed };

  static constexpr FastPathResult handled() { return FastPathResult(Outcome::Handled, {}); }
  static constexpr FastPathResult not_handled() { return FastPathResult(Outcome::NotHandled, {}); }
  static constexpr FastPathResult failure(CastError error) { return FastPathResult(Outcome::Failed, error); }

  constexpr Outcome outcome() const { return outcome_; }
  constexpr bool is_handled() const { return outcome_ == Outcome::Handled; }
  constexpr bool is_not_handled() const { return outcome_ == Outcome::NotHandled; }
  constexpr bool is_error() const { return outcome_ == Outcome::Failed; }
  // Only meaningful when is_error().
  constexpr const CastError& error() const { return error_; }

 private:
  constexpr FastPathResult(Outcome outcome, CastError error) : outcome_(outcome), error_(error) {}
  Outcome outcome_;
  CastError error_;
};

// Each converts the first min(input.size(), output.size()) elements in index order: NaN stops
// with NonFinite (earlier outputs written, the rest untouched); any other value is rounded in
// its own type by the mode and clamped to the target's range. NearestAway is not handled
// here. The spans must be aligned for their element types.
FastPathResult try_f32_to_u8_clamp(std::span<const float32> input, std::span<uint8> output, RoundingMode rounding);
FastPathResult try_f64_to_u8_clamp(std::span<const float64> input, std::span<uint8> output, RoundingMode rounding);
FastPathResult try_f64_to_i32_clamp(std::span<const float64> input, std::span<int32> output, RoundingMode rounding);

}  // namespace vextrel::simd
