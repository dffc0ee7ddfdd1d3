// Dtype keys and the routing of each (source, target) pair to its driver: two tables of
// function pointers generated from the element type list, indexed by (source, target).
#include "dispatch.h"

#include <array>
#include <utility>

#include "alloc_driver.h"
#include "errors.h"
#include "into_driver.h"
#include "panic.h"

namespace vextrel::py {

namespace {

constexpr std::size_t kTypes = AllTypes::size;

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> make_keys(std::index_sequence<I...>) {
  return {type_name<TypeAt<I, AllTypes>>...};
}
constexpr auto kKeys = make_keys(std::make_index_sequence<kTypes>{});

// Exact, case-sensitive match against the eleven names; no trimming, no aliases.
std::optional<std::size_t> key_index(std::string_view text) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == text) return i;
  }
  return std::nullopt;
}

template <std::size_t... I>
constexpr std::array<Driver, sizeof...(I)> make_alloc_table(std::index_sequence<I...>) {
  return {&alloc_driver<TypeAt<I / kTypes, AllTypes>, TypeAt<I % kTypes, AllTypes>>...};
}
template <std::size_t... I>
constexpr std::array<Driver, sizeof...(I)> make_into_table(std::index_sequence<I...>) {
  return {&into_driver<TypeAt<I / kTypes, AllTypes>, TypeAt<I % kTypes, AllTypes>>...};
}

// Row: source type, column: target type, both in the order of AllTypes.
constexpr auto kAllocDrivers = make_alloc_table(std::make_index_sequence<kTypes * kTypes>{});
constexpr auto kIntoDrivers = make_into_table(std::make_index_sequence<kTypes * kTypes>{});
static_assert(kAllocDrivers.size() == 121 && kIntoDrivers.size() == 121);

Owned interned(const char* text) { return Owned::steal(PyUnicode_InternFromString(text)); }

template <std::size_t N>
PyObject* dispatch(const std::array<Driver, N>& table, const DriverArgs& args) {
  const std::optional<std::size_t> source = key_index(args.source_key);
  if (!source) return raise(PyExc_TypeError, std::string("Unsupported source dtype: ").append(args.source_key));
  const std::optional<std::size_t> target = key_index(args.target_key);
  if (!target) return raise(PyExc_TypeError, std::string("Unsupported target dtype: ").append(args.target_key));
  return table[*source * kTypes + *target](args);
}

}  // namespace

std::optional<std::string_view> array_dtype_key(PyObject* arr) {
  static PyObject* const dtype_name = interned("dtype").release();
  static PyObject* const name_name = interned("name").release();
  if (!dtype_name || !name_name) throw InternalFault("could not intern attribute names");
  // Plain attribute reads: a subclass's own dtype property runs, and its exception passes through.
  Owned dtype = Owned::steal(PyObject_GetAttr(arr, dtype_name));
  if (!dtype) {
    rethrow_if_panic();
    return std::nullopt;
  }
  Owned name = Owned::steal(PyObject_GetAttr(dtype.get(), name_name));
  if (!name) {
    rethrow_if_panic();
    return std::nullopt;
  }
  if (!PyUnicode_Check(name.get())) {
    raise_wrong_type(name.get(), "PyString");
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (!text) return std::nullopt;
  const std::optional<std::size_t> index = key_index(std::string_view(text, static_cast<std::size_t>(size)));
  if (!index) {
    raise(PyExc_TypeError, std::string("Unsupported numpy dtype: ").append(text, static_cast<std::size_t>(size)));
    return std::nullopt;
  }
  return kKeys[*index];
}

PyObject* dispatch_alloc(const DriverArgs& args) { return dispatch(kAllocDrivers, args); }

PyObject* dispatch_into(const DriverArgs& args) { return dispatch(kIntoDrivers, args); }

}  // namespace vextrel::py
