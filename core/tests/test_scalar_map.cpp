// The scalar map's index against the straight scan, for every source type and map length.
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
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

template <class S>
class ScalarMapIndexTest : public ::testing::Test {};
TYPED_TEST_SUITE(ScalarMapIndexTest, GTestTypes<AllTypes>::type);

// The index finds the very entry the scan finds (compared as addresses, so "first of equal keys"
// is checked, not only the target's value), for maps with and without an index, every special
// value as an element and random elements besides.
TYPED_TEST(ScalarMapIndexTest, FindsWhatTheScanFinds) {
  using S = TypeParam;
  using Entry = MapEntry<S, std::uint32_t>;
  for (const std::size_t length : kLengths) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE("length " + std::to_string(length) + ", seed " + std::to_string(seed));
      Lookup<S> draw(seed * 7919u + static_cast<std::uint32_t>(length));
      std::vector<Entry> entries;
      for (std::size_t i = 0; i < length; ++i) entries.push_back({draw.value(), static_cast<std::uint32_t>(i)});
      const std::span<const Entry> span(entries);

      const ScalarMapIndex<S> index(span);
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

}  // namespace
}  // namespace vextrel
