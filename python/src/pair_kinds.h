// The kind of every (source, target) pair, fixed at compile time: it decides a driver's step.
#pragma once

#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "element_types.h"

namespace vextrel::py {

// identity: the driver copies (applying the scalar map); widening: the driver converts each
// element itself, exactly or (int64/uint64 to float64) to nearest; kernel: a core kernel converts.
enum class PairKind { Identity, Widening, Kernel };

// Which conversion settings a pair's driver reads.
enum class ModesRead { None, OutOfRange, Rounding, Both };

// Whether every value of integer type S is a value of integer type T.
template <IntElement S, IntElement T>
constexpr bool int_range_fits() {
  return std::cmp_greater_equal(std::numeric_limits<S>::min(), std::numeric_limits<T>::min()) &&
         std::cmp_less_equal(std::numeric_limits<S>::max(), std::numeric_limits<T>::max());
}

template <Element S, Element T>
constexpr PairKind pair_kind() {
  if constexpr (is_float_type<S>) {
    // float16 to float16 goes through the float kernel like the other float pairs.
    return std::is_same_v<S, T> && !std::is_same_v<S, float16> ? PairKind::Identity : PairKind::Kernel;
  } else if constexpr (std::is_same_v<S, T>) {
    return PairKind::Identity;
  } else if constexpr (is_int_type<T>) {
    return int_range_fits<S, T>() ? PairKind::Widening : PairKind::Kernel;
  } else if constexpr (std::is_same_v<T, float64>) {
    // Every integer widens to float64, int64 and uint64 included (rounded to nearest, ties to
    // even, whatever the rounding mode says).
    return PairKind::Widening;
  } else if constexpr (std::is_same_v<T, float32>) {
    return type_bits<S> <= 16 ? PairKind::Widening : PairKind::Kernel;
  } else {
    return PairKind::Kernel;
  }
}

template <Element S, Element T>
constexpr ModesRead modes_read() {
  if constexpr (pair_kind<S, T>() != PairKind::Kernel) {
    return ModesRead::None;
  } else if constexpr (is_int_type<S> && is_int_type<T>) {
    return ModesRead::OutOfRange;
  } else if constexpr (is_int_type<S>) {
    return ModesRead::Rounding;
  } else {
    return ModesRead::Both;
  }
}

namespace pair_counts {
template <class Pred>
constexpr std::size_t count_pairs(Pred pred) {
  std::size_t count = 0;
  for_each_pair(AllTypes{}, AllTypes{}, [&](auto s, auto t) {
    if (pred(s, t)) ++count;
  });
  return count;
}
template <PairKind K>
inline constexpr std::size_t kind_count = count_pairs([](auto s, auto t) {
  return pair_kind<typename decltype(s)::type, typename decltype(t)::type>() == K;
});
template <ModesRead M>
inline constexpr std::size_t modes_count = count_pairs([](auto s, auto t) {
  return modes_read<typename decltype(s)::type, typename decltype(t)::type>() == M;
});
}  // namespace pair_counts

static_assert(pair_counts::kind_count<PairKind::Identity> == 10);
static_assert(pair_counts::kind_count<PairKind::Widening> == 30);
static_assert(pair_counts::kind_count<PairKind::Kernel> == 81);
static_assert(pair_counts::modes_count<ModesRead::None> == 40);
static_assert(pair_counts::modes_count<ModesRead::OutOfRange> == 38);
static_assert(pair_counts::modes_count<ModesRead::Rounding> == 12);
static_assert(pair_counts::modes_count<ModesRead::Both> == 31);

}  // namespace vextrel::py
