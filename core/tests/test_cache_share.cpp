// The share of the last-level cache one core can count on: the rule on a table of machines, the
// parsing of Linux's cache files, and the choice of the last level from a directory of them.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cache_share.h"

namespace vextrel {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Machine {
  const char* name;
  CacheFacts facts;
  std::size_t share;
};

TEST(CacheShare, TableOfMachines) {
  const Machine machines[] = {
      // The per-CPU share where it is the larger: past half the cache's 32 MiB limit.
      {"480 MiB L3 shared by 8 (a VM that reports the host's)", {480 * kMiB, 8}, 60 * kMiB},
      {"480 MiB L3 shared by 5", {480 * kMiB, 5}, 96 * kMiB},
      {"128 MiB + 4 KiB shared by 4", {128 * kMiB + 4096, 4}, 32 * kMiB + 1024},
      // Half the cache, up to 32 MiB, where that is the larger.
      {"32 MiB L3 shared by 8 (one Zen CCX)", {32 * kMiB, 8}, 16 * kMiB},
      {"30 MiB L3 shared by 24", {30 * kMiB, 24}, 15 * kMiB},
      {"96 MiB L3 shared by 8 (stacked cache)", {96 * kMiB, 8}, 32 * kMiB},
      {"256 MiB L3 shared by 128", {256 * kMiB, 128}, 32 * kMiB},
      {"64 MiB + 2 KiB shared by 8", {64 * kMiB + 2048, 8}, 32 * kMiB},
      {"64 MiB - 2 KiB shared by 8", {64 * kMiB - 2048, 8}, 32 * kMiB - 1024},
      // A cache of one CPU is its own.
      {"1 MiB L2 of one core", {kMiB, 1}, kMiB},
      {"sharing not reported: one CPU's", {32 * kMiB, 0}, 32 * kMiB},
      {"nothing reported", {0, 0}, kUnreportedCacheShare},
      {"size not reported, sharing reported", {0, 8}, kUnreportedCacheShare},
  };
  for (const Machine& m : machines) EXPECT_EQ(cache_share(m.facts), m.share) << m.name;
  static_assert(cache_share({32 * kMiB, 8}) == 16 * kMiB);
}

TEST(CacheShare, ParsesSizes) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"32768K", 32 * kMiB}, {"48K", 48 << 10}, {"2M", 2 * kMiB}, {"1G", 1024 * kMiB}, {"4096", 4096},
      {"0K", 0},             {"", 0},           {"K", 0},         {"12KB", 0},         {"-1K", 0},
      {" 8K", 0},            {"8 K", 0},        {"99999999999999999999999K", 0},
      {"18014398509481984K", 0},  // 2^54 KiB: 2^64 bytes, one past the largest
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(parse_cache_size(text), bytes) << '"' << text << '"';
}

TEST(CacheShare, CountsCpuLists) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"0", 1},   {"0-7", 8},  {"0,8", 2},  {"0-3,8-11", 8}, {"5-5", 1}, {"0-1,4,6-7", 5},
      {"", 0},    {"3-1", 0},  {"0-", 0},   {"0,", 0},       {",0", 0},  {"a", 0},
      {"0-3x", 0}, {"0 - 3", 0},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(count_cpu_list(text), count) << '"' << text << '"';
}

// A directory laid out as /sys/devices/system/cpu/cpu0/cache, removed at the end of the test.
class CacheDir : public ::testing::Test {
 protected:
  struct Index {
    const char* level;
    const char* type;
    const char* size;
    const char* shared;  // null: no shared_cpu_list file
  };

  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / ("vextrel_cache_" + std::string(test->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::vector<Index>& indexes) {
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      const auto index = dir_ / ("index" + std::to_string(i));
      std::filesystem::create_directories(index);
      const auto put = [&](const char* file, const char* text) {
        if (text != nullptr) std::ofstream(index / file) << text << '\n';
      };
      put("level", indexes[i].level);
      put("type", indexes[i].type);
      put("size", indexes[i].size);
      put("shared_cpu_list", indexes[i].shared);
    }
  }
  CacheFacts read() const { return read_cache_facts(dir_.string()); }

  std::filesystem::path dir_;
};

void expect_facts(CacheFacts facts, std::size_t bytes, std::size_t sharing) {
  EXPECT_EQ(facts.bytes, bytes);
  EXPECT_EQ(facts.sharing_cpus, sharing);
}

TEST_F(CacheDir, TakesTheLastLevelDataOrUnifiedCache) {
  write({{"1", "Data", "48K", "0"},
         {"1", "Instruction", "32K", "0"},
         {"2", "Unified", "1024K", "0"},
         {"3", "Unified", "32768K", "0-7"}});
  expect_facts(read(), 32 * kMiB, 8);
}

TEST_F(CacheDir, SkipsInstructionCachesAndUnreadableLevels) {
  // A level-4 instruction cache and a level-3 cache without a size leave the level-2 cache.
  write({{"1", "Data", "32K", "0,4"},
         {"2", "Unified", "2048K", "0,4"},
         {"3", "Unified", "", "0-15"},
         {"4", "Instruction", "64M", "0-15"}});
  expect_facts(read(), 2 * kMiB, 2);
}

TEST_F(CacheDir, KeepsASizeWhoseSharingIsNotReported) {
  write({{"2", "Unified", "1024K", nullptr}, {"3", "Unified", "16M", "x"}});
  expect_facts(read(), 16 * kMiB, 0);
}

TEST_F(CacheDir, MissingOrEmptyDirectoryReportsNothing) {
  expect_facts(read(), 0, 0);
  expect_facts(read_cache_facts((dir_ / "absent").string()), 0, 0);
}

}  // namespace
}  // namespace vextrel
