// The build keeps the IEEE arithmetic the conversions rely on (no contraction of a*b+c into a
// fused multiply-add, which POWER does by default; no fast-math), and selects every accelerated
// instruction set it built wherever the CPU has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "simd/cpu_features.h"

#if defined(__FAST_MATH__) || __FINITE_MATH_ONLY__
#error "the core must be built without -ffast-math or -ffinite-math-only"
#endif

// The sets whose files this build compiled with their instructions, separated by spaces
// (core/tests/CMakeLists.txt passes them from core/CMakeLists.txt).
#if !defined(VEXTREL_BUILT_SETS)
#error "VEXTREL_BUILT_SETS must name the instruction sets this build compiled"
#endif

namespace {

// Read through volatile so the compiler cannot fold the expression, only compile it.
volatile double d_left = 1.0 + 0x1p-30;
volatile double d_right = 1.0 - 0x1p-30;
volatile double d_minus_one = -1.0;
volatile float f_left = 1.0f + 0x1p-13f;
volatile float f_right = 1.0f - 0x1p-13f;
volatile float f_minus_one = -1.0f;

TEST(BuildFlags, MultiplyAddIsRoundedTwice) {
  // The exact product is 1 - 2^-60 (float: 1 - 2^-26), which rounds to 1, so the sum is 0.
  // A fused multiply-add rounds once and keeps -2^-60.
  const double dl = d_left, dr = d_right, dm = d_minus_one;
  EXPECT_EQ(dl * dr + dm, 0.0);
  EXPECT_EQ(std::fma(dl, dr, dm), -0x1p-60);

  const float fl = f_left, fr = f_right, fm = f_minus_one;
  EXPECT_EQ(fl * fr + fm, 0.0f);
  EXPECT_EQ(std::fma(fl, fr, fm), -0x1p-26f);
}

std::set<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::set<std::string> found;
  for (std::string word; in >> word;) found.insert(word);
  return found;
}

// The features on the first "flags" line of /proc/cpuinfo, found independently of the code
// under test. The kernel lists a feature only where the CPU has it and the operating system
// enabled it (it drops AVX and AVX-512 where it does not save their registers). Empty where the
// file or the line is missing.
std::set<std::string> cpuinfo_flags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    const auto colon = line.find(':');
    if (line.starts_with("flags") && colon != std::string::npos) return words(line.substr(colon + 1));
  }
  return {};
}

struct InstructionSet {
  std::string name;
  bool (*selected)();
  // The /proc/cpuinfo names of the features the set's files are compiled for.
  std::vector<std::string> features;
};

const std::vector<InstructionSet> kSets = {
    {"avx2", &vextrel::simd::cpu_runs_avx2, {"avx2", "fma", "f16c"}},
    {"avx512",
     &vextrel::simd::cpu_runs_avx512,
     {"avx2", "fma", "f16c", "avx512f", "avx512bw", "avx512vl", "avx512dq"}},
    {"avx512fp16",
     &vextrel::simd::cpu_runs_avx512fp16,
     {"avx2", "fma", "f16c", "avx512f", "avx512bw", "avx512vl", "avx512dq", "avx512fp16"}},
};

// Whatever the compiler: a set it built is selected on a CPU with the set's features, and a set
// it did not build never is.
TEST(BuildFlags, EveryBuiltSetIsSelectedWhereTheCpuHasIt) {
  const std::set<std::string> built = words(VEXTREL_BUILT_SETS);
  for (const std::string& name : built) {
    EXPECT_TRUE(std::ranges::any_of(kSets, [&](const InstructionSet& set) { return set.name == name; }))
        << "built set unknown to this test: " << name;
  }
  const std::set<std::string> flags = cpuinfo_flags();
  ASSERT_TRUE(built.empty() || !flags.empty()) << "no flags line in /proc/cpuinfo";
  for (const InstructionSet& set : kSets) {
    SCOPED_TRACE(set.name);
    if (!built.contains(set.name)) {
      EXPECT_FALSE(set.selected()) << "selected, though this build did not compile it";
    } else if (std::ranges::all_of(set.features, [&](const std::string& f) { return flags.contains(f); })) {
      EXPECT_TRUE(set.selected()) << "not selected, though this build compiled it and the CPU has it";
    }
  }
}

}  // namespace
