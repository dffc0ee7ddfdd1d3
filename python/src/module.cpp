// The module _vextrel: its definition and start-up, the two functions' entry points, their
// argument handling and their bodies up to the dispatchers.
#include <array>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "arguments.h"
#include "dispatch.h"
#include "errors.h"
#include "numpy_api.h"
#include "panic.h"
#include "shape_check.h"

namespace vextrel::py {
namespace {

// ---- docstrings: the text signature, "--", an empty line, then the description ----

constexpr const char kCastArrayDoc[] =
    "cast_array(arr, *, target_dtype, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)\n"
    "--\n"
    "\n"
    "Cast a numpy array to a new dtype, allocating a new output array.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `arr` - Input numpy array\n"
    "* `target_dtype` - Target dtype string (e.g. \"uint8\", \"float32\")\n"
    "* `rounding_mode` - Rounding mode string (e.g. \"nearest-even\")\n"
    "* `out_of_range_mode` - Optional out-of-range handling (\"clamp\" or \"wrap\")\n"
    "* `scalar_map_entries` - Optional list of [source, target] pairs\n"
    "\n"
    "# Returns\n"
    "\n"
    "A new numpy array with the target dtype.\n"
    "\n"
    "# Errors\n"
    "\n"
    "Returns `PyValueError` for invalid rounding/out-of-range modes or\n"
    "conversion errors. Returns `PyTypeError` for unsupported dtypes.";

constexpr const char kCastArrayIntoDoc[] =
    "cast_array_into(arr, out, *, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)\n"
    "--\n"
    "\n"
    "Cast a numpy array into a pre-allocated output array.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `arr` - Input numpy array\n"
    "* `out` - Pre-allocated output numpy array (must match input shape)\n"
    "* `rounding_mode` - Rounding mode string (e.g. \"nearest-even\")\n"
    "* `out_of_range_mode` - Optional out-of-range handling (\"clamp\" or \"wrap\")\n"
    "* `scalar_map_entries` - Optional list of [source, target] pairs\n"
    "\n"
    "# Returns\n"
    "\n"
    "None on success.\n"
    "\n"
    "# Errors\n"
    "\n"
    "Returns `PyValueError` for shape mismatch, invalid modes, or conversion\n"
    "errors. Returns `PyTypeError` for unsupported dtypes.";

static_assert(sizeof(kCastArrayDoc) - 1 == 671);
static_assert(sizeof(kCastArrayIntoDoc) - 1 == 629);

// ---- argument conversion ----

// An ndarray or an instance of a subclass. The first check of a call needs NumPy's API table.
bool extract_array(PyObject* object) {
  ensure_numpy_api();
  if (PyArray_Check(object)) return true;
  raise_wrong_type(object, "PyUntypedArray");
  return false;
}

bool extract_rounding_mode(PyObject* object, RoundingMode& mode) {
  std::string_view text;
  if (!extract_text(object, text)) return false;
  auto parsed = RoundingMode::from_str(text);
  if (!parsed) {
    raise(PyExc_ValueError, parsed.error().message);
    return false;
  }
  mode = parsed.value();
  return true;
}

// Omitted or None: no mode.
bool extract_out_of_range_mode(PyObject* object, OptionalOutOfRangeMode& mode) {
  if (object == nullptr || object == Py_None) {
    mode = OptionalOutOfRangeMode::NoMode;
    return true;
  }
  std::string_view text;
  if (!extract_text(object, text)) return false;
  auto parsed = OutOfRangeMode::from_str(text);
  if (!parsed) {
    raise(PyExc_ValueError, parsed.error().message);
    return false;
  }
  mode = to_optional(parsed.value());
  return true;
}

// Runs one argument's conversion; a TypeError it raises gets the parameter's name.
template <class Convert>
bool convert_argument(std::string_view parameter, Convert&& convert) {
  if (convert()) return true;
  wrap_argument_error(parameter);
  return false;
}

// The three conversion settings both functions take, in parameter order: the rounding mode,
// the optional out-of-range mode and the scalar map (passed on unexamined; None is absent).
bool convert_settings(PyObject* rounding, PyObject* out_of_range, PyObject* scalar_map, DriverArgs& driver) {
  if (!convert_argument("rounding_mode", [&] { return extract_rounding_mode(rounding, driver.modes.rounding); })) {
    return false;
  }
  if (!convert_argument("out_of_range_mode",
                        [&] { return extract_out_of_range_mode(out_of_range, driver.modes.out_of_range); })) {
    return false;
  }
  driver.scalar_map_entries = scalar_map == Py_None ? nullptr : scalar_map;
  return true;
}

// Matches a call's arguments to the function's parameters and converts them in parameter order:
// `arr`, then the second parameter (`convert_second` gets its slot: `target_dtype` or `out`),
// then the three settings; last, the dtype key of `arr`. False with an exception set.
template <class ConvertSecond>
bool convert_call(const FunctionDescription& function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  DriverArgs& driver, ConvertSecond&& convert_second) {
  std::array<PyObject*, 5> slots{};
  if (!match_arguments(function, args, nargs, kwnames, slots)) return false;
  driver.arr = slots[0];
  if (!convert_argument("arr", [&] { return extract_array(slots[0]); })) return false;
  if (!convert_second(slots[1])) return false;
  if (!convert_settings(slots[2], slots[3], slots[4], driver)) return false;

  const std::optional<std::string_view> source_key = array_dtype_key(driver.arr);
  if (!source_key) return false;
  driver.source_key = *source_key;
  return true;
}

// ---- cast_array ----

constexpr std::array<std::string_view, 1> kCastArrayPositional = {"arr"};
constexpr std::array<KeywordOnlyParameter, 4> kCastArrayKeywords = {{
    {"target_dtype", true},
    {"rounding_mode", true},
    {"out_of_range_mode", false},
    {"scalar_map_entries", false},
}};
constexpr FunctionDescription kCastArray{"cast_array", kCastArrayPositional, 1, kCastArrayKeywords};

PyObject* cast_array_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  DriverArgs driver;
  const auto convert_target_dtype = [&](PyObject* target_dtype) {
    return convert_argument("target_dtype", [&] { return extract_text(target_dtype, driver.target_key); });
  };
  if (!convert_call(kCastArray, args, nargs, kwnames, driver, convert_target_dtype)) return nullptr;
  return dispatch_alloc(driver);
}

// ---- cast_array_into ----

constexpr std::array<std::string_view, 2> kCastArrayIntoPositional = {"arr", "out"};
constexpr std::array<KeywordOnlyParameter, 3> kCastArrayIntoKeywords = {{
    {"rounding_mode", true},
    {"out_of_range_mode", false},
    {"scalar_map_entries", false},
}};
constexpr FunctionDescription kCastArrayInto{"cast_array_into", kCastArrayIntoPositional, 2, kCastArrayIntoKeywords};

PyObject* cast_array_into_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  DriverArgs driver;
  const auto convert_out = [&](PyObject* out) {
    driver.out = out;
    return convert_argument("out", [&] { return extract_array(out); });
  };
  if (!convert_call(kCastArrayInto, args, nargs, kwnames, driver, convert_out)) return nullptr;

