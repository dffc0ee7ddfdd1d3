// Choice of the integer-to-integer form for this CPU, made once.
#include "simd/i2i_forms.h"

namespace vextrel::simd {

const I2iForms* i2i_forms_selected() {
  static const I2iForms* const selected = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")) {
      if (const I2iForms* forms = i2i_forms_avx512_compiled()) return forms;
    }
    if (__builtin_cpu_supports("avx2")) {
      if (const I2iForms* forms = i2i_forms_avx2_compiled()) return forms;
    }
#endif
    return static_cast<const I2iForms*>(nullptr);
  }();
  return selected;
}

}  // namespace vextrel::simd
