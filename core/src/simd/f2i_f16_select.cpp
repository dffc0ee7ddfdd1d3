// The choice of the float16 rows of the float-to-integer table. Built with the baseline flags:
// the CPU is asked here, the accelerated file only hands out its rows.
#include <algorithm>

#include "simd/f2i_f16_forms.h"

namespace vextrel::simd {

const F2iHalfRows* f2i_f16_rows_avx512fp16() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // Every instruction set the file is compiled for, not only the ones its code names.
  if (__builtin_cpu_supports("avx512fp16") && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
      __builtin_cpu_supports("f16c")) {
    return f2i_f16_rows_avx512fp16_compiled();
  }
#endif
  return nullptr;
}

const F2iHalfRows* f2i_f16_rows_avx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2") &&
      __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")) {
    return f2i_f16_rows_avx512_compiled();
  }
#endif
  return nullptr;
}

const F2iHalfRows* f2i_f16_rows_avx2() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")) {
    return f2i_f16_rows_avx2_compiled();
  }
#endif
  return nullptr;
}

// Rows of their own rather than the AVX-512 form's float16 row, which widens and scans a block
// before converting it: the one-pass rows are ahead of it streaming from memory.
const F2iHalfRows* f2i_f16_rows_best() {
  static const F2iHalfRows* const best = [] {
    if (const F2iHalfRows* rows = f2i_f16_rows_avx512fp16()) return rows;
    if (const F2iHalfRows* rows = f2i_f16_rows_avx512()) return rows;
    return f2i_f16_rows_avx2();
  }();
  return best;
}

F2iForms f2i_with_half_rows(const F2iForms& base, const F2iHalfRows* rows) {
  F2iForms forms = base;
  if (rows != nullptr) {
    std::copy(&rows->fn[0][0][0], &rows->fn[0][0][0] + 8 * 5 * 3, &forms.fn[0][0][0][0]);
  }
  return forms;
}

}  // namespace vextrel::simd