  const std::optional<std::string_view> target_key = array_dtype_key(driver.out);
  if (!target_key) return nullptr;
  driver.target_key = *target_key;

  if (!check_same_shape(driver.arr, driver.out)) return nullptr;
  return dispatch_into(driver);
}

// ---- entry points: nothing throws across them ----

void raise_internal_fault(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "_vextrel: internal fault: %s\n", message);
  std::fflush(stderr);
  PyErr_Clear();
  PyObject* type = panic_exception_type();
  if (type == nullptr) return;  // its creation failed and set the exception
  raise(type, message);
}

using CallBody = PyObject* (*)(PyObject* const*, Py_ssize_t, PyObject*);

template <CallBody Body>
PyObject* entry_point(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  try {
    PyObject* result = Body(args, nargs, kwnames);
    if (result != nullptr && PyErr_Occurred()) {
      Py_DECREF(result);
      raise_internal_fault("a call returned a result with an exception set");
      return nullptr;
    }
    if (result == nullptr && !PyErr_Occurred()) raise_internal_fault("a call failed without setting an exception");
    return result;
  } catch (const InternalFault& fault) {
    raise_internal_fault(fault.what());
  } catch (const std::bad_alloc&) {
    // Our own allocations ran out of memory: a catchable MemoryError, never an abort.
    PyErr_Clear();
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_internal_fault(error.what());
  } catch (...) {
    raise_internal_fault("an internal fault without a message");
  }
  return nullptr;
}

