// The CPU's instruction sets, asked once each, in code built with the baseline flags.
#include "simd/cpu_features.h"

namespace vextrel::simd {

// VEXTREL_SELECTS_<set> is defined by core/CMakeLists.txt where the compiler built the set's files
// with its instructions and can ask the CPU about every feature of the set. Without it the
// answer is "no" here, so a set that was not built goes the way of a set the CPU lacks.

bool cpu_runs_avx2() {
#if defined(VEXTREL_SELECTS_AVX2)
  static const bool runs = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  }();
  return runs;
#else
  return false;
#endif
}

bool cpu_runs_avx512() {
#if defined(VEXTREL_SELECTS_AVX512)
  static const bool runs = cpu_runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  return runs;
#else
  return false;
#endif
}

bool cpu_runs_avx512fp16() {
#if defined(VEXTREL_SELECTS_AVX512FP16)
  static const bool runs = cpu_runs_avx512() && __builtin_cpu_supports("avx512fp16");
  return runs;
#else
  return false;
#endif
}

}  // namespace vextrel::simd
