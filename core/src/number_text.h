// Plain decimal text of a float64: shortest round-trip digits, never an exponent.
#pragma once

#include <string>

namespace vextrel {

// NaN prints as "NaN", infinities as "inf" and "-inf", zeros as "0" and "-0"; any other value
// as its shortest round-trip digits laid out positionally (2^63 prints 9223372036854776000,
// 1e-7 prints 0.0000001).
void append_number(std::string& out, double value);
std::string format_number(double value);

}  // namespace vextrel