PyMethodDef kMethods[] = {
    {"cast_array", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry_point<&cast_array_call>)),
     METH_FASTCALL | METH_KEYWORDS, kCastArrayDoc},
    {"cast_array_into",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry_point<&cast_array_into_call>)),
     METH_FASTCALL | METH_KEYWORDS, kCastArrayIntoDoc},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "_vextrel",
    "",  // an empty docstring, present rather than absent
    0,
    nullptr,  // the functions are added after creation
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* the_module = nullptr;  // one reference, kept for the life of the process once made

#ifndef PYPY_VERSION
// The interpreter that made the_module. The module object, and the exception type, NumPy table
// and mapping class it caches, belong to that interpreter: another interpreter of the process
// (a subinterpreter) must not share them, and a subinterpreter's end would clear the module's
// dictionary under the first interpreter's feet.
PyInterpreterState* module_interpreter = nullptr;
#endif

// Whether this interpreter may have the module: the first to import it, only. ImportError set
// when not. PyPy has one interpreter per process.
bool importing_interpreter_allowed() {
#ifndef PYPY_VERSION
  PyInterpreterState* current = PyInterpreterState_Get();
  if (module_interpreter != nullptr && current != module_interpreter) {
    PyErr_SetString(PyExc_ImportError,
                    "_vextrel cannot be imported in a subinterpreter: it is already in use by another interpreter "
                    "of this process");
    return false;
  }
  module_interpreter = current;
#endif
  return true;
}

// Creates the function object, appends its name to __all__ and sets it as an attribute.
bool add_function(PyObject* module, PyMethodDef* def) {
  PyObject* module_dict = PyModule_GetDict(module);  // borrowed
  PyObject* module_name = module_dict ? PyDict_GetItemString(module_dict, "__name__") : nullptr;  // borrowed
  if (module_name == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "module has no __name__");
    return false;
  }
  Owned function = Owned::steal(PyCFunction_NewEx(def, module, module_name));
  if (!function) return false;
  Owned name = Owned::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return false;
  Owned all = Owned::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = Owned::steal(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return false;
  }
  if (PyList_Append(all.get(), name.get()) < 0) return false;
  return PyObject_SetAttr(module, name.get(), function.get()) == 0;
}

PyObject* create_module() {
  Owned module = Owned::steal(PyModule_Create2(&kModule, PYTHON_API_VERSION));
  if (!module) return nullptr;
#ifdef PYPY_VERSION
  // PyPy shows the module type's docstring unless the empty one is set after creation.
  Owned empty = Owned::steal(PyUnicode_FromString(""));
  if (!empty || PyObject_SetAttrString(module.get(), "__doc__", empty.get()) < 0) return nullptr;
#endif
  for (PyMethodDef& def : kMethods) {
    if (!add_function(module.get(), &def)) return nullptr;
  }
  the_module = module.release();
  return Owned::borrow(the_module).release();
}

}  // namespace
}  // namespace vextrel::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vextrel() {
  using namespace vextrel::py;
  try {
    // Single-phase initialisation: the module is made once and every later call returns it.
    if (!importing_interpreter_allowed()) return nullptr;
    if (the_module != nullptr) return Owned::borrow(the_module).release();
    return create_module();
  } catch (const InternalFault& fault) {
    raise_internal_fault(fault.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    raise_internal_fault("an internal fault without a message");
  }
  return nullptr;
}
