// What a dispatcher hands to a driver: the call's arrays, settings, scalar map and dtype keys.
#pragma once

#include <string_view>

#include "conversion_steps.h"
#include "py_ref.h"

namespace vextrel::py {

struct DriverArgs {
  PyObject* arr = nullptr;                 // borrowed for the call
  PyObject* out = nullptr;                 // into drivers only; borrowed for the call
  CallModes modes;                         // parsed before dispatch; a driver reads only its pair's
  PyObject* scalar_map_entries = nullptr;  // null when omitted or None; passed on unexamined
  std::string_view source_key;             // dtype key of arr
  std::string_view target_key;             // dtype key of the target (cast_array: the caller's text)
};

// A driver: a new reference to the result, or null with an exception set.
using Driver = PyObject* (*)(const DriverArgs&);

}  // namespace vextrel::py
