// pyo3_runtime.PanicException: created once, raised for internal faults, resumed when seen.
#include "panic.h"

#include <cstdio>
#include <string>

namespace vextrel::py {

namespace {
PyObject* panic_type = nullptr;  // one reference kept for the life of the process

constexpr const char* kPanicDoc =
    "The exception raised when the extension's own code meets an internal fault during a call\n"
    "from Python.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that an ordinary\n"
    "`except Exception` does not swallow it and it normally propagates all the way up the stack.";
}  // namespace

PyObject* panic_exception_type() {
  if (panic_type == nullptr) {
    panic_type = PyErr_NewExceptionWithDoc("pyo3_runtime.PanicException", kPanicDoc, PyExc_BaseException, nullptr);
  }
  return panic_type;
}

void rethrow_if_panic() {
  // No PanicException can be ours before the type exists.
  if (panic_type == nullptr || !PyErr_Occurred() || !PyErr_ExceptionMatches(panic_type)) return;
  FetchedException error = FetchedException::fetch();
  std::string text = "<unprintable PanicException>";
  if (error.value) {
    Owned str = Owned::steal(PyObject_Str(error.value.get()));
    Py_ssize_t size = 0;
    const char* utf8 = str ? PyUnicode_AsUTF8AndSize(str.get(), &size) : nullptr;
    if (utf8) text.assign(utf8, static_cast<std::size_t>(size));
    PyErr_Clear();
  }
  std::fflush(stdout);
  std::fputs("--- _vextrel is resuming an internal fault after fetching a PanicException from Python. ---\n"
             "Python stack trace below:\n",
             stderr);
  std::fflush(stderr);
  // PyErr_PrintEx(0) prints the exception with its traceback and clears it.
  error.restore();
  PyErr_PrintEx(0);
  throw InternalFault(text);
}

}  // namespace vextrel::py
