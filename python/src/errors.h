// Raising the module's own errors: fixed texts, type names, and conversion errors.
#pragma once

#include <string_view>

#include "py_ref.h"
#include "settings.h"

namespace vextrel::py {

// Sets `type` with the UTF-8 text `message` (which may hold any bytes, NUL included) as the
// current exception. Always returns null, so callers can `return raise(...)`.
std::nullptr_t raise(PyObject* type, std::string_view message);

// The qualified name of the object's type as the interpreter reports it (a new str), or
// "<failed to extract type name>" when it cannot be had.
Owned type_qualname(PyObject* object);

// TypeError "'{}' object cannot be converted to '{}'" for an object of the wrong type.
std::nullptr_t raise_wrong_type(PyObject* object, const char* wanted);

// The message text of a TypeError "'{}' object cannot be converted to '{}'" (a new str).
Owned wrong_type_text(PyObject* object, const char* wanted);

// ValueError whose text is the conversion error's message, nothing added.
std::nullptr_t cast_error_to_pyerr(const CastError& error);

}  // namespace vextrel::py
