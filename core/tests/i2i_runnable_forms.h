// The accelerated integer-to-integer forms this CPU runs, for the tests that check each of them.
#pragma once

#include <vector>

#include "simd/i2i_forms.h"

namespace vextrel::simd {

// Best first: the first is the one the kernel selects.
inline std::vector<const I2iForms*> runnable_i2i_forms() {
  std::vector<const I2iForms*> forms;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq") && i2i_forms_avx512_compiled() != nullptr) {
    forms.push_back(i2i_forms_avx512_compiled());
  }
  if (__builtin_cpu_supports("avx2") && i2i_forms_avx2_compiled() != nullptr) forms.push_back(i2i_forms_avx2_compiled());
#endif
  return forms;
}

}  // namespace vextrel::simd
