// Reading the last-level cache's size and sharing from Linux's /sys files or the C library.
#include "cache_share.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <limits>

namespace vextrel {
namespace {

// A whole decimal number from the start of `text`, which then starts after it; false when none.
bool take_number(std::string_view& text, std::size_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// A file's first line without its line end; empty when the file cannot be read.
std::string first_line(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

}  // namespace

std::size_t parse_cache_size(std::string_view text) {
  std::size_t value = 0;
  if (!take_number(text, value)) return 0;
  unsigned shift = 0;
  if (text == "K") {
    shift = 10;
  } else if (text == "M") {
    shift = 20;
  } else if (text == "G") {
    shift = 30;
  } else if (!text.empty()) {
    return 0;
  }
  if (value > (std::numeric_limits<std::size_t>::max() >> shift)) return 0;
  return value << shift;
}

std::size_t count_cpu_list(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    std::size_t first = 0;
    if (!take_number(text, first)) return 0;
    std::size_t last = first;
    if (!text.empty() && text.front() == '-') {
      text.remove_prefix(1);
      if (!take_number(text, last) || last < first) return 0;
    }
    count += last - first + 1;
    if (text.empty()) break;
    if (text.front() != ',') return 0;
    text.remove_prefix(1);
    if (text.empty()) return 0;
  }
  return count;
}

CacheFacts read_cache_facts(const std::string& cache_dir) {
  CacheFacts facts;
  std::size_t top_level = 0;
  // The index directories are numbered from 0 without gaps; the last level wins.
  for (int index = 0;; ++index) {
    const std::string dir = cache_dir + "/index" + std::to_string(index) + "/";
    const std::string level_text = first_line(dir + "level");
    if (level_text.empty()) break;
    std::string_view level_view = level_text;
    std::size_t level = 0;
    if (!take_number(level_view, level) || !level_view.empty()) continue;
    const std::string type = first_line(dir + "type");
    if ((type != "Data" && type != "Unified") || level <= top_level) continue;
    const std::size_t bytes = parse_cache_size(first_line(dir + "size"));
    if (bytes == 0) continue;
    top_level = level;
    facts = {bytes, count_cpu_list(first_line(dir + "shared_cpu_list"))};
  }
  return facts;
}

CacheFacts machine_cache_facts() {
  static const CacheFacts facts = [] {
    CacheFacts read = read_cache_facts("/sys/devices/system/cpu/cpu0/cache");
    if (read.bytes != 0) return read;
#if defined(_SC_LEVEL3_CACHE_SIZE) && defined(_SC_LEVEL2_CACHE_SIZE)
    // glibc's names; it answers 0 where it does not know.
    for (const int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
      const long bytes = sysconf(name);
      if (bytes > 0) {
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        return CacheFacts{static_cast<std::size_t>(bytes), cpus > 0 ? static_cast<std::size_t>(cpus) : 0};
      }
    }
#endif
    return CacheFacts{};
  }();
  return facts;
}

}  // namespace vextrel
