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
// Prints the exception with its traceback on sys.stderr, as the default hook shows it, and leaves
// no exception set. Nothing here may end the process or run the caller's code: PyErr_Print*
// would exit for an exception that is also a SystemExit and would call sys.excepthook.
void print_exception(FetchedException& error) {
#ifdef PYPY_VERSION
  // PyPy's PyErr_Display goes through sys.excepthook; the interpreter's own hook, kept as
  // sys.__excepthook__, prints without it.
  PyObject* hook = PySys_GetObject("__excepthook__");  // borrowed
  PyObject* value = error.value ? error.value.get() : Py_None;
  PyObject* traceback = error.traceback ? error.traceback.get() : Py_None;
  if (hook != nullptr) {
    Owned printed = Owned::steal(PyObject_CallFunctionObjArgs(hook, error.type.get(), value, traceback, nullptr));
  }
#else
  PyErr_Display(error.type.get(), error.value.get(), error.traceback.get());
#endif
  PyErr_Clear();
}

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
  print_exception(error);
  throw InternalFault(text);
}

}  // namespace vextrel::py
