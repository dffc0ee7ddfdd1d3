// The output size above which cast_array_into writes with non-temporal stores.
#pragma once

#include <cstddef>

#include "cache_share.h"

namespace vextrel::py {

// A plain store first reads each cache line of the output from memory, which costs as much as
// the write when the output is many times the cache; but an output that stays in the cache
// between calls is written faster with plain stores than sent to memory past it. Outputs of more
// than this many bytes are streamed: the share of the last-level cache one core can count on
// (cache_share.h), read once, on the first call that asks.
inline std::size_t stream_threshold_bytes() {
  static const std::size_t bytes = cache_share(machine_cache_facts());
  return bytes;
}

}  // namespace vextrel::py
