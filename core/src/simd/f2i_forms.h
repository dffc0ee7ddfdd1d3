// Whole-slice float-to-integer conversion with an empty scalar map: the forms compiled for each
// instruction set, and the one chosen for this CPU.
#pragma once

#include <cstddef>

#include "element_types.h"
#include "settings.h"

namespace vextrel::simd {

// The portable form checks and converts blocks of this many elements; no form stops more than
// this many elements before the element that made it stop.
inline constexpr std::size_t kF2iBlock = 1024;

// Converts input[0, n) into output[0, n) piece by piece (a block, a group or a vector, at most
// kF2iBlock elements) while every element of a piece converts without an error under the form's
// modes, and returns the number converted: n, or the start of the first piece that holds an
// element needing the element loop (a NaN, a value out of range without a mode, an infinity
// under Wrap), which lies fewer than kF2iBlock elements after it. That piece and everything
// after it are untouched. input and output are aligned arrays of the source and target types
// the slot names.
using F2iPrefixFn = std::size_t (*)(const void* input, void* output, std::size_t n);

// One form: a function for every source (float16, float32, float64), target (in IntTypes
// order), rounding mode and optional out-of-range mode (by their enumerator values).
struct F2iForms {
  const char* name;
  F2iPrefixFn fn[3][8][5][3];
};

template <FloatElement S, IntElement T>
F2iPrefixFn f2i_slot(const F2iForms& forms, RoundingMode rounding, OptionalOutOfRangeMode out_of_range) {
  return forms.fn[index_of<S, FloatTypes>][index_of<T, IntTypes>][rounding.value]
                 [static_cast<std::size_t>(out_of_range)];
}

// The portable form, always present (on ppc64le it is the VSX form: VSX is baseline there).
const F2iForms& f2i_forms_portable();
// The accelerated forms: null where they are not compiled in or the CPU lacks the instructions.
const F2iForms* f2i_forms_avx2();
const F2iForms* f2i_forms_avx512();
// The tables of the accelerated files as compiled (null where the file built empty), whatever
// the CPU: only for the checks above.
const F2iForms* f2i_forms_avx2_compiled();
const F2iForms* f2i_forms_avx512_compiled();
// The best form this CPU runs, chosen on the first call.
const F2iForms& f2i_forms_selected();

}  // namespace vextrel::simd
