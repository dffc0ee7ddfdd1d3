// Owning and borrowed references to Python objects, and the module's internal-fault type.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace vextrel::py {

// A reference the holder does not own. Spelled out at call sites so ownership is never guessed.
class Borrowed {
 public:
  constexpr Borrowed() = default;
  constexpr explicit Borrowed(PyObject* object) : object_(object) {}
  constexpr PyObject* get() const { return object_; }
  constexpr explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

// A strong reference, released in the destructor. Every new reference goes straight into one.
class Owned {
 public:
  constexpr Owned() = default;
  // Takes over a new reference (possibly null, as returned by a failing API call).
  static Owned steal(PyObject* object) { return Owned(object); }
  // Adds a reference to an object the caller does not own.
  static Owned borrow(PyObject* object) {
    Py_XINCREF(object);
    return Owned(object);
  }
  static Owned borrow(Borrowed object) { return borrow(object.get()); }

  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    Owned(std::move(other)).swap(*this);
    return *this;
  }
  ~Owned() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  Borrowed borrowed() const { return Borrowed(object_); }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller (for returning a new reference to the interpreter).
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
  void swap(Owned& other) noexcept { std::swap(object_, other.object_); }

 private:
  explicit Owned(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// The pending exception, taken out of the interpreter and normalized, held in owners.
struct FetchedException {
  Owned type;
  Owned value;
  Owned traceback;

  static FetchedException fetch() {
    PyObject* t = nullptr;
    PyObject* v = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    return {Owned::steal(t), Owned::steal(v), Owned::steal(tb)};
  }
  // Makes it the pending exception again.
  void restore() { PyErr_Restore(type.release(), value.release(), traceback.release()); }
};

// A broken invariant inside a call. Thrown only for faults that must not happen, caught only
// in the entry wrappers and raised there as pyo3_runtime.PanicException with this text.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vextrel::py
