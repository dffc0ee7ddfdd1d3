// Float-to-integer steps over the vector layer that the block forms (f2i_block.h) and the
// float16 rows widened to float32 share: the rounding of a vector in each mode, and the test
// for lanes that need the element loop. Internal linkage and compiler intrinsics only, as in
// vec_x86.h.
#pragma once

#if defined(__x86_64__) && defined(__AVX2__)
#include <limits>
#include <type_traits>

#include "bounds.h"
#include "element_types.h"
#include "settings.h"
#include "simd/rounding_immediate.h"
#include "simd/vec_x86.h"

namespace vextrel::simd {
namespace {

// Rounding to integral lanes as the element loop rounds (CastFloat::round): NearestAway is
// floor(|x| + 0.5) with x's sign, one addition in the lanes' type (exact for float16 widened to
// float32). Lanes that are NaN only pass through; the callers never keep them.
template <class Vec, RoundingMode::Value mode>
inline typename Vec::V f2i_round_vector(typename Vec::V x) {
  if constexpr (mode == RoundingMode::NearestAway) {
    const typename Vec::V s = Vec::add(Vec::abs(x), Vec::set1(static_cast<typename Vec::Scalar>(0.5)));
    return Vec::bit_or(Vec::template round<_MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC>(s), Vec::sign(x));
  } else {
    constexpr int imm = kRoundingImmediate<mode> | _MM_FROUND_NO_EXC;
    return Vec::template round<imm>(x);
  }
}

// For the float16 rows: the largest finite half, and T's extremes as named constants rather than
// calls (at -O0 a call would emit an out-of-line copy built for the including file's
// instruction set, which the linker could pick for every other caller).
constexpr float kHalfMax = 65504.0f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
template <class T>
constexpr T kLowest = std::numeric_limits<T>::lowest();
template <class T>
constexpr T kMax = std::numeric_limits<T>::max();

// float16 lanes widened to float32 (x) and rounded (r) that need the element loop: NaN in every
// mode, infinities under Wrap, rounded values outside the pair's bounds without a mode.
template <class Vec, class T, OptionalOutOfRangeMode range>
inline typename Vec::M f2i_half_lanes_needing_loop(typename Vec::V x, typename Vec::V r) {
  if constexpr (range == OptionalOutOfRangeMode::Clamp) {
    return Vec::template cmp<_CMP_UNORD_Q>(x, x);
  } else if constexpr (range == OptionalOutOfRangeMode::Wrap) {
    return Vec::template cmp<_CMP_NLT_UQ>(Vec::abs(x), Vec::set1(kInfinity));
  } else {
    constexpr float min = PairBounds<float16, T>::min.to_f32();
    constexpr float max = PairBounds<float16, T>::max.to_f32();
    return Vec::either(Vec::template cmp<_CMP_NGE_UQ>(r, Vec::set1(min)), Vec::template cmp<_CMP_NLE_UQ>(r, Vec::set1(max)));
  }
}

}  // namespace
}  // namespace vextrel::simd
#endif
