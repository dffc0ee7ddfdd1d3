// Plain decimal text of a float64 from std::to_chars' shortest scientific form.
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace vextrel {

void append_number(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  if (std::isinf(value)) {
    out += "inf";
    return;
  }
  if (value == 0.0) {
    out += '0';
    return;
  }
  // Shortest digits that read back exactly, as d.ddde±X. chars_format::fixed would print the
  // exact value of large integers instead of the shortest digits.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = 0;
  std::from_chars(text.data() + e_pos + (text[e_pos + 1] == '+' ? 2 : 1), text.data() + text.size(), exp10);
  // The value is 0.d1...dk x 10^e with e = exp10 + 1.
  const int e = exp10 + 1;
  const int k = static_cast<int>(digits.size());
  if (e <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e), '0');
    out += digits;
  } else if (e < k) {
    out.append(digits, 0, static_cast<std::size_t>(e));
    out += '.';
    out.append(digits, static_cast<std::size_t>(e));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(e - k), '0');
  }
  (void)ec;
}

std::string format_number(double value) {
  std::string out;
  append_number(out, value);
  return out;
}

}  // namespace vextrel
