// The portable float-to-integer form, and the choice of the best form for this CPU.
#include "simd/cpu_features.h"
#include "simd/f2i_block.h"
#include "simd/f2i_f16_forms.h"
#include "simd/f2i_forms.h"

namespace vextrel::simd {
namespace {
constexpr F2iForms kPortableForms = f2i_make_forms("portable");
}  // namespace

const F2iForms& f2i_forms_portable() { return kPortableForms; }

// The CPU is asked here, in code built with the baseline flags; the accelerated files only
// hand out their tables.
const F2iForms* f2i_forms_avx2() { return cpu_runs_avx2() ? f2i_forms_avx2_compiled() : nullptr; }

const F2iForms* f2i_forms_avx512() { return cpu_runs_avx512() ? f2i_forms_avx512_compiled() : nullptr; }

// The float16 row comes from the float16 forms where the CPU runs one of them.
const F2iForms& f2i_forms_selected() {
  static const F2iForms chosen = f2i_with_half_rows(*[] {
    if (const F2iForms* forms = f2i_forms_avx512()) return forms;
    if (const F2iForms* forms = f2i_forms_avx2()) return forms;
    return &kPortableForms;
  }(), f2i_f16_rows_best());
  return chosen;
}

}  // namespace vextrel::simd
