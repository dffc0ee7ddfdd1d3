// The scalar map's index against the straight scan, for every source type, map length and hash
// seed; and the spread of its hash over keys chosen to collide and over structured keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "element_types.h"
#include "scalar_map.h"
#include "settings.h"

namespace vextrel {
namespace {

// Lengths on both sides of the point where wider maps get an index, and far past it (past 256,
// so 8-bit maps hold every value and many duplicates).
const std::size_t kLengths[] = {1, 2, 10, 11, 16, 100, 1000, 5000};

// Every source type, from the one list.
template <class List>
struct GTestTypes;
template <class... Ts>
struct GTestTypes<TypeList<Ts...>> {
  using type = ::testing::Types<Ts...>;
};

template <Element S>
S from_key(MapKey<S> bits) {
  if constexpr (std::is_same_v<S, float16>) {
    return float16::from_bits(bits);
  } else {
    return std::bit_cast<S>(bits);
  }
}

// An element's own bits (map_key folds -0.0 onto 0.0), widened so that they print as a number.
template <Element S>
std::uint64_t raw_bits(S x) {
  if constexpr (std::is_same_v<S, float16>) {
    return x.to_bits();
  } else {
    return std::bit_cast<MapKey<S>>(x);
  }
}

// Values that stress the lookup rule: for floats both zeros, infinities, NaNs of either sign
// with several payloads (quiet and signalling) and small integers; for integers the extremes
// and small values. Drawn often, so maps hold duplicates and elements hit them.
template <Element S>
std::vector<S> special_values() {
  using Key = MapKey<S>;
  std::vector<S> values;
  if constexpr (is_float_type<S>) {
    constexpr int bits = type_bits<S>;
    const Key sign = Key{1} << (bits - 1);
    const Key infinity = map_key(std::numeric_limits<S>::infinity());
    const Key quiet = static_cast<Key>(infinity | ((infinity >> 1) & ~infinity));  // and the top fraction bit
    for (Key payload : {Key{0}, Key{1}, Key{0x15}}) {
      values.push_back(from_key<S>(static_cast<Key>(quiet | payload)));
      values.push_back(from_key<S>(static_cast<Key>(sign | quiet | payload)));
    }
    values.push_back(from_key<S>(static_cast<Key>(infinity | 1)));  // signalling
    values.push_back(from_key<S>(static_cast<Key>(sign | infinity | 3)));
    values.push_back(from_key<S>(Key{0}));
    values.push_back(from_key<S>(sign));
    values.push_back(from_key<S>(infinity));
    values.push_back(from_key<S>(static_cast<Key>(sign | infinity)));
    for (float i : {1.0f, 2.0f, 3.0f, 4.0f}) {
      if constexpr (std::is_same_v<S, float16>) {
        values.push_back(float16::from_f32(i));
      } else {
        values.push_back(static_cast<S>(i));
      }
    }
  } else {
    values = {std::numeric_limits<S>::min(), std::numeric_limits<S>::max(), S{0}, S{1}, S{2}, S{3}};
  }
  return values;
}

template <Element S>
class Lookup {
 public:
  explicit Lookup(std::uint32_t seed) : rng_(seed), specials_(special_values<S>()) {}

  // A special value, a value from a small range (so that random draws repeat), or random bits.
  S value() {
    switch (rng_() % 3) {
      case 0:
        return specials_[rng_() % specials_.size()];
      case 1:
        return from_key<S>(static_cast<MapKey<S>>(rng_() % 64));
      default:
        return from_key<S>(static_cast<MapKey<S>>(std::uniform_int_distribution<std::uint64_t>()(rng_)));
    }
  }

