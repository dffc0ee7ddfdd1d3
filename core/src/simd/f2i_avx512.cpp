// The float-to-integer form compiled for AVX-512 (F, BW, VL and DQ); selected only on CPUs that
// have them.
#include "simd/f2i_forms.h"

#if defined(__AVX512F__) && defined(__AVX512DQ__)
#include "simd/f2i_block.h"

namespace vextrel::simd {
namespace {
constexpr F2iForms kAvx512Forms = f2i_make_forms("avx512");
}  // namespace

const F2iForms* f2i_forms_avx512_compiled() { return &kAvx512Forms; }
}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const F2iForms* f2i_forms_avx512_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
