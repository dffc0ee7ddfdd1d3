// The into driver behind cast_array_into, one template for all 121 pairs.
#pragma once

#include "driver_args.h"

namespace vextrel::py {

// Not written yet: every pair ends in an internal fault until the into drivers exist.
template <Element S, Element T>
PyObject* into_driver(const DriverArgs&) {
  throw InternalFault("not implemented");
}

}  // namespace vextrel::py