  // An entry's source or a drawn value (which may match an entry by another encoding: the
  // other zero, a NaN of another sign or payload).
  S element(const std::vector<MapEntry<S, std::uint32_t>>& entries) {
    if (entries.empty() || rng_() % 2 == 0) return value();
    return entries[rng_() % entries.size()].source;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<S> specials_;
};

// Multipliers under which every index must give the scan's answers: the process's own, 1 (which
// puts every small key in slot 0, so that the index takes another) and two more.
std::vector<std::uint64_t> multipliers() {
  return {map_hash::process_multiplier(), 1, 0x5851F42D4C957F2Dull, ~0ull};
}

template <class S>
class ScalarMapIndexTest : public ::testing::Test {};
TYPED_TEST_SUITE(ScalarMapIndexTest, GTestTypes<AllTypes>::type);

// The index finds the very entry the scan finds (compared as addresses, so "first of equal keys"
// is checked, not only the target's value), for maps with and without an index, every special
// value as an element and random elements besides, each draw of entries under another multiplier.
TYPED_TEST(ScalarMapIndexTest, FindsWhatTheScanFinds) {
  using S = TypeParam;
  using Entry = MapEntry<S, std::uint32_t>;
  const std::vector<std::uint64_t> hash_multipliers = multipliers();
  for (const std::size_t length : kLengths) {
    for (std::uint32_t seed = 1; seed <= hash_multipliers.size(); ++seed) {
      SCOPED_TRACE("length " + std::to_string(length) + ", seed " + std::to_string(seed));
      Lookup<S> draw(seed * 7919u + static_cast<std::uint32_t>(length));
      std::vector<Entry> entries;
      for (std::size_t i = 0; i < length; ++i) entries.push_back({draw.value(), static_cast<std::uint32_t>(i)});
      const std::span<const Entry> span(entries);

      const ScalarMapIndex<S> index(span, hash_multipliers[seed - 1]);
      const ScalarMapView<S, std::uint32_t> indexed(span, &index);
      const ScalarMap<S, std::uint32_t> owned{std::vector<Entry>(entries)};
      const ScalarMapView<S, std::uint32_t> by_length = owned.view();
      EXPECT_EQ(by_length.index() != nullptr, length > kScanMaxEntries<S>);

      std::vector<S> elements = special_values<S>();
      for (int i = 0; i < 2000; ++i) elements.push_back(draw.element(entries));
      for (const S x : elements) {
        const std::uint32_t* expected = scan_scalar_map<S, std::uint32_t>(span, x);
        const std::uint32_t* found = lookup_scalar_map(indexed, x);
        ASSERT_EQ(found, expected) << "element bits " << raw_bits(x);
        // The owned map's copy of the entries: the same position, through its index or its scan.
        const std::uint32_t* owned_found = lookup_scalar_map(by_length, x);
        ASSERT_EQ(owned_found == nullptr, expected == nullptr);
        if (expected != nullptr) {
          ASSERT_EQ(*owned_found, *expected);
        }
      }
    }
  }
}

// The probes of an index over distinct keys: their sum is what building the index walked (slots
// never move once filled), the longest is the slowest lookup.
struct Probes {
  std::size_t total = 0;
  std::size_t longest = 0;
};

template <Element S>
Probes probes_of(const ScalarMapIndex<S>& index, const std::vector<S>& keys) {
  Probes probes;
  for (const S key : keys) {
    const std::size_t length = index.probe_length(key);
    probes.total += length;
    probes.longest = std::max(probes.longest, length);
  }
  return probes;
}

template <Element S>
std::vector<MapEntry<S, std::uint32_t>> entries_of(const std::vector<S>& keys) {
  std::vector<MapEntry<S, std::uint32_t>> entries;
  for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], static_cast<std::uint32_t>(i)});
  return entries;
}

// An odd number's inverse modulo 2^64: Newton's iteration, each step doubling the low bits that
// are right, from the 3 that any odd number gets right as its own inverse.
constexpr std::uint64_t inverse_of(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}
static_assert(inverse_of(0x5851F42D4C957F2Dull) * 0x5851F42D4C957F2Dull == 1);

// Keys that all have home slot 0 under the multiplier in every table of up to 2^19 slots (10^5
// entries or fewer), as a sender who knew the multiplier would make them: the key that the
// multiplier takes to j, for each j below 2^45 in turn, skipping NaNs (kept apart) and -0.0
// (keyed as 0.0).
template <Element S>
std::vector<S> one_home_keys(std::uint64_t multiplier, std::size_t count) {
  static_assert(sizeof(S) == 8);
  const std::uint64_t inverse = inverse_of(multiplier);
  std::vector<S> keys;
  for (std::uint64_t j = 0; keys.size() < count; ++j) {
    const MapKey<S> key = j * inverse;
    const S x = from_key<S>(key);
    if (!is_nan_value(x) && map_key(x) == key) keys.push_back(x);
  }
  return keys;
}

template <class S>
class ChosenKeysTest : public ::testing::Test {};
using WideKeyTypes = ::testing::Types<std::uint64_t, std::int64_t, float64>;  // keys without limit in number
TYPED_TEST_SUITE(ChosenKeysTest, WideKeyTypes);

