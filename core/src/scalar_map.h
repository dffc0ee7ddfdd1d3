// Scalar-map lookup: entries in order, first match wins; NaN matches the first NaN key.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "float_bits.h"
#include "settings.h"

namespace vextrel {

template <Element S>
constexpr bool is_nan_value(S x) {
  if constexpr (std::is_same_v<S, float16>) {
    return x.is_nan();
  } else if constexpr (is_float_type<S>) {
    return x != x;
  } else {
    return false;
  }
}

// The unsigned integer of S's width: the form in which the index keeps and compares keys.
template <class S>
struct MapKeyOf {
  using type = std::make_unsigned_t<S>;
};
template <FloatElement S>
struct MapKeyOf<S> {
  using type = float_encoding::FloatBits<S>;
};
template <Element S>
using MapKey = typename MapKeyOf<S>::type;

// The key of a value that is not a NaN: its bits, with -0.0 folded onto 0.0. Two such values
// compare equal exactly when their keys are equal (a float's bits fix its value, and the zeros
// are the one pair of encodings IEEE equality joins).
template <Element S>
constexpr MapKey<S> map_key(S x) {
  if constexpr (is_float_type<S>) {
    const MapKey<S> bits = float_encoding::float_bits(x);
    return static_cast<MapKey<S>>(bits << 1) == 0 ? MapKey<S>{0} : bits;  // -0.0 and 0.0 alike
  } else {
    return static_cast<MapKey<S>>(x);
  }
}

// The straight scan: the target of the first entry whose source matches x, or null. Float keys
// compare under IEEE equality (0.0 matches -0.0), except that a NaN element matches the first
// NaN key, whatever either NaN's sign and payload.
template <Element S, Element T>
constexpr const T* scan_scalar_map(std::span<const MapEntry<S, T>> map, S x) {
  if constexpr (is_float_type<S>) {
    if (is_nan_value(x)) {
      for (const auto& entry : map) {
        if (is_nan_value(entry.source)) return &entry.target;
      }
      return nullptr;
    }
  }
  for (const auto& entry : map) {
    if (entry.source == x) return &entry.target;
  }
  return nullptr;
}

// Maps longer than this are looked up through a ScalarMapIndex, shorter ones by the straight
// scan. Measured per element on random elements, most of them unmatched: a probe of the hash
// index costs 3 to 7 ns whatever the length, the scan of 8 entries 4 to 5 ns, of 12 entries 5 to
// 7 ns, of 16 entries 7 to 8 ns; the 8-bit table costs 1 ns, less than a scan of 2 entries.
template <Element S>
inline constexpr std::size_t kScanMaxEntries = sizeof(S) == 1 ? 0 : 10;

namespace map_hash {

// The odd multiplier of this process's index hash, drawn once from the operating system's
// randomness (getrandom, else /dev/urandom, else the process's clocks and addresses), so that
// keys chosen to collide under one process's hash do not collide under another's.
std::uint64_t process_multiplier();

// The SplitMix64 finaliser: every input bit changes about half of the output bits.
constexpr std::uint64_t mix(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The multiplier an index tries after the given one, as unpredictable as it.
constexpr std::uint64_t next_multiplier(std::uint64_t multiplier) { return mix(multiplier) | 1; }

}  // namespace map_hash

// The position of each key's first occurrence in a map's entries, built once per call so that
// a lookup costs the same whatever the map's length. An 8-bit source has a table with a slot for
// every value; wider ones a hash table of (key, position) with open addressing and linear
// probing, at most a quarter full, so a probe sequence always ends at a free slot. NaN keys are kept
// apart as the first NaN's position. Positions refer to the entries the index was built from.
//
// A key's home slot is the top bits of the key times an odd multiplier (multiply-shift hashing).
// For a multiplier drawn at random, two distinct keys share a home slot with probability at most
// 2 / slots, whichever bits they differ in (floats of one sign and exponent range differ only in
// fraction bits), so no set of keys fixed in advance piles into one cluster. Keys in arithmetic
// progression (runs of integers, floats stepping one fraction bit) land as evenly as the
// multiplier's Weyl sequence, mostly with no collision at all, which a hash that looked random
// would not give; but under some multipliers they bunch (measured on 16 to 10^5 such keys: one
// multiplier in 20 doubles the probes, one in 100 multiplies them by five or more). So the index
// weighs kMultipliers of them, each drawn from the one before, by how crowded they leave the
// home slots, and builds its table under the least crowded. Keys chosen to crowd one multiplier
// are spread by the others, and runs of keys land about as evenly as under the golden-ratio
// multiplier the index used before it was seeded (measured on the benchmark's maps of 16 to
// 65,536 runs of keys: the same mean probes or fewer in 9 processes of 10, at most a quarter
// more in 99 of 100).
template <Element S>
class ScalarMapIndex {
 public:
  using Key = MapKey<S>;
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
  static constexpr int kMultipliers = 4;

