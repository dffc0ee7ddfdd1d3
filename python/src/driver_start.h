// The opening both drivers share: the input's checks and hold, the scalar map, the input's view.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "driver_args.h"
#include "input_access.h"
#include "scalar_map.h"
#include "scalar_map_parse.h"

namespace vextrel::py {

// What a driver holds from its opening to its end. `hold` keeps the input alive for the call.
template <Element S, Element T>
struct DriverStart {
  Owned hold;
  ScalarMap<S, T> map;  // the entries and, for a long map, their index
  InputView input;
};

// Checks the input and takes its hold, then parses the scalar map and indexes a long one.
// Parsing may run the caller's code, which can resize, reshape or re-type the input: only after
// it are the input's layout, dtype and extents read (and the input's checks made again, with the
// same texts). False with an exception set when a step fails.
template <Element S, Element T>
bool start_driver(const DriverArgs& args, DriverStart<S, T>& start) {
  start.hold = readonly_row_major<S>(args.arr);
  if (!start.hold) return false;

  std::optional<std::vector<MapEntry<S, T>>> map =
      parse_map_entries<S, T>(args.scalar_map_entries, args.source_key, args.target_key);
  if (!map) return false;
  start.map = ScalarMap<S, T>(std::move(*map));

  return read_input_view<S>(args.arr, start.input);
}

}  // namespace vextrel::py
