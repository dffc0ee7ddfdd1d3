"""A short demonstration of _vextrel: one conversion, its input and its output."""
import numpy as np

import _vextrel

readings = np.array([[-1.5, 0.5, 2.5], [254.7, 300.0, np.nan]], dtype=np.float32)
converted = _vextrel.cast_array(
    readings,
    target_dtype="uint8",
    rounding_mode="nearest-even",
    out_of_range_mode="clamp",
    scalar_map_entries=[(float("nan"), 0)],  # NaN has no integer value: map it explicitly
)
print("input (float32):")
print(readings)
print("cast_array(..., target_dtype='uint8', rounding_mode='nearest-even', out_of_range_mode='clamp',")
print("           scalar_map_entries=[(nan, 0)]):")
print(converted)
