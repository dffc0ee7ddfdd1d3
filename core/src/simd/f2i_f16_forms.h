// Float16-to-integer rows of their own: forms that take float16 sources in half precision, and
// their place in the selected float-to-integer table.
#pragma once

#include "simd/f2i_forms.h"

namespace vextrel::simd {

// The float16 row of an F2iForms table (slot [0] of F2iForms::fn), with the contract of
// F2iPrefixFn: by target (in IntTypes order), rounding mode and optional out-of-range mode.
struct F2iHalfRows {
  const char* name;
  F2iPrefixFn fn[8][5][3];
};

// The AVX-512 FP16 rows: null where they are not compiled in or the CPU lacks the instructions.
const F2iHalfRows* f2i_f16_rows_avx512fp16();
// The rows as compiled (null where the file built empty), whatever the CPU: only for the check
// above.
const F2iHalfRows* f2i_f16_rows_avx512fp16_compiled();
// The AVX-512 rows (F, BW, VL, DQ, with F16C), for AVX-512 CPUs without FP16; likewise.
const F2iHalfRows* f2i_f16_rows_avx512();
const F2iHalfRows* f2i_f16_rows_avx512_compiled();
// The AVX2 rows (with F16C), for CPUs without AVX-512; likewise.
const F2iHalfRows* f2i_f16_rows_avx2();
const F2iHalfRows* f2i_f16_rows_avx2_compiled();
// The float16 rows for this CPU: the AVX-512 FP16 rows, else the AVX-512 rows, else the AVX2
// rows, else null (the base table's float16 row is kept then).
const F2iHalfRows* f2i_f16_rows_best();

// `base` with its float16 row replaced by `rows` (unchanged where `rows` is null).
F2iForms f2i_with_half_rows(const F2iForms& base, const F2iHalfRows* rows);

}  // namespace vextrel::simd
