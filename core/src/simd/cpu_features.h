// Whether this CPU runs the code of each accelerated instruction-set file: every instruction set
// the file is compiled with (core/CMakeLists.txt), not only those its code names. Asked only from
// files built with the baseline flags: an accelerated file's own code may use its instructions
// anywhere, the test included. The CPU is asked with cpuid, and the operating system (xgetbv)
// whether it saves the set's registers. Always false off x86-64, and for a set this build did not
// compile with its instructions.
#pragma once

namespace vextrel::simd {

// AVX2, FMA and F16C: the *_avx2.cpp files.
bool cpu_runs_avx2();
// Those and AVX-512 F, BW, VL and DQ: the *_avx512.cpp files.
bool cpu_runs_avx512();
// Those and AVX-512 FP16: the *_avx512fp16.cpp files.
bool cpu_runs_avx512fp16();

}  // namespace vextrel::simd
