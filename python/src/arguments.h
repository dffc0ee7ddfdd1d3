// Matching a fast call's arguments to a function's parameters, with the caller-visible texts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "py_ref.h"

namespace vextrel::py {

struct KeywordOnlyParameter {
  std::string_view name;
  bool required;
};

// The static description of one function's parameters.
struct FunctionDescription {
  std::string_view name;                                // "cast_array"
  std::span<const std::string_view> positional;         // may also be given by keyword
  std::size_t required_positional;
  std::span<const KeywordOnlyParameter> keyword_only;
  std::size_t slot_count() const { return positional.size() + keyword_only.size(); }
};

// Fills `slots` (slot_count() borrowed references, null when not given) from a
// METH_FASTCALL|METH_KEYWORDS call. False with a TypeError set when the argument list is
// rejected: too many positional arguments, an unexpected or repeated keyword, a missing
// required positional argument, a missing required keyword-only argument (checked in that order).
bool match_arguments(const FunctionDescription& function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> slots);

// Replaces a pending exception of exactly type TypeError by TypeError "argument '{}': {}"
// (keeping its cause); an exception of any other type is left as it is.
void wrap_argument_error(std::string_view parameter);

// Argument conversions; each sets an exception (before wrapping) and returns false on failure.
// A str (or subclass) read as UTF-8, borrowed from the object for the call.
bool extract_text(PyObject* object, std::string_view& text);

}  // namespace vextrel::py
