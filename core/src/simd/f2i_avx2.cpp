// The float-to-integer form compiled for AVX2 (with FMA and F16C); selected only on CPUs that
// have them.
#include "simd/f2i_forms.h"

#if defined(__AVX2__)
#include "simd/f2i_block.h"

namespace vextrel::simd {
namespace {
constexpr F2iForms kAvx2Forms = f2i_make_forms("avx2");
}  // namespace

const F2iForms* f2i_forms_avx2_compiled() { return &kAvx2Forms; }
}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const F2iForms* f2i_forms_avx2_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
