// Google Benchmark cases for the core kernels: a few pairs per family, empty map, each mode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bounds.h"
#include "element_types.h"
#include "float16.h"
#include "float_to_float.h"
#include "float_to_int.h"
#include "int_to_float.h"
#include "int_to_float_widening.h"
#include "int_to_int.h"
#include "settings.h"
#include "simd/f2i_forms.h"
#include "simd/tofloat_fast_paths.h"

namespace vextrel {
namespace {

using Mode = OptionalOutOfRangeMode;

// Share of elements drawn outside the target's range under clamp and wrap.
constexpr double kOutOfRangeShare = 1.0 / 8.0;

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::Clamp: return "clamp";
    case Mode::Wrap: return "wrap";
    case Mode::NoMode: break;
  }
  return "no_mode";
}

template <FloatElement F>
double float_max() {
  return to_f64(std::numeric_limits<F>::max());
}

// Largest magnitude of the target range kept clear of by in-range float inputs, so that neither
// the conversion to S nor rounding to an integral value carries them past the bound.
double float_margin(double bound) { return std::max(1.0, std::abs(bound) * 0x1p-10); }

// Inputs that take the kernel's real path: in range with no mode (so the call runs to its end),
// a share out of range under clamp and wrap; never NaN or infinite.
template <Element S, Element T>
std::vector<S> make_input(std::size_t n, Mode mode) {
  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<S> x(n);
  if constexpr (IntElement<S> && IntElement<T>) {
    using Wide = std::conditional_t<std::is_signed_v<S>, std::int64_t, std::uint64_t>;
    std::uniform_int_distribution<Wide> in_range(static_cast<Wide>(PairBounds<S, T>::min),
                                                 static_cast<Wide>(PairBounds<S, T>::max));
    for (auto& v : x) {
      if (mode != Mode::NoMode && unit(rng) < kOutOfRangeShare) {
        // Any S value outside T's range: draw bit patterns until one is.
        // In range exactly when the offset from min, as unsigned, is at most max - min.
        const auto offset = [](S value) {
          return static_cast<std::uint64_t>(static_cast<Wide>(value)) -
                 static_cast<std::uint64_t>(static_cast<Wide>(PairBounds<S, T>::min));
        };
        S candidate;
        do {
          candidate = static_cast<S>(rng());
        } while (offset(candidate) <= offset(PairBounds<S, T>::max));
        v = candidate;
      } else {
        v = static_cast<S>(in_range(rng));
      }
    }
  } else if constexpr (IntElement<S>) {
    // Integer to float never fails: the whole source range.
    for (auto& v : x) v = static_cast<S>(rng());
  } else {
    const double domain = float_max<S>();
    double lo = 0.0;
    double hi = 0.0;
    if constexpr (IntElement<T>) {
      lo = std::max(-domain, static_cast<double>(std::numeric_limits<T>::min()));
      hi = std::min(domain, static_cast<double>(std::numeric_limits<T>::max()));
      if (lo < 0) lo += float_margin(lo);
      hi -= float_margin(hi);
    } else {
      hi = std::min(domain, float_max<T>()) / 2;
      lo = -hi;
    }
    // A float that overflows a narrower float type fails under wrap too.
    const bool out_allowed = mode == Mode::Clamp || (mode == Mode::Wrap && IntElement<T>);
    const double span = hi - lo + 1.0;
    const double below_hi = lo - float_margin(lo) * 4;
    const double above_lo = hi + float_margin(hi) * 4;
    const bool below = out_allowed && below_hi > -domain;
    const bool above = out_allowed && above_lo < domain;
    std::uniform_real_distribution<double> in_range(lo, hi);
    std::uniform_real_distribution<double> under(std::max(-domain, below_hi - 2 * span), below_hi);
    std::uniform_real_distribution<double> over(above_lo, std::min(domain, above_lo + 2 * span));
    for (auto& v : x) {
      double value = in_range(rng);
      if ((below || above) && unit(rng) < kOutOfRangeShare) {
        value = below && (!above || unit(rng) < 0.5) ? under(rng) : over(rng);
      }
      v = to_nearest_float<S>(value);
    }
  }
  return x;
}

// A map key that the inputs (practically) never hold: NaN for floats, S's largest value for
// integers (outside the range of every integer pair's no-mode inputs).
template <Element S>
S unmatched_key() {
  if constexpr (FloatElement<S>) {
    return std::numeric_limits<S>::quiet_NaN();
  } else {
    return std::numeric_limits<S>::max();
  }
}

