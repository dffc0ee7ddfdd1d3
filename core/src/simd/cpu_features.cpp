// The CPU's instruction sets, asked of the CPU itself once per process, in code built with the
// baseline flags.
#include "simd/cpu_features.h"

#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vextrel::simd {
namespace {

// Which sets' code this CPU and its operating system can run, built or not.
struct CpuSets {
  bool avx2 = false;
  bool avx512 = false;
  bool avx512fp16 = false;
};

#if defined(__x86_64__)
// The same cpuid and xgetbv questions for every compiler: __builtin_cpu_supports differs between
// compilers in the feature names it knows (clang 14 does not know "f16c").

// cpuid leaf 1, ECX. AVX is implied by -mavx2, so the set's code may use it.
constexpr std::uint32_t kFma = 1u << 12, kOsxsave = 1u << 27, kAvx = 1u << 28, kF16c = 1u << 29;
// cpuid leaf 7, subleaf 0: EBX, then EDX.
constexpr std::uint32_t kAvx2 = 1u << 5, kAvx512f = 1u << 16, kAvx512dq = 1u << 17, kAvx512bw = 1u << 30,
                        kAvx512vl = 1u << 31;
constexpr std::uint32_t kAvx512fp16 = 1u << 23;
// XCR0, the register state the operating system saves and restores: XMM and YMM (bits 1, 2),
// then opmask, upper ZMM halves and ZMM16-31 (bits 5, 6, 7). Without it the CPU's AVX or AVX-512
// bits say nothing about whether the code may run.
constexpr std::uint64_t kYmmState = 0x6, kZmmState = 0xe0;

constexpr bool has_all(std::uint64_t bits, std::uint64_t wanted) { return (bits & wanted) == wanted; }

// XCR0 by xgetbv in inline assembly: the _xgetbv intrinsic needs -mxsave, which this file is not
// built with. Valid only where cpuid reports OSXSAVE; volatile, so that it is never moved ahead of
// that check.
std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

CpuSets ask_cpu() {
  CpuSets sets;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid_count answers 0 for a leaf beyond the CPU's highest (__get_cpuid_max).
  if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0 || !has_all(ecx, kOsxsave)) return sets;
  const std::uint32_t leaf1_ecx = ecx;
  const std::uint64_t xcr0 = read_xcr0();
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return sets;
  sets.avx2 = has_all(xcr0, kYmmState) && has_all(leaf1_ecx, kAvx | kFma | kF16c) && has_all(ebx, kAvx2);
  sets.avx512 =
      sets.avx2 && has_all(xcr0, kZmmState) && has_all(ebx, kAvx512f | kAvx512bw | kAvx512vl | kAvx512dq);
  sets.avx512fp16 = sets.avx512 && has_all(edx, kAvx512fp16);
  return sets;
}
#else
CpuSets ask_cpu() { return {}; }
#endif

// Unused in a build that compiled no set, such as one for ppc64le.
[[maybe_unused]] const CpuSets& cpu_sets() {
  static const CpuSets sets = ask_cpu();
  return sets;
}

}  // namespace

// VEXTREL_BUILT_<SET> is defined by core/CMakeLists.txt where this compiler built the set's files
// with its instructions. Without it the answer is "no", so a set that was not built goes the way
// of a set the CPU lacks.

bool cpu_runs_avx2() {
#if defined(VEXTREL_BUILT_AVX2)
  return cpu_sets().avx2;
#else
  return false;
#endif
}

bool cpu_runs_avx512() {
#if defined(VEXTREL_BUILT_AVX512)
  return cpu_sets().avx512;
#else
  return false;
#endif
}

bool cpu_runs_avx512fp16() {
#if defined(VEXTREL_BUILT_AVX512FP16)
  return cpu_sets().avx512fp16;
#else
  return false;
#endif
}

}  // namespace vextrel::simd
