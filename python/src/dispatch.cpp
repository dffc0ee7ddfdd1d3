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

// The key of an exact ndarray whose dtype is the native form of one of the eleven types, read
// from the dtype's type number with no attribute lookup (NumPy computes `dtype.name` in Python
// code, which costs more than a whole small cast). For such an array `arr.dtype.name` is the key
// itself: an exact ndarray's `dtype` cannot be overridden and a built-in dtype's `name` is its
// type's name. Anything else (subclasses, byte-swapped or user dtypes, the other type numbers
// such as longlong) is left to the attribute reads: nullopt, nothing raised.

std::optional<std::string_view> native_array_key(PyObject* arr) {
  if (Py_TYPE(arr) != &PyArray_Type) return std::nullopt;
  PyArray_Descr* descr = PyArray_DESCR(as_array(arr));
  if (!PyArray_DescrCheck(reinterpret_cast<PyObject*>(descr)) || !PyArray_ISNBO(descr->byteorder)) {
    return std::nullopt;
  }
  static constexpr auto type_numbers = [] {
    std::array<int, kTypes> numbers{};
    for_each_type(AllTypes{}, [&](auto tag) {
      using E = typename decltype(tag)::type;
      numbers[index_of<E, AllTypes>] = numpy_type_number<E>;
    });
    return numbers;
  }();
  const int type_number = descr->type_num;
  for (std::size_t i = 0; i < kTypes; ++i) {
    if (type_numbers[i] == type_number) return kKeys[i];
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> array_dtype_key(PyObject* arr) {
  if (const std::optional<std::string_view> key = native_array_key(arr)) return key;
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
