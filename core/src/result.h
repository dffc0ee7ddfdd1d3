// A small success-or-error value for the core: errors are values, never exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vextrel {

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  constexpr Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  static constexpr Expected failure(E error) { return Expected(std::in_place_index<1>, std::move(error)); }

  constexpr bool ok() const { return v_.index() == 0; }
  constexpr explicit operator bool() const { return ok(); }
  constexpr const T& value() const { return std::get<0>(v_); }
  constexpr const E& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class U>
  constexpr Expected(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
  std::variant<T, E> v_;
};

// The error of a mode parser: the whole message text.
struct ParseError {
  std::string message;
};

}  // namespace vextrel
