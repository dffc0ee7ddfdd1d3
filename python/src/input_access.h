// Read-only access to the input array: layout and dtype checks, the hold, and the element view.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "errors.h"
#include "numpy_api.h"

namespace vextrel::py {

// The row-major test, then the dtype test against S's native dtype, with their texts.
template <Element S>
bool check_input_array(PyObject* arr) {
  // NumPy's own C-contiguous flag, taken as NumPy maintains it.
  if (!(PyArray_FLAGS(as_array(arr)) & NPY_ARRAY_C_CONTIGUOUS)) {
    raise(PyExc_ValueError, "Input array must be row-major (C-contiguous)");
    return false;
  }
  if (!has_native_dtype<S>(arr)) {
    raise_wrong_type(arr, "PyArray<T, D>");
    return false;
  }
  return true;
}

// Checks the input and takes a reference to it that the driver holds for the call (the input is
// only ever read). Null with an exception set when a check fails.
template <Element S>
Owned readonly_row_major(PyObject* arr) {
  if (!check_input_array<S>(arr)) return {};
  return Owned::borrow(arr);
}

// An array's extents, held inline up to kInline dimensions (every array in practice) and on
// the heap beyond that, so a call makes no allocation of its own for them.
class Extents {
 public:
  static constexpr int kInline = 8;
  void assign(const npy_intp* dims, int ndim) {
    if (ndim > kInline && ndim > heap_capacity_) {
      heap_ = std::make_unique_for_overwrite<npy_intp[]>(static_cast<std::size_t>(ndim));
      heap_capacity_ = ndim;
    }
    size_ = ndim;
    std::copy(dims, dims + ndim, data());
  }
  npy_intp* data() { return size_ > kInline ? heap_.get() : inline_.data(); }
  const npy_intp* data() const { return size_ > kInline ? heap_.get() : inline_.data(); }
  int size() const { return size_; }
  const npy_intp* begin() const { return data(); }
  const npy_intp* end() const { return data() + size_; }

 private:
  std::array<npy_intp, kInline> inline_;
  std::unique_ptr<npy_intp[]> heap_;
  int heap_capacity_ = 0;
  int size_ = 0;
};

// The input's elements as one flat row-major run of bytes, with its extents.
struct InputView {
  const std::byte* data = nullptr;
  Extents shape;
  std::size_t count = 1;  // product of the extents; 1 for a 0-dimensional array
  bool empty() const {
    for (npy_intp extent : shape) {
      if (extent == 0) return true;
    }
    return false;
  }
};

// Reads the input's data address and extents. Called only after the caller's own Python code
// (scalar-map parsing) has run, since that code may have resized, reshaped or re-typed the
// array: the checks of readonly_row_major run again first, with the same texts. False with an
// exception set when a check fails.
template <Element S>
bool read_input_view(PyObject* arr, InputView& view) {
  if (!check_input_array<S>(arr)) return false;
  PyArrayObject* array = as_array(arr);
  const int ndim = PyArray_NDIM(array);
  const npy_intp* dims = PyArray_DIMS(array);
  view.shape.assign(dims, ndim);
  view.count = 1;
  for (npy_intp extent : view.shape) view.count *= static_cast<std::size_t>(extent);
  view.data = static_cast<const std::byte*>(PyArray_DATA(array));
  if (view.data == nullptr) throw InternalFault("a C-contiguous array's buffer is a valid slice");
  return true;
}

}  // namespace vextrel::py
