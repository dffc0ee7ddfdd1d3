// The accelerated integer-to-integer forms this CPU runs, for the tests that check each of them.
#pragma once

#include <vector>

#include "simd/cpu_features.h"
#include "simd/i2i_forms.h"

namespace vextrel::simd {

// Best first: the first is the one the kernel selects.
inline std::vector<const I2iForms*> runnable_i2i_forms() {
  std::vector<const I2iForms*> forms;
  if (cpu_runs_avx512() && i2i_forms_avx512_compiled() != nullptr) forms.push_back(i2i_forms_avx512_compiled());
  if (cpu_runs_avx2() && i2i_forms_avx2_compiled() != nullptr) forms.push_back(i2i_forms_avx2_compiled());
  return forms;
}

}  // namespace vextrel::simd
