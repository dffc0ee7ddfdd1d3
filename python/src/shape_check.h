// The shape check of cast_array_into: equal numbers of dimensions and equal extents.
#pragma once

#include <string>

#include "errors.h"
#include "numpy_api.h"

namespace vextrel::py {

// The array's extents as "[2, 3]" ("[]" for a 0-dimensional array).
inline std::string shape_text(PyArrayObject* array) {
  std::string text = "[";
  const int ndim = PyArray_NDIM(array);
  const npy_intp* dims = PyArray_DIMS(array);
  for (int i = 0; i < ndim; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(dims[i]);
  }
  return text + "]";
}

// Only the extents count: strides, layout, dtype and writeability play no part. False with
// ValueError "Shape mismatch: input shape {} != output shape {}" set when they differ.
inline bool check_same_shape(PyObject* arr, PyObject* out) {
  PyArrayObject* in_array = as_array(arr);
  PyArrayObject* out_array = as_array(out);
  const int ndim = PyArray_NDIM(in_array);
  bool same = ndim == PyArray_NDIM(out_array);
  for (int i = 0; same && i < ndim; ++i) same = PyArray_DIMS(in_array)[i] == PyArray_DIMS(out_array)[i];
  if (same) return true;
  raise(PyExc_ValueError,
        "Shape mismatch: input shape " + shape_text(in_array) + " != output shape " + shape_text(out_array));
  return false;
}

}  // namespace vextrel::py
