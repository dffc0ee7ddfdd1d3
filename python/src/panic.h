// pyo3_runtime.PanicException: the exception an internal fault becomes at the module boundary.
#pragma once

#include "py_ref.h"

namespace vextrel::py {

// The exception type, created once per process on first need (a BaseException subclass named
// "pyo3_runtime.PanicException"). Borrowed; null with an exception set if it cannot be made.
PyObject* panic_exception_type();

// Called where an exception raised by the caller's own Python code has just been observed:
// if it is a PanicException, reports it on standard error with its traceback and throws
// InternalFault with the same text, so the call ends in a new PanicException whatever the
// step would otherwise do with the error. Otherwise leaves the exception set and returns.
void rethrow_if_panic();

}  // namespace vextrel::py
