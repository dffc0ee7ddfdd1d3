// The clamp fast paths: the selected whole-slice form for blocks without a NaN, and one plain
// loop per rounding mode for the block that holds one.
#include <algorithm>
#include <cstddef>

#include "rounding.h"
#include "simd/clamp_fast_paths.h"
#include "simd/f2i_forms.h"

namespace vextrel::simd {
namespace {

// lo and hi are the clamp range, both exact in S. The rounded value is compared with them
// before the conversion, so only integral values inside the target's range are converted.
template <RoundingMode::Value mode, class S, class T>
FastPathResult clamp_loop(std::span<const S> input, std::span<T> output, S lo, S hi) {
  const std::size_t n = std::min(input.size(), output.size());
  for (std::size_t i = 0; i < n; ++i) {
    const S x = input[i];
    if (x != x) return FastPathResult::failure(CastError::non_finite(static_cast<float64>(x)));
    S r = CastFloat<S>::template round<mode>(x);
    if (r < lo) r = lo;
    if (r > hi) r = hi;
    output[i] = static_cast<T>(r);
  }
  return FastPathResult::handled();
}

// Whole blocks without a NaN go through the selected form; the first block with one is
// converted by the plain loop, which stops at the NaN.
template <RoundingMode::Value mode, class S, class T>
FastPathResult clamp_blocks(std::span<const S> input, std::span<T> output, S lo, S hi) {
  const std::size_t n = std::min(input.size(), output.size());
  const F2iPrefixFn form =
      f2i_slot<S, T>(f2i_forms_selected(), RoundingMode(mode), OptionalOutOfRangeMode::Clamp);
  std::size_t done = 0;
  while (true) {
    done += form(input.data() + done, output.data() + done, n - done);
    if (done >= n) return FastPathResult::handled();
    const std::size_t len = std::min(n - done, kF2iBlock);
    const FastPathResult block = clamp_loop<mode>(input.subspan(done, len), output.subspan(done, len), lo, hi);
    if (block.is_error()) return block;
    done += len;
  }
}

template <class S, class T>
FastPathResult clamp_by_mode(std::span<const S> input, std::span<T> output, RoundingMode rounding, S lo, S hi) {
  switch (rounding.value) {
    case RoundingMode::NearestEven:
      return clamp_blocks<RoundingMode::NearestEven>(input, output, lo, hi);
    case RoundingMode::TowardsZero:
      return clamp_blocks<RoundingMode::TowardsZero>(input, output, lo, hi);
    case RoundingMode::TowardsPositive:
      return clamp_blocks<RoundingMode::TowardsPositive>(input, output, lo, hi);
    case RoundingMode::TowardsNegative:
      return clamp_blocks<RoundingMode::TowardsNegative>(input, output, lo, hi);
    case RoundingMode::NearestAway:
      break;
  }
  // Ties away from zero rounds through |x| + 0.5 in the source precision; the kernel's own
  // loop does that, so it is left to the caller.
  return FastPathResult::not_handled();
}

}  // namespace

FastPathResult try_f32_to_u8_clamp(std::span<const float32> input, std::span<uint8> output, RoundingMode rounding) {
  return clamp_by_mode(input, output, rounding, 0.0f, 255.0f);
}

FastPathResult try_f64_to_u8_clamp(std::span<const float64> input, std::span<uint8> output, RoundingMode rounding) {
  return clamp_by_mode(input, output, rounding, 0.0, 255.0);
}

FastPathResult try_f64_to_i32_clamp(std::span<const float64> input, std::span<int32> output, RoundingMode rounding) {
  return clamp_by_mode(input, output, rounding, -2147483648.0, 2147483647.0);
}

}  // namespace vextrel::simd
