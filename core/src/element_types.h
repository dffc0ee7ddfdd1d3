// The eleven element types, their names and widths, and the type lists derived from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "float16.h"

namespace vextrel {

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using float32 = float;
using float64 = double;

static_assert(std::numeric_limits<float32>::is_iec559 && sizeof(float32) == 4);
static_assert(std::numeric_limits<float64>::is_iec559 && sizeof(float64) == 8);
static_assert(sizeof(float16) == 2);

template <class... Ts>
struct TypeList {
  static constexpr std::size_t size = sizeof...(Ts);
};

// The one list; the order is the order of NumPy's names in every table built from it.
using AllTypes = TypeList<int8, int16, int32, int64, uint8, uint16, uint32, uint64, float16, float32, float64>;
using IntTypes = TypeList<int8, int16, int32, int64, uint8, uint16, uint32, uint64>;
using FloatTypes = TypeList<float16, float32, float64>;

template <class T, class List>
struct Contains;
template <class T, class... Ts>
struct Contains<T, TypeList<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

template <class T>
inline constexpr bool is_int_type = Contains<T, IntTypes>::value;
template <class T>
inline constexpr bool is_float_type = Contains<T, FloatTypes>::value;
template <class T>
inline constexpr bool is_element_type = Contains<T, AllTypes>::value;

template <class T>
concept IntElement = is_int_type<T>;
template <class T>
concept FloatElement = is_float_type<T>;
template <class T>
concept Element = is_element_type<T>;

// Position of T in a list.
template <class T, class List>
struct IndexOf;
template <class T, class First, class... Rest>
struct IndexOf<T, TypeList<First, Rest...>>
    : std::integral_constant<std::size_t,
                             std::is_same_v<T, First> ? 0 : 1 + IndexOf<T, TypeList<Rest...>>::value> {};
template <class T>
struct IndexOf<T, TypeList<>> : std::integral_constant<std::size_t, 0> {};
template <class T, class List>
inline constexpr std::size_t index_of = IndexOf<T, List>::value;

// The type at position I of a list.
template <std::size_t I, class List>
struct TypeAtImpl;
template <std::size_t I, class First, class... Rest>
struct TypeAtImpl<I, TypeList<First, Rest...>> : TypeAtImpl<I - 1, TypeList<Rest...>> {};
template <class First, class... Rest>
struct TypeAtImpl<0, TypeList<First, Rest...>> {
  using type = First;
};
template <std::size_t I, class List>
using TypeAt = typename TypeAtImpl<I, List>::type;

// NumPy's name of each element type.
template <class T>
inline constexpr std::string_view type_name = "";
template <> inline constexpr std::string_view type_name<int8> = "int8";
template <> inline constexpr std::string_view type_name<int16> = "int16";
template <> inline constexpr std::string_view type_name<int32> = "int32";
template <> inline constexpr std::string_view type_name<int64> = "int64";
template <> inline constexpr std::string_view type_name<uint8> = "uint8";
template <> inline constexpr std::string_view type_name<uint16> = "uint16";
template <> inline constexpr std::string_view type_name<uint32> = "uint32";
template <> inline constexpr std::string_view type_name<uint64> = "uint64";
template <> inline constexpr std::string_view type_name<float16> = "float16";
template <> inline constexpr std::string_view type_name<float32> = "float32";
template <> inline constexpr std::string_view type_name<float64> = "float64";

template <class T>
inline constexpr int type_bits = static_cast<int>(sizeof(T) * 8);

// Calls f(std::type_identity<T>{}) for every T of a list, in order.
template <class... Ts, class F>
constexpr void for_each_type(TypeList<Ts...>, F&& f) {
  (f(std::type_identity<Ts>{}), ...);
}

// Calls f(std::type_identity<S>{}, std::type_identity<T>{}) for every ordered pair of two lists.
template <class... Ss, class TList, class F>
constexpr void for_each_pair(TypeList<Ss...>, TList targets, F&& f) {
  (for_each_type(targets, [&](auto t) { f(std::type_identity<Ss>{}, t); }), ...);
}

// Widening of any element value to float64, to nearest (exact below 2^53 and for floats).
template <Element T>
constexpr float64 to_f64(T value) {
  if constexpr (std::is_same_v<T, float16>) {
    return value.to_f64();
  } else {
    return static_cast<float64>(value);
  }
}

}  // namespace vextrel
