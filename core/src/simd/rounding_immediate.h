// The x86 rounding-control immediate of each directed rounding mode and of nearest-even, for the
// round, roundscale and embedded-rounding instructions. Ties away from zero has none: the forms
// build it from other steps.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include "settings.h"

namespace vextrel::simd {

// A constant rather than a function, so no copy of a function is compiled into any
// instruction-set file (and clang 14 takes it where it rejects a consteval call in a template).
template <RoundingMode::Value mode>
inline constexpr int kRoundingImmediate = mode == RoundingMode::NearestEven       ? _MM_FROUND_TO_NEAREST_INT
                                          : mode == RoundingMode::TowardsZero     ? _MM_FROUND_TO_ZERO
                                          : mode == RoundingMode::TowardsPositive ? _MM_FROUND_TO_POS_INF
                                                                                  : _MM_FROUND_TO_NEG_INF;

}  // namespace vextrel::simd
#endif
