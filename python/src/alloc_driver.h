// The allocating driver behind cast_array, one template for all 121 pairs.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "aligned_runner.h"
#include "conversion_steps.h"
#include "driver_start.h"
#include "errors.h"
#include "numpy_api.h"

namespace vextrel::py {

// Input checks and hold, scalar map, new C-ordered array of T with the input's
// shape, the pair's conversion step; the new array, or null with an exception set.
template <Element S, Element T>
PyObject* alloc_driver(const DriverArgs& args) {
  DriverStart<S, T> start;
  if (!start_driver<S, T>(args, start)) return nullptr;
  InputView& input = start.input;

  Owned descr = native_descr<T>();
  if (!descr) return nullptr;
  // PyArray_Empty takes over the descriptor reference. When NumPy cannot make the array (for
  // lack of memory, or a size beyond its limits) its own exception is the call's error. The
  // array is not zero-filled here: the step writes every element it converts, and only the
  // elements it cannot reach are zeroed below (zeroing all of it first costs a pass over memory
  // that allocator may hand back already used).
  Owned result = Owned::steal(PyArray_Empty(input.shape.size(), input.shape.data(),
                                            reinterpret_cast<PyArray_Descr*>(descr.release()), 0));
  if (!result) return nullptr;
  if (input.empty()) return result.release();

  PyArrayObject* output = as_array(result.get());
  if (!PyArray_IS_C_CONTIGUOUS(output)) return raise(PyExc_ValueError, "Failed to get mutable slice from output array");

  // NumPy's allocation can run finalizers of the caller's objects: the input is read once more
  // and never beyond the smaller of the two counts.
  if (!read_input_view<S>(args.arr, input)) return nullptr;
  std::size_t output_count = static_cast<std::size_t>(PyArray_SIZE(output));
  const std::size_t n = std::min(input.count, output_count);

  // An input that shrank meanwhile leaves output elements without a source: they are zeros.
  std::byte* output_data = static_cast<std::byte*>(PyArray_DATA(output));
  if (n < output_count) std::memset(output_data + n * sizeof(T), 0, (output_count - n) * sizeof(T));

  // A fresh output usually reuses memory the allocator has just freed, still in cache: never
  // streamed, so no streamed path is compiled here.
  const ScalarMapView<S, T> entries = start.map.view();
  CastResult converted = run_aligned<S, T, false>(
      input.data, output_data, n,
      [&](std::span<const S> in, std::span<T> out) { return conversion_step<S, T>(in, out, entries, args.modes); },
      kNeverStream);
  if (!converted.ok()) return cast_error_to_pyerr(converted.error());
  return result.release();
}

}  // namespace vextrel::py
