// Dtype keys and the routing of each (source, target) pair to its driver.
#pragma once

#include <optional>
#include <string_view>

#include "driver_args.h"

namespace vextrel::py {

// The dtype key of an array (its dtype's name, one of the eleven), as the module's own static
// text; nullopt with an exception set otherwise.
std::optional<std::string_view> array_dtype_key(PyObject* arr);

// The allocating driver of the pair; `target_dtype` is the caller's text exactly as given.
PyObject* dispatch_alloc(const DriverArgs& args);

// The into driver of the pair named by the two keys.
PyObject* dispatch_into(const DriverArgs& args);

}  // namespace vextrel::py
