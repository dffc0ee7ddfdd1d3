// Scalar-map parsing: the scalar_map_entries argument read into a typed vector of MapEntry values.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "element_types.h"
#include "py_ref.h"
#include "settings.h"

namespace vextrel::py {

// After a host call reported failure: makes sure an exception is set (a SystemError
// "attempted to fetch exception but none was set" when the host set none) and resumes a
// PanicException raised by the caller's code as an internal fault. The exception stays set.
void observe_failure();

// observe_failure, then the exception is cleared when it is an ordinary one (an Exception), for
// steps that replace it with their own; true then. An exception that is not an Exception
// (KeyboardInterrupt, SystemExit, GeneratorExit) stays set and must reach the caller
// unchanged: false then. A Ctrl-C during a slow parse must not turn into a TypeError.
[[nodiscard]] bool discard_ordinary_failure();

// Which side of an entry a value is; it picks the message of a value that does not convert.
enum class ValueRole { Source, Target };

// Sets TypeError "scalar_map source value {}: expected a value convertible to source dtype {}"
// (or its target form), showing the value by repr(), or by str() when repr() raises. When both
// raise, the value has no text at all: that is an internal fault (throws InternalFault).
// Always returns null.
std::nullptr_t raise_value_error(ValueRole role, PyObject* value, std::string_view dtype_key);

// float64 to float32, to nearest even with overflow to infinity. A NaN is narrowed from its
// bits (sign, leading payload bits, quiet bit set) so every machine gives the same pattern.
inline float32 narrow_to_f32(float64 value) {
  if (value != value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const auto sign = static_cast<std::uint32_t>((bits >> 32) & 0x80000000u);
    const auto payload = static_cast<std::uint32_t>((bits >> 29) & 0x007FFFFFu);
    return std::bit_cast<float32>(sign | 0x7FC00000u | payload);
  }
  return float16::narrow_f64_to_f32(value);
}

// One Python value as a value of E, by the host's own number conversions: PyLong_AsLong with a
// range test for the integer types up to 32 bits and alone for int64; the index conversion and
// PyLong_AsUnsignedLongLong for uint64; the stored double of an exact float, else
// PyFloat_AsDouble, for the float types (float32 rounds once, float16 twice: via float32).
// Empty when the value does not convert; no exception is left set either way, except one that is
// not an Exception (see discard_ordinary_failure), which the caller passes on.
template <Element E>
std::optional<E> extract_element(PyObject* value) {
  if constexpr (std::is_same_v<E, uint64>) {
    unsigned long long result = 0;
    if (PyLong_Check(value)) {  // int and its subclasses (bool included)
      result = PyLong_AsUnsignedLongLong(value);
    } else {
      Owned index = Owned::steal(PyNumber_Index(value));
      if (!index) {
        (void)discard_ordinary_failure();
        return std::nullopt;
      }
      result = PyLong_AsUnsignedLongLong(index.get());
    }
    // All bits set is a value of its own unless an exception came with it.
    if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      (void)discard_ordinary_failure();
      return std::nullopt;
    }
    return static_cast<uint64>(result);
  } else if constexpr (is_int_type<E>) {
    // The host's C long is the int64 range on every platform we build for.
    static_assert(sizeof(long) == sizeof(int64));
    const long result = PyLong_AsLong(value);
    // -1 is the value -1 unless an exception came with it.
    if (result == -1 && PyErr_Occurred()) {
      (void)discard_ordinary_failure();
      return std::nullopt;
    }
    if constexpr (!std::is_same_v<E, int64>) {
      if (std::cmp_less(result, std::numeric_limits<E>::min()) ||
          std::cmp_greater(result, std::numeric_limits<E>::max())) {
        return std::nullopt;
      }
    }
    return static_cast<E>(result);
  } else {
    float64 result = 0.0;
    if (Py_IS_TYPE(value, &PyFloat_Type)) {
      result = PyFloat_AS_DOUBLE(value);  // the commonest value, read without a call
    } else {
      result = PyFloat_AsDouble(value);
      // -1.0 is the value -1.0 unless an exception came with it.
      if (result == -1.0 && PyErr_Occurred()) {
        (void)discard_ordinary_failure();
        return std::nullopt;
      }
    }
    if constexpr (std::is_same_v<E, float64>) {
      return result;
    } else if constexpr (std::is_same_v<E, float32>) {
      return narrow_to_f32(result);
    } else {
      // Rounded to float32 first and then to float16: two roundings, on purpose.
      return float16::from_f64(result);
    }
  }
}

// What the walk over the caller's object hands each value to: the typed side of the parse.
class EntrySink {
 public:
  // Room for n entries, reported by a mapping before its items are read (n is capped).
  virtual void reserve(std::size_t n) = 0;
  // Converts a source value and keeps it for the entry; false with an exception set.
  virtual bool take_source(PyObject* value) = 0;
  // Converts a target value and appends the entry; false with an exception set.
  virtual bool take_target(PyObject* value) = 0;

 protected:
  ~EntrySink() = default;
};

// Walks a present scalar-map object: a mapping through its items, anything else as an
// iterable of 2-element entries. True when every entry reached the sink; false with an
// exception set otherwise.
bool walk_scalar_map(PyObject* scalar_map_entries, EntrySink& sink);

template <Element S, Element T>
class TypedEntrySink final : public EntrySink {
 public:
  TypedEntrySink(std::vector<MapEntry<S, T>>& entries, std::string_view source_key, std::string_view target_key)
      : entries_(entries), source_key_(source_key), target_key_(target_key) {}

  void reserve(std::size_t n) override { entries_.reserve(n); }

  bool take_source(PyObject* value) override {
    std::optional<S> source = extract_element<S>(value);
    if (!source) {
      if (PyErr_Occurred()) return false;  // passed on as it is
      raise_value_error(ValueRole::Source, value, source_key_);
      return false;
    }
    source_ = *source;
    return true;
  }

  bool take_target(PyObject* value) override {
    std::optional<T> target = extract_element<T>(value);
    if (!target) {
      if (PyErr_Occurred()) return false;  // passed on as it is
      raise_value_error(ValueRole::Target, value, target_key_);
      return false;
    }
    entries_.push_back(MapEntry<S, T>{source_, *target});
    return true;
  }

 private:
  std::vector<MapEntry<S, T>>& entries_;
  std::string_view source_key_;
  std::string_view target_key_;
  S source_{};
};

// The scalar map of one (S, T) conversion, in the caller's order with duplicates kept. Null
// for an absent argument (omitted or None) gives an empty vector without touching anything.
// Empty (nullopt) means a Python exception is set; nothing of a partial map is kept.
template <Element S, Element T>
std::optional<std::vector<MapEntry<S, T>>> parse_map_entries(PyObject* scalar_map_entries, std::string_view source_key,
                                                              std::string_view target_key) {
  std::vector<MapEntry<S, T>> entries;
  if (scalar_map_entries == nullptr) return entries;
  TypedEntrySink<S, T> sink(entries, source_key, target_key);
  if (!walk_scalar_map(scalar_map_entries, sink)) return std::nullopt;
  return entries;
}

}  // namespace vextrel::py
