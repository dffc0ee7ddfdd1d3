// The conversion step of each pair (inline copy or widening, or the pair's kernel), and whether
// the pair's large outputs are streamed (the runner is the core's aligned_runner.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "element_types.h"
#include "kernels.h"
#include "pair_kinds.h"
#include "scalar_map.h"
#include "settings.h"
#include "widening.h"

namespace vextrel::py {

// The settings of one call as the dispatcher received them; a step reads only those its pair uses.
struct CallModes {
  RoundingMode rounding = RoundingMode::NearestEven;
  OptionalOutOfRangeMode out_of_range = OptionalOutOfRangeMode::NoMode;
};

// Identity step: a bytewise copy without a map (NaN payloads and signed zeros survive; source
// and destination may be the same buffer); with a map each element is looked up first and
// every value moves as bytes, never through a float register.
template <Element S>
void identity_step(std::span<const S> input, std::span<S> output, const ScalarMapView<S, S>& map) {
  const std::size_t n = std::min(input.size(), output.size());
  if (map.empty()) {
    if (n != 0) std::memmove(output.data(), input.data(), n * sizeof(S));
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const S* target = lookup_scalar_map(map, input[i]);
    std::memmove(&output[i], target ? target : &input[i], sizeof(S));
  }
}

// Widening step: every value of S is exactly (or, for int64/uint64 to float64, to nearest even)
// a value of T, so a plain conversion serves; the map is applied first when it has entries.
template <IntElement S, Element T>
void widening_step(std::span<const S> input, std::span<T> output, const ScalarMapView<S, T>& map) {
  const std::size_t n = std::min(input.size(), output.size());
  if (map.empty()) {
    widen_slice<S, T>(input, output);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const T* target = lookup_scalar_map(map, input[i]);
    if (target) {
      std::memcpy(&output[i], target, sizeof(T));
    } else {
      output[i] = static_cast<T>(input[i]);
    }
  }
}

// The one conversion step of the pair (S, T) over aligned slices.
template <Element S, Element T>
CastResult conversion_step(std::span<const S> input, std::span<T> output, const ScalarMapView<S, T>& map,
                           CallModes modes) {
  constexpr PairKind kind = pair_kind<S, T>();
  if constexpr (kind == PairKind::Identity) {
    identity_step<S>(input, output, map);
    return CastResult::success();
  } else if constexpr (kind == PairKind::Widening) {
    widening_step<S, T>(input, output, map);
    return CastResult::success();
  } else {
    // Only the settings the kernel family reads are filled in; the others keep their defaults.
    CastConfig<S, T> config{map, OptionalOutOfRangeMode::NoMode, RoundingMode::NearestEven};
    constexpr ModesRead modes_used = modes_read<S, T>();
    if constexpr (modes_used == ModesRead::OutOfRange || modes_used == ModesRead::Both) {
      config.out_of_range = modes.out_of_range;
    }
    if constexpr (modes_used == ModesRead::Rounding || modes_used == ModesRead::Both) {
      config.rounding = modes.rounding;
    }
    return convert_slice<S, T>(input, output, config);
  }
}

// Whether the pair's large outputs are streamed. Measured on outputs of 10^7 and 3 * 10^7
// elements: streaming pays where the output is at least half the input's size (1.8 times faster
// for uint8 to uint64, 1.1 to 1.4 times for int32 to uint32, up to 1.2 times for int32 to int16),
// and costs where the input dominates the traffic (float32 to int8 and int32 to int8 at 10^7
// elements 1.1 to 1.3 times slower, int64 to int8 up to 1.3 times slower): the few output lines
// are then cheaper to keep in cache than to send to memory past it. An identity step is a block
// copy already, which the C library streams itself.
template <Element S, Element T>
inline constexpr bool kStreamsLargeOutputs = pair_kind<S, T>() != PairKind::Identity && 2 * sizeof(T) >= sizeof(S);

}  // namespace vextrel::py
