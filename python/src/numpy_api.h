// NumPy's C API for the module: its headers, the lazily imported API table and small accessors.
#pragma once

#include "py_ref.h"

// One binary serves NumPy 1.x and 2.x: built against NumPy >= 2.0 headers, it asks for no
// feature newer than NumPy 1.22. The API table lives in numpy_api.cpp; every other file only
// refers to it.
#define PY_ARRAY_UNIQUE_SYMBOL vextrel_numpy_array_api
#ifndef VEXTREL_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
#include <numpy/arrayobject.h>

#include <climits>
#include <cstddef>

#include "element_types.h"

namespace vextrel::py {

// Imports NumPy's API table on the first call and keeps it. When NumPy cannot be imported or
// its table cannot be read, throws InternalFault with a text that begins "Failed to access
// NumPy array API capsule"; nothing is stored then, so the next call tries again.
void ensure_numpy_api();

inline PyArrayObject* as_array(PyObject* object) { return reinterpret_cast<PyArrayObject*>(object); }

// NumPy's type number of each element type's native dtype. int64 and uint64 are C long and
// unsigned long (type numbers 7 and 8), which are 64 bits wide on every LP64 platform we build for.
static_assert(sizeof(long) == 8, "the 64-bit element types are C long on this platform");
template <Element T> inline constexpr int numpy_type_number = -1;
template <> inline constexpr int numpy_type_number<int8> = NPY_BYTE;
template <> inline constexpr int numpy_type_number<uint8> = NPY_UBYTE;
template <> inline constexpr int numpy_type_number<int16> = NPY_SHORT;
template <> inline constexpr int numpy_type_number<uint16> = NPY_USHORT;
template <> inline constexpr int numpy_type_number<int32> = NPY_INT;
template <> inline constexpr int numpy_type_number<uint32> = NPY_UINT;
template <> inline constexpr int numpy_type_number<int64> = NPY_LONG;
template <> inline constexpr int numpy_type_number<uint64> = NPY_ULONG;
template <> inline constexpr int numpy_type_number<float16> = NPY_HALF;
template <> inline constexpr int numpy_type_number<float32> = NPY_FLOAT;
template <> inline constexpr int numpy_type_number<float64> = NPY_DOUBLE;

// The native descriptor of T (a new reference), or null with an exception set.
template <Element T>
Owned native_descr() {
  return Owned::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(numpy_type_number<T>)));
}

// Whether the array's dtype is equivalent to T's native dtype (byte order counts). Throws
// InternalFault when NumPy cannot give the native descriptor.
template <Element T>
bool has_native_dtype(PyObject* array) {
  PyArray_Descr* descr = PyArray_DESCR(as_array(array));
  Owned native = native_descr<T>();
  if (!native) throw InternalFault("NumPy could not provide a native dtype");
  PyArray_Descr* native_descr_ptr = reinterpret_cast<PyArray_Descr*>(native.get());
  return descr == native_descr_ptr || PyArray_EquivTypes(descr, native_descr_ptr);
}

}  // namespace vextrel::py
