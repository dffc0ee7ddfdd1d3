// Mode parsers and the text of CastError.
#include "settings.h"

#include <array>
#include <bit>
#include <ostream>
#include <utility>

#include "number_text.h"

namespace vextrel {
namespace {

// The order must follow RoundingMode::Value's numbering, 0 to 4: parse_mode turns a text's
// position into the mode, and text() indexes back by the value.
constexpr std::array<std::string_view, 5> kRoundingTexts = {
    "nearest-even", "towards-zero", "towards-positive", "towards-negative", "nearest-away"};
// Position 0 is Clamp and 1 is Wrap, matching OutOfRangeMode::Value.
constexpr std::array<std::string_view, 2> kOutOfRangeTexts = {"clamp", "wrap"};

// Matches byte for byte, so "Clamp" or " clamp" fails; the message is the prefix followed by the
// text as given, e.g. "Unknown out_of_range mode: Clamp".
template <class Mode, std::size_t N>
Expected<Mode, ParseError> parse_mode(std::string_view text, const std::array<std::string_view, N>& texts,
                                      std::string_view prefix) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == texts[i]) {
      return Mode(static_cast<typename Mode::Value>(i));
    }
  }
  std::string message(prefix);
  message.append(text);
  return Expected<Mode, ParseError>::failure(ParseError{std::move(message)});
}

}  // namespace

Expected<RoundingMode, ParseError> RoundingMode::from_str(std::string_view text) {
  return parse_mode<RoundingMode>(text, kRoundingTexts, "Unknown rounding mode: ");
}
std::string_view RoundingMode::text() const { return kRoundingTexts.at(value); }

Expected<OutOfRangeMode, ParseError> OutOfRangeMode::from_str(std::string_view text) {
  return parse_mode<OutOfRangeMode>(text, kOutOfRangeTexts, "Unknown out_of_range mode: ");
}
std::string_view OutOfRangeMode::text() const { return kOutOfRangeTexts.at(value); }

std::string CastError::message() const {
  std::string text;
  // A non-finite error uses only its value, and min and max are read only for out-of-range errors:
  // out_of_range(300, 0, 255) reads "Value 300 out of range [0, 255]. ...".
  if (kind == Kind::NonFinite) {
    text = "Cannot cast ";
    append_number(text, value);
    text += " to integer type without scalar_map";
  } else {
    text = "Value ";
    append_number(text, value);
    text += " out of range [";
    append_number(text, min);
    text += ", ";
    append_number(text, max);
    text += "]. Set out_of_range='clamp' or out_of_range='wrap' to handle this.";
  }
  return text;
}

bool operator==(const CastError& a, const CastError& b) {
  // Compares bits rather than using ==, so -0.0 and 0.0 differ while a NaN equals a NaN with the
  // same bits.
  const auto bits = [](float64 v) { return std::bit_cast<std::uint64_t>(v); };
  return a.kind == b.kind && bits(a.value) == bits(b.value) && bits(a.min) == bits(b.min) &&
         bits(a.max) == bits(b.max);
}

std::ostream& operator<<(std::ostream& os, const CastError& error) { return os << error.message(); }

std::ostream& operator<<(std::ostream& os, const CastResult& result) {
  // A success prints "success"; otherwise the error's message is printed.
  if (result.ok()) return os << "success";
  return os << result.error();
}

}  // namespace vextrel
