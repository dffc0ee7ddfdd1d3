// The integer-to-integer form for AVX2: the generic whole-slice loops compiled for 256-bit
// vectors (unsigned and 8-bit minimum and maximum, 64-bit compares), for every pair. Selected
// only on CPUs that have AVX2 and not AVX-512.
#include "simd/i2i_forms.h"

#if defined(__AVX2__)
#include "simd/i2i_block.h"

namespace vextrel::simd {
namespace {

constexpr I2iForms make_avx2_forms() {
  I2iForms forms{"avx2", {}, {}, {}, {}};
  i2i_fill<I2iGenericEntries>(forms, std::make_index_sequence<8>{});
  return forms;
}

constexpr I2iForms kAvx2Forms = make_avx2_forms();

}  // namespace

const I2iForms* i2i_forms_avx2_compiled() { return &kAvx2Forms; }

}  // namespace vextrel::simd
#else
namespace vextrel::simd {
const I2iForms* i2i_forms_avx2_compiled() { return nullptr; }
}  // namespace vextrel::simd
#endif
