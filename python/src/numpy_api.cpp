// Owner of NumPy's API table: imported on the first call that needs it, never at module import.
#define VEXTREL_NUMPY_API_OWNER
#include "numpy_api.h"

#include <string>

namespace vextrel::py {

namespace {
bool numpy_api_ready = false;

std::string pending_exception_text() {
  FetchedException error = FetchedException::fetch();
  if (!error.value) return "no exception was set";
  Owned text = Owned::steal(PyObject_Repr(error.value.get()));
  if (!text) {
    PyErr_Clear();
    return "<unprintable exception>";
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (!utf8) {
    PyErr_Clear();
    return "<unprintable exception>";
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}
}  // namespace

void ensure_numpy_api() {
  if (numpy_api_ready) return;
  // _import_array may leave the table pointer set when a later check fails; only our own flag
  // says the table is usable, so a failed attempt is simply made again on the next call.
  if (_import_array() < 0) {
    throw InternalFault("Failed to access NumPy array API capsule: " + pending_exception_text());
  }
  numpy_api_ready = true;
}

}  // namespace vextrel::py
