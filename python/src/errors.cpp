// Raising the module's own errors: fixed texts, type names, and conversion errors.
#include "errors.h"

#include <string>

namespace vextrel::py {

std::nullptr_t raise(PyObject* type, std::string_view message) {
  // Built from the exact bytes (PyErr_SetString would stop at a NUL in caller-supplied text).
  Owned text = Owned::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

Owned type_qualname(PyObject* object) {
  Owned name = Owned::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
  if (name && PyUnicode_Check(name.get())) return name;
  PyErr_Clear();
  return Owned::steal(PyUnicode_FromString("<failed to extract type name>"));
}

Owned wrong_type_text(PyObject* object, const char* wanted) {
  Owned name = type_qualname(object);
  if (!name) return {};
  return Owned::steal(PyUnicode_FromFormat("'%U' object cannot be converted to '%s'", name.get(), wanted));
}

std::nullptr_t raise_wrong_type(PyObject* object, const char* wanted) {
  Owned text = wrong_type_text(object, wanted);
  if (text) PyErr_SetObject(PyExc_TypeError, text.get());
  return nullptr;
}

std::nullptr_t cast_error_to_pyerr(const CastError& error) { return raise(PyExc_ValueError, error.message()); }

}  // namespace vextrel::py
