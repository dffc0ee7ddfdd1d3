// The into driver behind cast_array_into, one template for all 121 pairs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "aligned_runner.h"
#include "conversion_steps.h"
#include "driver_start.h"
#include "errors.h"
#include "numpy_api.h"
#include "pair_kinds.h"
#include "shape_check.h"
#include "stream_threshold.h"

namespace vextrel::py {

// NumPy's C-contiguity rule on the byte strides: from the last dimension to the first, every
// dimension of extent other than 1 has the stride of the elements and rows after it. A
// dimension of extent 1 never matters; a 0-dimensional array is row-major. Only called for an
// array with no extent 0.
template <Element T>
bool has_row_major_strides(PyArrayObject* array) {
  const int ndim = PyArray_NDIM(array);
  const npy_intp* dims = PyArray_DIMS(array);
  const npy_intp* strides = PyArray_STRIDES(array);
  npy_intp expected = static_cast<npy_intp>(sizeof(T));
  for (int i = ndim - 1; i >= 0; --i) {
    if (dims[i] == 1) continue;
    if (strides[i] != expected) return false;
    expected *= dims[i];
  }
  return true;
}

// Whether two byte ranges share a byte. The addresses belong to unrelated objects, so they are
// compared as integers.
inline bool byte_ranges_overlap(const std::byte* a, std::size_t a_size, const std::byte* b, std::size_t b_size) {
  const auto a_begin = reinterpret_cast<std::uintptr_t>(a);
  const auto b_begin = reinterpret_cast<std::uintptr_t>(b);
  return a_size != 0 && b_size != 0 && a_begin < b_begin + b_size && b_begin < a_begin + a_size;
}

inline PyObject* new_none() { return Owned::borrow(Py_None).release(); }

// Input checks and hold, scalar map, the checks of `out` (element type, emptiness, writeability
// and layout), the pair's conversion step into `out`; None, or null with an exception set.
// After a conversion error the elements before the failing one stay written in `out` and the
// rest keep what they held.
template <Element S, Element T>
PyObject* into_driver(const DriverArgs& args) {
  DriverStart<S, T> start;
  if (!start_driver<S, T>(args, start)) return nullptr;
  const InputView& input = start.input;
  // The caller's code that the map's parsing ran can have resized, reshaped or re-typed `out`
  // too: only from here on are its layout, dtype, extents and data read, and the equal shapes,
  // checked before the map, are checked again with the same text.
  if (!check_same_shape(args.arr, args.out)) return nullptr;

  PyArrayObject* out = as_array(args.out);
  if (!has_native_dtype<T>(args.out)) return raise_wrong_type(args.out, "PyArray<T, D>");

  // An empty `out` is left untouched, whatever its writeability and layout.
  const int out_ndim = PyArray_NDIM(out);
  const npy_intp* out_dims = PyArray_DIMS(out);
  if (std::find(out_dims, out_dims + out_ndim, npy_intp{0}) != out_dims + out_ndim) return new_none();

  if (!(PyArray_FLAGS(out) & NPY_ARRAY_WRITEABLE) || !has_row_major_strides<T>(out)) {
    return raise(PyExc_ValueError, "Output array must be row-major (C-contiguous) and writeable");
  }

  std::byte* output = static_cast<std::byte*>(PyArray_DATA(out));
  const std::size_t output_count = static_cast<std::size_t>(PyArray_SIZE(out));
  const std::size_t n = std::min(input.count, output_count);

  // `arr` and `out` may share memory. The very same elements of an identity pair are copied in
  // place (each element is read before its own position is written); any other overlap would
  // let the conversion read elements it has already overwritten, so the input is converted
  // from a copy, which gives the result of a separate output.
  const std::byte* source = input.data;
  std::unique_ptr<S[]> input_copy;
  const bool same_elements = pair_kind<S, T>() == PairKind::Identity && source == output;
  if (!same_elements && byte_ranges_overlap(source, n * sizeof(S), output, n * sizeof(T))) {
    input_copy = std::make_unique_for_overwrite<S[]>(n);
    std::memcpy(input_copy.get(), source, n * sizeof(S));
    source = reinterpret_cast<const std::byte*>(input_copy.get());
  }

  // The caller's existing output is seldom in cache: it is streamed once it is larger than the
  // share of the last-level cache one core can count on.
  const ScalarMapView<S, T> entries = start.map.view();
  CastResult converted = run_aligned<S, T, kStreamsLargeOutputs<S, T>>(
      source, output, n,
      [&](std::span<const S> in, std::span<T> to) { return conversion_step<S, T>(in, to, entries, args.modes); },
      stream_threshold_bytes());
  if (!converted.ok()) return cast_error_to_pyerr(converted.error());
  return new_none();
}

}  // namespace vextrel::py
