// The choice of the float16 rows of the float-to-integer table. Built with the baseline flags:
// the CPU is asked here, the accelerated file only hands out its rows.
#include <algorithm>

#include "simd/cpu_features.h"
#include "simd/f2i_f16_forms.h"

namespace vextrel::simd {

const F2iHalfRows* f2i_f16_rows_avx512fp16() {
  return cpu_runs_avx512fp16() ? f2i_f16_rows_avx512fp16_compiled() : nullptr;
}

const F2iHalfRows* f2i_f16_rows_avx512() { return cpu_runs_avx512() ? f2i_f16_rows_avx512_compiled() : nullptr; }

const F2iHalfRows* f2i_f16_rows_avx2() { return cpu_runs_avx2() ? f2i_f16_rows_avx2_compiled() : nullptr; }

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
