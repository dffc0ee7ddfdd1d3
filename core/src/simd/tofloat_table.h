// The table of a set of forms into float types, built from the pairs its file has a form for:
// every other pair converts nothing and is left to the kernels' own loops.
#pragma once

#include <cstddef>
#include <type_traits>

#include "element_types.h"
#include "settings.h"
#include "simd/tofloat_fast_paths.h"

namespace vextrel::simd {
// Internal linkage: each instruction-set file compiles its own copy, so no out-of-line copy
// built with one file's instruction set can stand in for another's.
namespace {

template <class S, class T>
std::size_t convert_nothing(const S*, T*, std::size_t, RoundingMode, bool) {
  return 0;
}

template <class S, class T>
std::size_t widen_nothing(const S*, T*, std::size_t) {
  return 0;
}

// Set::template form<S, T>() is the set's form of pair (S, T) (a ToFloatPrefix or WidenPrefix
// as the pair's slot takes), or nullptr where it has none.
template <class Set>
constexpr ToFloatForms make_tofloat_forms(const char* name) {
  ToFloatForms forms{};
  forms.name = name;
  for_each_pair(AllTypes{}, FloatTypes{}, [&](auto s, auto t) {
    using S = typename decltype(s)::type;
    using T = typename decltype(t)::type;
    if constexpr (is_widen_pair<S, T> || is_tofloat_prefix_pair<S, T>) {
      // told apart by type: a function's address is not compared in a constant expression
      if constexpr (!std::is_same_v<decltype(Set::template form<S, T>()), std::nullptr_t>) {
        tofloat_slot<S, T>(forms) = Set::template form<S, T>();
      } else if constexpr (is_widen_pair<S, T>) {
        tofloat_slot<S, T>(forms) = widen_nothing<S, T>;
      } else {
        tofloat_slot<S, T>(forms) = convert_nothing<S, T>;
      }
    }
  });
  return forms;
}

// The set whose forms all convert nothing.
struct NoToFloatForms {
  template <class S, class T>
  static constexpr std::nullptr_t form() {
    return nullptr;
  }
};

}  // namespace
}  // namespace vextrel::simd
