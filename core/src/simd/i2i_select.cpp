// Choice of the integer-to-integer form for this CPU, made once.
#include "simd/cpu_features.h"
#include "simd/i2i_forms.h"

namespace vextrel::simd {

const I2iForms* i2i_forms_selected() {
  static const I2iForms* const selected = [] {
    if (cpu_runs_avx512()) {
      if (const I2iForms* forms = i2i_forms_avx512_compiled()) return forms;
    }
    if (cpu_runs_avx2()) {
      if (const I2iForms* forms = i2i_forms_avx2_compiled()) return forms;
    }
    return static_cast<const I2iForms*>(nullptr);
  }();
  return selected;
}

}  // namespace vextrel::simd
