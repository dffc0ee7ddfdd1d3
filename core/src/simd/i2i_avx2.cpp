// The integer-to-integer form for AVX2: the generic whole-slice loops compiled for 256-bit
// vectors (unsigned and 8-bit minimum and maximum, 64-bit compares). Selected only on CPUs that
// have AVX2 and not AVX-512.
#include "simd/i2i_forms.h"

#if defined(__AVX2__)
#include "simd/i2i_block.h"

namespace vextrel::simd {
namespace {

// Measured against the portable loops (which then run): extending to four or eight times the
// width, and truncating 64-bit elements to 32 bits, compile to longer 256-bit sequences (chains
// of extensions and lane crossings) that run up to 1.5 times slower than the baseline's
// 128-bit unpacking and shuffles, so this form has no entry for them.
template <class S, class T>
struct Avx2Entries : I2iGenericEntries<S, T> {
  static constexpr bool baseline_faster = sizeof(T) >= 4 * sizeof(S) || (sizeof(S) == 8 && sizeof(T) == 4);
  static constexpr I2iFn wrap() { return baseline_faster ? nullptr : I2iGenericEntries<S, T>::wrap(); }
  static constexpr I2iFn widen() { return baseline_faster ? nullptr : I2iGenericEntries<S, T>::widen(); }
};

constexpr I2iForms make_avx2_forms() {
  I2iForms forms{"avx2", {}, {}, {}, {}};
  i2i_fill<Avx2Entries>(forms, std::make_index_sequence<8>{});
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
