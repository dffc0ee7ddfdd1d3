// Chooses the float-conversion forms once, from what the CPU offers; the portable set always exists.
#include "simd/cpu_features.h"
#include "simd/tofloat_fast_paths.h"

namespace vextrel::simd {
namespace {

template <class S, class T>
std::size_t convert_nothing(const S*, T*, std::size_t, RoundingMode, bool) {
  return 0;
}

template <class S, class T>
std::size_t widen_nothing(const S*, T*, std::size_t) {
  return 0;
}

}  // namespace

const ToFloatForms& tofloat_forms_portable() {
  static constexpr ToFloatForms forms{
      "portable",
      convert_nothing<float16, float32>,
      convert_nothing<float16, float64>,
      convert_nothing<float32, float64>,
      convert_nothing<float32, float16>,
      convert_nothing<float64, float16>,
      convert_nothing<float64, float32>,
      convert_nothing<int8, float16>,
      convert_nothing<int16, float16>,
      convert_nothing<int32, float16>,
      convert_nothing<int64, float16>,
      convert_nothing<uint8, float16>,
      convert_nothing<uint16, float16>,
      convert_nothing<uint32, float16>,
      convert_nothing<uint64, float16>,
      convert_nothing<int32, float32>,
      convert_nothing<int64, float32>,
      convert_nothing<uint32, float32>,
      convert_nothing<uint64, float32>,
      widen_nothing<int8, float32>,
      widen_nothing<int16, float32>,
      widen_nothing<uint8, float32>,
      widen_nothing<uint16, float32>,
      widen_nothing<int8, float64>,
      widen_nothing<int16, float64>,
      widen_nothing<int32, float64>,
      widen_nothing<int64, float64>,
      widen_nothing<uint8, float64>,
      widen_nothing<uint16, float64>,
      widen_nothing<uint32, float64>,
      widen_nothing<uint64, float64>,
  };
  return forms;
}

// The CPU is asked here, in code built with the baseline flags; the accelerated files only hand
// out their sets.
const ToFloatForms* tofloat_forms_avx512() { return cpu_runs_avx512() ? tofloat_forms_avx512_compiled() : nullptr; }

const ToFloatForms* tofloat_forms_avx2() { return cpu_runs_avx2() ? tofloat_forms_avx2_compiled() : nullptr; }

const ToFloatForms& tofloat_forms() {
  static const ToFloatForms* const chosen = [] {
    if (const ToFloatForms* forms = tofloat_forms_avx512()) return forms;
    if (const ToFloatForms* forms = tofloat_forms_avx2()) return forms;
    return &tofloat_forms_portable();
  }();
  return *chosen;
}

}  // namespace vextrel::simd