  // Whether an index can be built for n entries (positions must fit beside kAbsent).
  static constexpr bool can_index(std::size_t n) { return n < kAbsent; }

  // The multiplier is made odd; one other than the process's own is for tests.
  template <Element T>
  explicit ScalarMapIndex(std::span<const MapEntry<S, T>> entries,
                          std::uint64_t multiplier = map_hash::process_multiplier()) {
    if constexpr (kDirect) {
      slots_.assign(std::size_t{1} << 8, kAbsent);
    } else {
      // The entries rounded up to a power of two, times four: at most a quarter full, so that
      // most lookups take one probe.
      const std::size_t n = std::max<std::size_t>(entries.size(), 1);
      const int bits = std::max(4, static_cast<int>(std::bit_width(n - 1)) + 2);
      shift_ = 64 - bits;
      mask_ = (std::size_t{1} << bits) - 1;
      multiplier = multiplier | 1;
      std::vector<std::uint64_t> homes;
      std::size_t least = std::numeric_limits<std::size_t>::max();
      for (int i = 0; i < kMultipliers; ++i, multiplier = map_hash::next_multiplier(multiplier)) {
        const std::size_t crowding = crowding_under(entries, multiplier, homes);
        if (crowding < least) {
          least = crowding;
          multiplier_ = multiplier;
        }
      }
      slots_.assign(mask_ + 1, Slot{Key{0}, kAbsent});
    }
    for (std::size_t position = 0; position < entries.size(); ++position) {
      const S source = entries[position].source;
      if (is_nan_value(source)) {
        if (nan_position_ == kAbsent) nan_position_ = static_cast<std::uint32_t>(position);
        continue;
      }
      // A later duplicate finds the slot of the first occurrence and leaves it.
      const Key key = map_key(source);
      auto& slot = slot_of(key);
      if (position_in(slot) == kAbsent) set_slot(slot, key, static_cast<std::uint32_t>(position));
      if constexpr (!kDirect) build_probes_ += probes_to(key, slot);
    }
  }

  // The position of the first entry whose source matches x, or kAbsent.
  std::uint32_t find(S x) const {
    if (is_nan_value(x)) return nan_position_;
    return position_in(slot_of(map_key(x)));
  }

  // For tests. How many slots a lookup of x examines: 1 when its home slot holds it or is free;
  // 0 for a NaN and for an 8-bit source, which take no probe. The multiplier the index settled
  // on, and how many slots its construction walked in all.
  std::size_t probe_length(S x) const {
    if constexpr (kDirect) {
      return 0;
    } else {
      return is_nan_value(x) ? 0 : probes_to(map_key(x), slot_of(map_key(x)));
    }
  }
  std::uint64_t multiplier() const { return multiplier_; }
  std::size_t build_probes() const { return build_probes_; }

 private:
  static constexpr bool kDirect = sizeof(S) == 1;
  struct Slot {
    Key key;
    std::uint32_t position;
  };
  using SlotType = std::conditional_t<kDirect, std::uint32_t, Slot>;

  static constexpr std::uint32_t position_in(const SlotType& slot) {
    if constexpr (kDirect) {
      return slot;
    } else {
      return slot.position;
    }
  }
  static constexpr void set_slot(SlotType& slot, Key key, std::uint32_t position) {
    if constexpr (kDirect) {
      slot = position;
    } else {
      slot = Slot{key, position};
    }
  }

