// The machine's last-level cache, read once per process, and the share of it one core can count on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vextrel {

// The last-level data (or unified) cache as the machine reports it. Zero is "not reported".
struct CacheFacts {
  std::size_t bytes = 0;
  std::size_t sharing_cpus = 0;  // logical CPUs that share it
};

// The bytes of the last-level cache one core can count on. The C library divides the cache among
// the CPUs that share it (glibc's per-thread share of the L3); measured, that undercounts. On an
// 8-core AMD EPYC (Zen 5) whose 32 MiB L3 is shared by all 8 CPUs, with the other CPUs busy,
// plain stores of a conversion's output beat non-temporal ones up to outputs of 16 MiB, and
// streaming outputs of 4 to 8 MiB (one to two per-CPU shares) was 1.2 to 1.7 times slower than
// NumPy's plain loop. So a core counts on half a shared cache, though never more than 32 MiB of
// it: on a virtual machine that reports a 480 MiB L3 shared by its 8 CPUs (the host's cache,
// which the host's other guests share too), streaming lost at 32 MiB outputs and won twice over
// at 64 MiB, around its per-CPU 60 MiB, and far below half its cache. Where the machine reports
// no cache (no /sys, as in some containers and chroots, and a C library that answers 0, as glibc
// does on ppc64le under qemu-user), 32 MiB, as for a shared cache of 64 MiB or more.
inline constexpr std::size_t kHalfCacheLimit = std::size_t{32} << 20;
inline constexpr std::size_t kUnreportedCacheShare = kHalfCacheLimit;

constexpr std::size_t cache_share(CacheFacts facts) {
  if (facts.bytes == 0) return kUnreportedCacheShare;
  const std::size_t per_cpu = facts.bytes / std::max<std::size_t>(facts.sharing_cpus, 1);
  return std::max(per_cpu, std::min(facts.bytes / 2, kHalfCacheLimit));
}

// Text of Linux's cache description files under /sys/devices/system/cpu/cpu0/cache/index*/:
// a size such as "32768K" in bytes (0 for text that is not one), and the number of CPUs in a
// list such as "0-3,8-11" (0 for text that is not one).
std::size_t parse_cache_size(std::string_view text);
std::size_t count_cpu_list(std::string_view text);

// The last-level data or unified cache described under `cache_dir` (Linux's index* directories,
// each with level, type, size and shared_cpu_list); zeros where the directory or a file is
// missing or unreadable.
CacheFacts read_cache_facts(const std::string& cache_dir);

// This machine's facts, read once: CPU 0's caches under /sys, else the C library's answer
// (sysconf's level-3, then level-2 size, shared by every online CPU). /sys comes first: it gives
// the sharing, and glibc's size can be a whole socket's (on an 8-CPU virtual machine of an AMD
// EPYC host, sysconf reports a 384 MiB L3 where /sys reports the 32 MiB that its CPUs share).
CacheFacts machine_cache_facts();

}  // namespace vextrel