// 10^5 keys chosen to share one home slot under one multiplier. Under another, under the
// process's own and under their own (which the index then passes over for one that spreads
// them; built under it, they would walk 5 * 10^9 slots), building walks about one slot per key
// and no lookup walks far.
TYPED_TEST(ChosenKeysTest, SpreadUnderAnotherMultiplier) {
  using S = TypeParam;
  using Index = ScalarMapIndex<S>;
  constexpr std::uint64_t chosen_for = 0x5851F42D4C957F2Dull;
  const std::vector<S> keys = one_home_keys<S>(chosen_for, 100000);
  for (const S key : keys) ASSERT_LT(std::uint64_t{map_key(key)} * chosen_for, std::uint64_t{1} << 45);
  const auto entries = entries_of(keys);

  const std::uint64_t multipliers[] = {0xD1342543DE82EF95ull, chosen_for, map_hash::process_multiplier()};
  for (const std::uint64_t multiplier : multipliers) {
    SCOPED_TRACE("multiplier " + std::to_string(multiplier));
    const Index index(std::span<const MapEntry<S, std::uint32_t>>(entries), multiplier);
    const Probes probes = probes_of(index, keys);
    EXPECT_EQ(index.build_probes(), probes.total);
    EXPECT_LE(probes.total, 2 * keys.size());
    EXPECT_LE(probes.longest, 64u);
    if (multiplier == chosen_for) {
      EXPECT_NE(index.multiplier(), chosen_for);
    }
    for (std::size_t k = 0; k < keys.size(); ++k) ASSERT_EQ(index.find(keys[k]), k);
  }
}

// The bits of S as a key: for keys built from a float's fields.
template <Element S>
S with_bits(std::uint64_t bits) {
  return from_key<S>(static_cast<MapKey<S>>(bits));
}

// 10^4 keys of one shape each, under the process's multiplier and two others: runs of integers,
// integers differing only in high bits, and floats of one sign and exponent range differing only
// in low or only in high fraction bits. Each spreads: building walks about one slot per key.
TEST(ScalarMapHashTest, StructuredKeysSpread) {
  constexpr std::size_t n = 10000;
  constexpr std::uint64_t one64 = 0x3FF0000000000000ull;  // 1.0: keys in [1, 2)
  constexpr std::uint64_t one32 = 0x3F800000u;
  const auto family = [](auto make) {
    using S = decltype(make(std::size_t{0}));
    return [make](std::uint64_t multiplier) {
      std::vector<S> keys;
      for (std::size_t i = 0; i < n; ++i) keys.push_back(make(i));
      const auto entries = entries_of(keys);
      const ScalarMapIndex<S> index(std::span<const MapEntry<S, std::uint32_t>>(entries), multiplier);
      return probes_of(index, keys);
    };
  };
  const std::pair<const char*, std::function<Probes(std::uint64_t)>> families[] = {
      {"uint64 0, 1, 2, ...", family([](std::size_t i) { return std::uint64_t{i}; })},
      {"uint64 i << 40", family([](std::size_t i) { return std::uint64_t{i} << 40; })},
      {"int32 -1, -2, ...", family([](std::size_t i) { return static_cast<std::int32_t>(-1 - static_cast<std::int64_t>(i)); })},
      {"float64 integers", family([](std::size_t i) { return static_cast<float64>(i); })},
      {"float64 [1, 2) low bits", family([=](std::size_t i) { return with_bits<float64>(one64 + i); })},
      {"float64 [1, 2) high bits", family([=](std::size_t i) { return with_bits<float64>(one64 + (std::uint64_t{i} << 38)); })},
      {"float32 [1, 2) low bits", family([=](std::size_t i) { return with_bits<float32>(one32 + i); })},
      {"float32 [1, 2) high bits", family([=](std::size_t i) { return with_bits<float32>(one32 + (std::uint64_t{i} << 9)); })},
      {"float16 1.0 and up", family([](std::size_t i) { return with_bits<float16>(0x3C00u + i); })},
  };
  const std::uint64_t tried[] = {map_hash::process_multiplier(), 0x5851F42D4C957F2Dull, 0xD1342543DE82EF95ull};
  for (const auto& [name, probes_under] : families) {
    for (const std::uint64_t multiplier : tried) {
      SCOPED_TRACE(std::string(name) + ", multiplier " + std::to_string(multiplier));
      const Probes probes = probes_under(multiplier);
      EXPECT_LE(probes.total, 2 * n);
    }
  }
}

}  // namespace
}  // namespace vextrel