  // How crowded the home slots are under a multiplier: the keys whose home slot an earlier key
  // took (duplicates alike under every multiplier), and the pairs of neighbouring home slots both
  // taken, counted on a bitmap of the slots (which fits in L1 or L2 where the table would not).
  template <Element T>
  std::size_t crowding_under(std::span<const MapEntry<S, T>> entries, std::uint64_t multiplier,
                             std::vector<std::uint64_t>& homes) const {
    const std::size_t slots = mask_ + 1;
    homes.assign((slots + 63) / 64, 0);
    std::size_t crowding = 0;
    for (const auto& entry : entries) {
      if (is_nan_value(entry.source)) continue;
      const std::size_t home = home_under(map_key(entry.source), multiplier);
      const std::uint64_t bit = std::uint64_t{1} << (home % 64);
      crowding += (homes[home / 64] & bit) != 0;
      homes[home / 64] |= bit;
    }
    if (slots < 64) {  // one word, the last slot next to the first
      const std::uint64_t taken = homes[0];
      crowding += static_cast<std::size_t>(std::popcount(taken & ((taken >> 1) | ((taken & 1) << (slots - 1)))));
    } else {
      for (std::size_t i = 0; i < homes.size(); ++i) {
        const std::uint64_t next = (homes[i] >> 1) | (homes[(i + 1) % homes.size()] << 63);
        crowding += static_cast<std::size_t>(std::popcount(homes[i] & next));
      }
    }
    return crowding;
  }

  std::size_t home_under(Key key, std::uint64_t multiplier) const {
    return static_cast<std::size_t>((std::uint64_t{key} * multiplier) >> shift_);
  }
  std::size_t home_of(Key key) const { return home_under(key, multiplier_); }
  // The slots from the key's home slot to the given one, both counted (linear probing wraps).
  std::size_t probes_to(Key key, const SlotType& slot) const {
    return ((static_cast<std::size_t>(&slot - slots_.data()) - home_of(key)) & mask_) + 1;
  }

  // The slot that holds the key, or the free slot where it would go.
  template <class Self>
  static auto& slot_of_in(Self& self, Key key) {
    if constexpr (kDirect) {
      return self.slots_[key];
    } else {
      std::size_t i = self.home_of(key);
      while (self.slots_[i].position != kAbsent && self.slots_[i].key != key) i = (i + 1) & self.mask_;
      return self.slots_[i];
    }
  }
  SlotType& slot_of(Key key) { return slot_of_in(*this, key); }
  const SlotType& slot_of(Key key) const { return slot_of_in(*this, key); }

  std::vector<SlotType> slots_;
  std::uint64_t multiplier_ = 0;
  int shift_ = 0;
  std::size_t mask_ = 0;
  std::uint32_t nan_position_ = kAbsent;
  std::size_t build_probes_ = 0;
};

// The target of the first entry whose source matches x, or null: through the index where the
// map has one, else by the straight scan, with the same answer either way.
template <Element S, Element T>
const T* lookup_scalar_map(const ScalarMapView<S, T>& map, S x) {
  if (const ScalarMapIndex<S>* index = map.index()) {
    const std::uint32_t position = index->find(x);
    return position == ScalarMapIndex<S>::kAbsent ? nullptr : &map.entries()[position].target;
  }
  return scan_scalar_map<S, T>(map.entries(), x);
}

// The scalar map of one call: the entries in the caller's order, duplicates kept, and the index
// of their first occurrences when the map is longer than kScanMaxEntries<S>.
template <Element S, Element T>
class ScalarMap {
 public:
  ScalarMap() = default;
  explicit ScalarMap(std::vector<MapEntry<S, T>> entries) : entries_(std::move(entries)) {
    if (entries_.size() > kScanMaxEntries<S> && ScalarMapIndex<S>::can_index(entries_.size())) {
      index_ = std::make_unique<const ScalarMapIndex<S>>(std::span<const MapEntry<S, T>>(entries_));
    }
  }

  // Valid while this map lives and is not assigned to.
  ScalarMapView<S, T> view() const { return {std::span<const MapEntry<S, T>>(entries_), index_.get()}; }

 private:
  std::vector<MapEntry<S, T>> entries_;
  std::unique_ptr<const ScalarMapIndex<S>> index_;
};

}  // namespace vextrel
