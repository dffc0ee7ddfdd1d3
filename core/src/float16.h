// IEEE 754 binary16 value type in plain integer code: exact NaN sign, quiet bit and payload.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace vextrel {

// float16 is a type of its own (never a bare uint16_t). Conversions from float32 round to
// nearest, ties to even; widenings are exact; arithmetic is done in float32 and rounded back.
class float16 {
 public:
  constexpr float16() = default;

  static constexpr float16 from_bits(std::uint16_t bits) {
    float16 h;
    h.bits_ = bits;
    return h;
  }
  constexpr std::uint16_t to_bits() const { return bits_; }

  // float32 to the nearest float16, ties to even. Magnitudes from 65520 on become infinities;
  // a NaN keeps its sign and the leading payload bits that fit, and gets the quiet bit.
  static constexpr float16 from_f32(float value) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t ax = x & 0x7FFFFFFFu;
    if (ax > 0x7F800000u) {  // NaN
      return from_bits(static_cast<std::uint16_t>(sign | 0x7E00u | ((ax >> 13) & 0x03FFu)));
    }
    if (ax >= 0x477FF000u) {  // 65520 and above (infinity included) round to infinity
      return from_bits(static_cast<std::uint16_t>(sign | 0x7C00u));
    }
    if (ax >= 0x38800000u) {  // float16 normal range: rebias and round the 13 dropped bits
      const std::uint32_t rounded = ax + 0x0FFFu + ((ax >> 13) & 1u);
      return from_bits(static_cast<std::uint16_t>(sign | ((rounded - 0x38000000u) >> 13)));
    }
    if (ax < 0x33000000u) {  // below 2^-25 (half the smallest subnormal): a zero of the same sign
      return from_bits(sign);
    }
    // Subnormal result: round the significand to a multiple of 2^-24.
    const std::uint32_t exponent = ax >> 23;
    const std::uint32_t significand = (ax & 0x007FFFFFu) | 0x00800000u;
    const std::uint32_t shift = 126u - exponent;  // 14 .. 24
    std::uint32_t q = significand >> shift;
    const std::uint32_t rest = significand & ((1u << shift) - 1u);
    const std::uint32_t half = 1u << (shift - 1u);
    if (rest > half || (rest == half && (q & 1u) != 0)) {
      ++q;  // may carry into the smallest normal, whose encoding follows on
    }
    return from_bits(static_cast<std::uint16_t>(sign | q));
  }

  // float64 to float16 goes through float32: two roundings, each to nearest even. This is
  // intended (1 + 2^-11 + 2^-40 becomes 1; 65519.998046875 becomes infinity).
  static constexpr float16 from_f64(double value) {
    if (value != value) {
      // Narrow the NaN from its bits: the hardware conversion would be free to change a
      // signalling NaN, and the result must be the same on every machine.
      const std::uint64_t x = std::bit_cast<std::uint64_t>(value);
      const auto sign = static_cast<std::uint16_t>((x >> 48) & 0x8000u);
      return from_bits(static_cast<std::uint16_t>(sign | 0x7E00u | ((x >> 42) & 0x03FFu)));
    }
    return from_f32(narrow_f64_to_f32(value));
  }

  // Exact widening. A NaN keeps its sign and payload and gets the quiet bit.
  constexpr float to_f32() const {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits_ & 0x8000u) << 16;
    const std::uint32_t exponent = (bits_ >> 10) & 0x1Fu;
    const std::uint32_t fraction = bits_ & 0x03FFu;
    if (exponent == 0x1Fu) {
      const std::uint32_t quiet = fraction != 0 ? 0x00400000u : 0u;
      return std::bit_cast<float>(sign | 0x7F800000u | quiet | (fraction << 13));
    }
    if (exponent == 0) {
      // Zero or subnormal: fraction * 2^-24, exact in float32.
      const float magnitude = static_cast<float>(fraction) * 0x1p-24f;
      return std::bit_cast<float>(sign | std::bit_cast<std::uint32_t>(magnitude));
    }
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (fraction << 13));
  }
  constexpr double to_f64() const {
    if (is_nan()) {
      const std::uint64_t sign = static_cast<std::uint64_t>(bits_ & 0x8000u) << 48;
      const std::uint64_t fraction = bits_ & 0x03FFu;
      return std::bit_cast<double>(sign | 0x7FF8000000000000ull | (fraction << 42));
    }
    return static_cast<double>(to_f32());
  }

  constexpr bool is_nan() const { return (bits_ & 0x7FFFu) > 0x7C00u; }
  constexpr bool is_infinite() const { return (bits_ & 0x7FFFu) == 0x7C00u; }
  constexpr bool is_finite() const { return (bits_ & 0x7C00u) != 0x7C00u; }
  constexpr bool signbit() const { return (bits_ & 0x8000u) != 0; }

  // IEEE comparison: NaN is unordered, +0 equals -0.
  friend constexpr bool operator==(float16 a, float16 b) { return a.to_f32() == b.to_f32(); }
  friend constexpr bool operator<(float16 a, float16 b) { return a.to_f32() < b.to_f32(); }
  friend constexpr bool operator>(float16 a, float16 b) { return a.to_f32() > b.to_f32(); }
  friend constexpr bool operator<=(float16 a, float16 b) { return a.to_f32() <= b.to_f32(); }
  friend constexpr bool operator>=(float16 a, float16 b) { return a.to_f32() >= b.to_f32(); }

  // Arithmetic in float32, rounded back to float16.
  friend constexpr float16 operator+(float16 a, float16 b) { return from_f32(a.to_f32() + b.to_f32()); }
  friend constexpr float16 operator-(float16 a, float16 b) { return from_f32(a.to_f32() - b.to_f32()); }
  // Clears the sign bit of the float32 value, as fabs does (so -0 and a negative NaN lose their
  // sign too; a comparison with zero would keep them), and rounds back, which is exact except
  // that a signalling NaN comes back quiet.
  friend constexpr float16 abs(float16 a) {
    return from_f32(std::bit_cast<float>(std::bit_cast<std::uint32_t>(a.to_f32()) & 0x7FFFFFFFu));
  }

  // float64 to float32, to nearest even, overflow to infinity, spelled out so that no
  // out-of-range conversion is left to the compiler. NaN is the caller's business.
  static constexpr float narrow_f64_to_f32(double value) {
    constexpr double kOverflow = 0x1.ffffffp127;  // the tie between FLT_MAX and 2^128
    if (value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
  }

 private:
  std::uint16_t bits_ = 0;
};

}  // namespace vextrel

template <>
class std::numeric_limits<vextrel::float16> {
 public:
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_iec559 = true;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr int digits = 11;
  static constexpr vextrel::float16 lowest() { return vextrel::float16::from_bits(0xFBFFu); }
  static constexpr vextrel::float16 max() { return vextrel::float16::from_bits(0x7BFFu); }
  static constexpr vextrel::float16 min() { return vextrel::float16::from_bits(0x0400u); }
  static constexpr vextrel::float16 denorm_min() { return vextrel::float16::from_bits(0x0001u); }
  static constexpr vextrel::float16 infinity() { return vextrel::float16::from_bits(0x7C00u); }
  static constexpr vextrel::float16 quiet_NaN() { return vextrel::float16::from_bits(0x7E00u); }
};
