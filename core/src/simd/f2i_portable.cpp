// The portable float-to-integer form, and the choice of the best form for this CPU.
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
const F2iForms* f2i_forms_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")) {
    return f2i_forms_avx2_compiled();
  }
#endif
  return nullptr;
}

const F2iForms* f2i_forms_avx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")) {
    return f2i_forms_avx512_compiled();
  }
#endif
  return nullptr;
}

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
