// Matching a fast call's arguments to a function's parameters, with the caller-visible texts.
#include "arguments.h"

#include <optional>
#include <vector>

#include "errors.h"

namespace vextrel::py {

namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_list(const std::vector<std::string_view>& names) {
  // Separators depend on the count: exactly two names are joined by " and " with no comma, and
  // three or more get ", " with ", and" before the last.
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    text.append("'").append(names[i]).append("'");
  }
  return text;
}

// Builds the TypeError text and hands it to raise. For example, names 'a' and 'b' of kind
// "positional" in f give "f() missing 2 required positional arguments: 'a' and 'b'".
std::nullptr_t raise_missing(const FunctionDescription& function, const char* kind,
                             const std::vector<std::string_view>& names) {
  std::string text(function.name);
  text.append("() missing ")
      .append(std::to_string(names.size()))
      .append(" required ")
      .append(kind)
      .append(names.size() == 1 ? " argument: " : " arguments: ")
      .append(quoted_list(names));
  return raise(PyExc_TypeError, text);
}

}  // namespace

// Fills slots with positional parameters first, then keyword-only ones at positional_count + i.
// The slots must be null on entry, because a non-null slot is read both as a duplicate and as a
// supplied argument.
bool match_arguments(const FunctionDescription& function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> slots) {
  const std::size_t positional_count = function.positional.size();
  const std::size_t given = static_cast<std::size_t>(nargs);
  // Extra positional arguments are rejected before any slot is written. For example, 3 given to a
  // function with 2 positional parameters gives "f() takes 2 positional arguments but 3 were
  // given".
  if (given > positional_count) {
    std::string text(function.name);
    text.append("() takes ")
        .append(std::to_string(positional_count))
        .append(" positional arguments but ")
        .append(std::to_string(given))
        .append(given == 1 ? " was given" : " were given");
    raise(PyExc_TypeError, text);
    return false;
  }
  for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];

  const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keyword_count; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    // As in the vectorcall convention, keyword values follow the nargs positional values in args,
    // in the order of kwnames.
    PyObject* value = args[nargs + k];
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &size) : nullptr;
    std::optional<std::size_t> slot;
    if (utf8) {
      const std::string_view name(utf8, static_cast<std::size_t>(size));
      // Keyword-only parameters are looked up first, then the positional ones.
      for (std::size_t i = 0; i < function.keyword_only.size() && !slot; ++i) {
        if (function.keyword_only[i].name == name) slot = positional_count + i;
      }
      for (std::size_t i = 0; i < positional_count && !slot; ++i) {
        if (function.positional[i] == name) slot = i;
      }
      // A keyword naming a slot already filled, either positionally or by an earlier keyword, is
      // the duplicate error.
      if (slot && slots[*slot] != nullptr) {
        std::string text(function.name);
        text.append("() got multiple values for argument '").append(name).append("'");
        raise(PyExc_TypeError, text);
        return false;
      }
    } else {
      // This runs both for a non-str name and for a failed UTF-8 conversion. Either way the name
      // then falls through to the unexpected-keyword error.
      PyErr_Clear();  // a name with no UTF-8 form matches nothing
    }
    if (!slot) {
      // If str() of the name fails, its exception stands as the call's error.
      Owned shown = Owned::steal(PyObject_Str(keyword));
      if (!shown) return false;
      Owned text = Owned::steal(PyUnicode_FromFormat("%.200s() got an unexpected keyword argument '%U'",
                                                     std::string(function.name).c_str(), shown.get()));
      if (text) PyErr_SetObject(PyExc_TypeError, text.get());
      return false;
    }
    slots[*slot] = value;
  }

  // The positional check runs only when fewer than the required count came positionally. Keywords
  // may have filled the remaining slots.
  if (given < function.required_positional) {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < function.required_positional; ++i) {
      if (slots[i] == nullptr) missing.push_back(function.positional[i]);
    }
    if (!missing.empty()) {
      raise_missing(function, "positional", missing);
      return false;
    }
  }
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < function.keyword_only.size(); ++i) {
    if (function.keyword_only[i].required && slots[positional_count + i] == nullptr) {
      missing.push_back(function.keyword_only[i].name);
    }
  }
  if (!missing.empty()) {
    raise_missing(function, "keyword", missing);
    return false;
  }
  return true;
}

// Prefixes a pending TypeError with "argument 'name': " and keeps its cause. Any other exception
// type, subclasses included, is restored unchanged. If a step here fails, that step's error
// replaces the original.
void wrap_argument_error(std::string_view parameter) {
  if (!PyErr_Occurred()) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  // Normalizing turns value into an exception instance, so str() and the cause lookup work on it.
  PyErr_NormalizeException(&type, &value, &traceback);
  Owned owned_type = Owned::steal(type);
  Owned owned_value = Owned::steal(value);
  Owned owned_traceback = Owned::steal(traceback);
  Owned shown = Owned::steal(PyObject_Str(owned_value.get()));
  if (!shown) return;
  Owned text = Owned::steal(
      PyUnicode_FromFormat("argument '%s': %U", std::string(parameter).c_str(), shown.get()));
  if (!text) return;
  Owned wrapped = Owned::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
  if (!wrapped) return;
  // GetCause returns a new reference, and SetCause takes it over.
  if (PyObject* cause = PyException_GetCause(owned_value.get())) PyException_SetCause(wrapped.get(), cause);
  PyErr_SetObject(PyExc_TypeError, wrapped.get());
}

bool extract_text(PyObject* object, std::string_view& text) {
  if (!PyUnicode_Check(object)) {
    raise_wrong_type(object, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (!utf8) return false;  // the interpreter's encoding error, unchanged
  // The view points into the UTF-8 buffer held by the str object itself, so it stays valid only
  // while that object lives.
  text = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

}  // namespace vextrel::py
