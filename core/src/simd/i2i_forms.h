// Whole-slice integer-to-integer conversion with an empty scalar map (clamped, wrapped,
// range-checked, or widened where every source value is a target value): the accelerated forms
// and the one chosen for this CPU.
#pragma once

#include <cstddef>

#include "element_types.h"

namespace vextrel::simd {

// Converts input[0, n) into output[0, n) and returns the number converted: n, or (range-checked)
// the index of the first element outside the target's range, whose output and every later one
// are left untouched. input and output are aligned arrays of the source and target types the
// slot names.
using I2iFn = std::size_t (*)(const void* input, void* output, std::size_t n);

// One form: for each source and target (both in IntTypes order), the clamp, wrap and
// range-checked functions of the pairs that need a kernel, and the widening function of the pairs
// whose every source value is a target value; null where the form has none (the portable loops
// run then). Wrap between equal widths is a block copy and has no entry.
struct I2iForms {
  const char* name;
  I2iFn clamp[8][8];
  I2iFn wrap[8][8];
  I2iFn checked[8][8];
  I2iFn widen[8][8];
};

// The AVX-512 and AVX2 forms as compiled (null where the file built empty), whatever the CPU.
const I2iForms* i2i_forms_avx512_compiled();
const I2iForms* i2i_forms_avx2_compiled();
// The best accelerated form this CPU runs, chosen on the first call; null when it has none
// (the kernel's own portable loops run then).
const I2iForms* i2i_forms_selected();

}  // namespace vextrel::simd