// The timed loop of one conversion call over n elements read as S and written as T: the call's
// result, when it has one, and the output are kept from being optimized away; items and bytes
// (read plus written) per second.
template <Element S, Element T, class Convert>
void time_conversion(benchmark::State& state, std::size_t n, std::vector<T>& output, Convert convert) {
  for (auto _ : state) {
    if constexpr (std::is_void_v<std::invoke_result_t<Convert&>>) {
      convert();
    } else {
      const auto result = convert();
      benchmark::DoNotOptimize(result);
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n * (sizeof(S) + sizeof(T))));
}

// with_map: a one-entry map that matches nothing, which makes the kernel take its
// element-by-element form; the ratio to the empty-map case is what the whole-slice forms gain.
template <Element S, Element T, CastResult (*Kernel)(std::span<const S>, std::span<T>, const CastConfig<S, T>&)>
void run_kernel(benchmark::State& state, Mode mode, bool with_map, RoundingMode rounding = RoundingMode::NearestEven) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<S> input = make_input<S, T>(n, mode);
  std::vector<T> output(n);
  const MapEntry<S, T> unmatched[1] = {{unmatched_key<S>(), T{}}};
  CastConfig<S, T> config{{}, mode, rounding};
  if (with_map) config.scalar_map = unmatched;
  if (!Kernel(input, output, config).ok()) {
    state.SkipWithError("the input stops the conversion early");
    return;
  }
  time_conversion<S, T>(state, n, output, [&] { return Kernel(input, output, config); });
}

// The copy roof: one block copy between two float64 arrays, bytes read plus bytes written.
void copy_roof(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<float64> input(n, 1.0);
  std::vector<float64> output(n, 0.0);
  time_conversion<float64, float64>(state, n, output,
                                    [&] { std::memcpy(output.data(), input.data(), n * sizeof(float64)); });
}

// A widening pair with an empty map (the whole source range; nothing can fail).
template <IntElement S, FloatElement T>
void run_widening(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<S> input = make_input<S, T>(n, Mode::NoMode);
  std::vector<T> output(n);
  time_conversion<S, T>(state, n, output, [&] { widen_int_to_float<S, T>(input, output); });
}

