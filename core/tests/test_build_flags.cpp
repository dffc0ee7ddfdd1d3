// The build keeps the IEEE arithmetic the conversions rely on: no contraction of a*b+c into a
// fused multiply-add (POWER fuses by default), no fast-math.
#include <gtest/gtest.h>

#include <cmath>

#if defined(__FAST_MATH__) || __FINITE_MATH_ONLY__
#error "the core must be built without -ffast-math or -ffinite-math-only"
#endif

namespace {

// Read through volatile so the compiler cannot fold the expression, only compile it.
volatile double d_left = 1.0 + 0x1p-30;
volatile double d_right = 1.0 - 0x1p-30;
volatile double d_minus_one = -1.0;
volatile float f_left = 1.0f + 0x1p-13f;
volatile float f_right = 1.0f - 0x1p-13f;
volatile float f_minus_one = -1.0f;

TEST(BuildFlags, MultiplyAddIsRoundedTwice) {
  // The exact product is 1 - 2^-60 (float: 1 - 2^-26), which rounds to 1, so the sum is 0.
  // A fused multiply-add rounds once and keeps -2^-60.
  const double dl = d_left, dr = d_right, dm = d_minus_one;
  EXPECT_EQ(dl * dr + dm, 0.0);
  EXPECT_EQ(std::fma(dl, dr, dm), -0x1p-60);

  const float fl = f_left, fr = f_right, fm = f_minus_one;
  EXPECT_EQ(fl * fr + fm, 0.0f);
  EXPECT_EQ(std::fma(fl, fr, fm), -0x1p-26f);
}

}  // namespace
