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

// The position of each key's first occurrence in a map's entries, built once per call so that
// a lookup costs the same whatever the map's length. An 8-bit source has a table with a slot for
// every value; wider ones a hash table of (key, position) with open addressing and linear
// probing, at most a quarter full, so a probe sequence always ends at a free slot. NaN keys are kept
// apart as the first NaN's position. Positions refer to the entries the index was built from.
template <Element S>
class ScalarMapIndex {
 public:
  using Key = MapKey<S>;
  static constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();

  // Whether an index can be built for n entries (positions must fit beside kAbsent).
  static constexpr bool can_index(std::size_t n) { return n < kAbsent; }

  template <Element T>
  explicit ScalarMapIndex(std::span<const MapEntry<S, T>> entries) {
    if constexpr (kDirect) {
      slots_.assign(std::size_t{1} << 8, kAbsent);
    } else {
      // The entries rounded up to a power of two, times four: at most a quarter full, so that
      // most lookups take one probe.
      const std::size_t n = std::max<std::size_t>(entries.size(), 1);
      const int bits = std::max(4, static_cast<int>(std::bit_width(n - 1)) + 2);
      shift_ = 64 - bits;
      mask_ = (std::size_t{1} << bits) - 1;
      slots_.assign(std::size_t{1} << bits, Slot{Key{0}, kAbsent});
    }
    for (std::size_t position = 0; position < entries.size(); ++position) {
      const S source = entries[position].source;
      if (is_nan_value(source)) {
        if (nan_position_ == kAbsent) nan_position_ = static_cast<std::uint32_t>(position);
        continue;
      }
      // A later duplicate finds the slot of the first occurrence and leaves it.
      auto& slot = slot_of(map_key(source));
      if (position_in(slot) == kAbsent) set_slot(slot, map_key(source), static_cast<std::uint32_t>(position));
    }
  }

  // The position of the first entry whose source matches x, or kAbsent.
  std::uint32_t find(S x) const {
    if (is_nan_value(x)) return nan_position_;
    return position_in(slot_of(map_key(x)));
  }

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

  // The slot that holds the key, or the free slot where it would go.
  template <class Self>
  static auto& slot_of_in(Self& self, Key key) {
    if constexpr (kDirect) {
      return self.slots_[key];
    } else {
      // Fibonacci hashing of the key with its upper half folded in first, so that keys which
      // differ only in high bits (floats of one sign and exponent range) still spread.
      std::uint64_t h = key;
      h ^= h >> 32;
      std::size_t i = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> self.shift_);
      while (self.slots_[i].position != kAbsent && self.slots_[i].key != key) i = (i + 1) & self.mask_;
      return self.slots_[i];
    }
  }
  SlotType& slot_of(Key key) { return slot_of_in(*this, key); }
  const SlotType& slot_of(Key key) const { return slot_of_in(*this, key); }

  std::vector<SlotType> slots_;
  int shift_ = 0;
  std::size_t mask_ = 0;
  std::uint32_t nan_position_ = kAbsent;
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