// One float-to-integer form (portable, AVX2, AVX-512) run on its own over the whole slice, as
// the kernel runs the selected one with an empty map: what each form gives on CPUs that select
// it.
template <FloatElement S, IntElement T>
void run_f2i_form(benchmark::State& state, const simd::F2iForms* forms, Mode mode, RoundingMode rounding) {
  if (forms == nullptr) {
    state.SkipWithError("this CPU or build has no such form");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<S> input = make_input<S, T>(n, mode);
  std::vector<T> output(n);
  const CastConfig<S, T> config{{}, mode, rounding};
  time_conversion<S, T>(state, n, output,
                        [&] { return float_to_int_detail::blockwise<S, T>(input, output, config, *forms); });
}

// One set's form into a float type (portable, AVX2, AVX-512) run on its own over the whole slice
// and the kernel's straight loop over what it leaves, as the kernel runs the selected set with
// an empty map under clamp: what each set gives on CPUs that select it. The portable set's
// forms convert nothing, so its figure is the straight loop's.
template <Element S, FloatElement T>
void run_tofloat_form(benchmark::State& state, const simd::ToFloatForms* forms, RoundingMode rounding) {
  if (forms == nullptr) {
    state.SkipWithError("this CPU or build has no such form");
    return;
  }
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<S> input = make_input<S, T>(n, Mode::Clamp);
  std::vector<T> output(n);
  const simd::ToFloatPrefix<S, T> form = simd::tofloat_prefix_form<S, T>(*forms);
  time_conversion<S, T>(state, n, output, [&] {
    const std::size_t start = form(input.data(), output.data(), n, rounding, false);
    if constexpr (IntElement<S>) {
      convert_int_to_float_straight<S, T>(input.data(), output.data(), start, n, rounding);
    } else if constexpr (sizeof(T) < sizeof(S)) {
      convert_narrowing_straight<S, T>(input.data(), output.data(), start, n, rounding, true);
    } else {
      convert_exact_straight<S, T>(input, output, start, n);
    }
  });
}

// "S_to_T", as every case name spells a pair.
template <Element S, Element T>
std::string pair_name() {
  return std::string(type_name<S>) + "_to_" + std::string(type_name<T>);
}

// "family/S_to_T/", the start of a family's case names for a pair.
template <Element S, Element T>
std::string case_prefix(const char* family) {
  return std::string(family) + "/" + pair_name<S, T>() + "/";
}

const std::vector<std::int64_t> kSizes = {1000, 10'000'000};

void apply_sizes(benchmark::internal::Benchmark* b) {
  for (auto n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

// Cases named family/S_to_T/mode (rounding nearest-even), plus family/S_to_T/no_mode_unmatched_map.
template <Element S, Element T, CastResult (*Kernel)(std::span<const S>, std::span<T>, const CastConfig<S, T>&)>
void register_pair(const char* family, std::initializer_list<Mode> modes) {
  const std::string prefix = case_prefix<S, T>(family);
  for (Mode mode : modes) {
    apply_sizes(benchmark::RegisterBenchmark((prefix + mode_name(mode)).c_str(), [mode](benchmark::State& state) {
      run_kernel<S, T, Kernel>(state, mode, false);
    }));
  }
  apply_sizes(benchmark::RegisterBenchmark((prefix + "no_mode_unmatched_map").c_str(), [](benchmark::State& state) {
    run_kernel<S, T, Kernel>(state, Mode::NoMode, true);
  }));
}

constexpr std::initializer_list<Mode> kAllModes = {Mode::NoMode, Mode::Clamp, Mode::Wrap};

template <IntElement S, IntElement T>
void int_to_int() {
  register_pair<S, T, &convert_slice_int_to_int<S, T>>("int_to_int", kAllModes);
}
template <FloatElement S, IntElement T>
void float_to_int() {
  register_pair<S, T, &convert_slice_float_to_int<S, T>>("float_to_int", kAllModes);
}
// Cases named float_to_int_form/form/S_to_T/mode_rounding, for every form and rounding mode.
template <FloatElement S, IntElement T>
void float_to_int_forms() {
  const std::pair<const char*, const simd::F2iForms*> forms[] = {
      {"portable", &simd::f2i_forms_portable()}, {"avx2", simd::f2i_forms_avx2()}, {"avx512", simd::f2i_forms_avx512()}};
  for (const auto& [form_name, form] : forms) {
    for (const RoundingMode rounding : {RoundingMode::NearestEven, RoundingMode::TowardsNegative, RoundingMode::NearestAway}) {
      for (const Mode mode : kAllModes) {
        const std::string name = std::string("float_to_int_form/") + form_name + "/" + pair_name<S, T>() + "/" +
                                 mode_name(mode) + "_" + std::string(rounding.text());
        apply_sizes(benchmark::RegisterBenchmark(name.c_str(), [form, mode, rounding](benchmark::State& state) {
          run_f2i_form<S, T>(state, form, mode, rounding);
        }));
      }
    }
  }
}
// Cases named family/S_to_T/mode_rounding for the rounding modes other than nearest even that
// cost the most (a directed one, and ties away from zero).
template <Element S, Element T, CastResult (*Kernel)(std::span<const S>, std::span<T>, const CastConfig<S, T>&)>
void register_roundings(const char* family, std::initializer_list<Mode> modes) {
  const std::string prefix = case_prefix<S, T>(family);
  for (Mode mode : modes) {
    for (const RoundingMode rounding : {RoundingMode::TowardsNegative, RoundingMode::NearestAway}) {
      const std::string name = prefix + mode_name(mode) + "_" + std::string(rounding.text());
      apply_sizes(benchmark::RegisterBenchmark(name.c_str(), [mode, rounding](benchmark::State& state) {
        run_kernel<S, T, Kernel>(state, mode, false, rounding);
      }));
    }
  }
}

template <IntElement S, FloatElement T>
void int_to_float() {
  // The out-of-range mode is not read: one case per pair.
  register_pair<S, T, &convert_slice_int_to_float<S, T>>("int_to_float", {Mode::NoMode});
  register_roundings<S, T, &convert_slice_int_to_float<S, T>>("int_to_float", {Mode::NoMode});
}
template <FloatElement S, FloatElement T>
void float_to_float() {
  register_pair<S, T, &convert_slice_float_to_float<S, T>>("float_to_float", kAllModes);
  if constexpr (sizeof(T) < sizeof(S)) {
    register_roundings<S, T, &convert_slice_float_to_float<S, T>>("float_to_float", {Mode::NoMode, Mode::Clamp});
  }
}

// Cases named tofloat_form/form/S_to_T/rounding for every set and rounding mode, at a size that
// stays in the second-level cache and one that streams from memory.
template <Element S, FloatElement T>
void tofloat_forms() {
  const std::pair<const char*, const simd::ToFloatForms*> forms[] = {{"portable", &simd::tofloat_forms_portable()},
                                                                     {"avx2", simd::tofloat_forms_avx2()},
                                                                     {"avx512", simd::tofloat_forms_avx512()}};
  for (const auto& [form_name, form] : forms) {
    for (const RoundingMode rounding : {RoundingMode::NearestEven, RoundingMode::TowardsZero, RoundingMode::TowardsPositive,
                                        RoundingMode::TowardsNegative, RoundingMode::NearestAway}) {
      const std::string name =
          std::string("tofloat_form/") + form_name + "/" + pair_name<S, T>() + "/" + std::string(rounding.text());
      benchmark::RegisterBenchmark(name.c_str(), [form, rounding](benchmark::State& state) {
        run_tofloat_form<S, T>(state, form, rounding);
      })->Arg(65536)->Arg(10'000'000)->Unit(benchmark::kMicrosecond);
    }
  }
}

template <IntElement S, FloatElement T>
void widening() {
  const std::string name = "int_to_float_widening/" + pair_name<S, T>();
  apply_sizes(benchmark::RegisterBenchmark(name.c_str(), run_widening<S, T>));
}

void register_all() {
  apply_sizes(benchmark::RegisterBenchmark("copy_roof/float64", copy_roof));
  int_to_int<int32, int8>();     // narrowing
  int_to_int<int64, uint64>();   // same width: wrap is a block copy
  int_to_int<int16, uint32>();   // wider target: wrap sign-extends
  int_to_int<uint64, int32>();   // 64-bit source
  int_to_int<int16, uint16>();   // same width, 16-bit: clamp by a signed maximum
  int_to_int<uint16, uint8>();   // 16-bit source: unsigned minimum
  int_to_int<int8, uint16>();    // 8-bit source into a wider target
  int_to_int<int64, uint8>();    // narrowing by eight
  float_to_int<float64, int32>();
  float_to_int<float32, uint8>();
  float_to_int<float16, int16>();
  float_to_int<float16, int8>();    // the fewest bytes per element: compute shows first
  float_to_int<float16, uint8>();
  float_to_int<float16, uint16>();
  float_to_int<float16, int32>();
  float_to_int<float16, uint64>();
  float_to_int<float64, uint64>();
  float_to_int<float32, int8>();    // the narrowest float32 pairs: compute shows first
  float_to_int<float32, uint16>();
  float_to_int<float32, int32>();   // maximum rounded up to 2^31
  float_to_int<float32, uint32>();
  float_to_int<float32, int64>();
  float_to_int<float32, uint64>();
  float_to_int<float64, int8>();
  float_to_int<float64, uint16>();
  float_to_int<float64, uint32>();
  float_to_int<float64, int64>();
  float_to_int_forms<float32, int8>();
  float_to_int_forms<float64, int16>();
  float_to_int_forms<float64, uint32>();
  float_to_int_forms<float32, uint64>();  // 64-bit targets: no AVX2 conversion instruction
  float_to_int_forms<float64, int64>();
  int_to_float<int32, float32>();
  int_to_float<int64, float32>();
  int_to_float<int16, float16>();
  int_to_float<int64, float16>();
  widening<uint64, float64>();  // rounds to nearest; no 64-bit conversion before AVX-512DQ
  widening<int64, float64>();
  widening<uint32, float64>();
  widening<int16, float64>();
  widening<uint16, float32>();
  float_to_float<float64, float32>();
  float_to_float<float32, float16>();
  float_to_float<float64, float16>();
  float_to_float<float16, float32>();
  float_to_float<float16, float16>();
  tofloat_forms<float32, float64>();
  tofloat_forms<float64, float32>();
  tofloat_forms<int32, float32>();
  tofloat_forms<uint32, float32>();
  tofloat_forms<int64, float32>();
  tofloat_forms<uint64, float32>();
  tofloat_forms<float64, float16>();
  tofloat_forms<int32, float16>();
}

}  // namespace
}  // namespace vextrel

int main(int argc, char** argv) {
  vextrel::register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
