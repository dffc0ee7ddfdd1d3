// Chooses the float-conversion forms once, from what the CPU offers; the portable set always exists.
#include "simd/cpu_features.h"
#include "simd/tofloat_fast_paths.h"
#include "simd/tofloat_table.h"

namespace vextrel::simd {

const ToFloatForms& tofloat_forms_portable() {
  static constexpr ToFloatForms forms = make_tofloat_forms<NoToFloatForms>("portable");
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
