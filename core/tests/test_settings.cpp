// Mode parsers, CastError messages, the number text, scalar-map lookup and pair bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bounds.h"
#include "number_text.h"
#include "scalar_map.h"
#include "settings.h"

namespace vextrel {
namespace {

TEST(Smoke, NumberTable) {
  EXPECT_EQ(format_number(300.0), "300");
  EXPECT_EQ(format_number(0x1p63), "9223372036854776000");
  EXPECT_EQ(format_number(1e-7), "0.0000001");
  EXPECT_EQ(format_number(65520.5), "65520.5");
  EXPECT_EQ(format_number(3.4028234663852886e38), "340282346638528860000000000000000000000");
  EXPECT_EQ((PairBounds<float32, int32>::max_f64), 2147483648.0);
  EXPECT_EQ((PairBounds<int64, uint64>::max_f64), 0x1p63);
  EXPECT_EQ((PairBounds<float16, int16>::max.to_f32()), 32768.0f);
  EXPECT_TRUE((PairBounds<float16, int32>::max.is_infinite()));
}

}  // namespace
}  // namespace vextrel
