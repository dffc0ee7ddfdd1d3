#!/usr/bin/env bash
# The project's test command: installs what is missing, then builds and runs the core's tests
# natively, under the sanitizers, with clang and for ppc64le under qemu, then the module's tests
# (among them the module built by the other compilers users have: g++-11, clang).
# Every stage runs even when an earlier one failed; the exit status is non-zero if any failed.
# VEXTREL_BUILD_SUBDIR=name/ puts the core build trees under build/name/ instead of build/.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

jobs="$(nproc)"
stage_names=()
stage_results=()
stage_seconds=()

banner() {
  printf '\n==================== %s ====================\n' "$*"
}

# run_stage NAME COMMAND...: runs one stage and records its outcome and wall time.
run_stage() {
  local name="$1"
  shift
  banner "stage: $name"
  local start=$SECONDS
  "$@"
  local status=$?
  local elapsed=$((SECONDS - start))
  stage_names+=("$name")
  stage_seconds+=("$elapsed")
  if ((status == 0)); then
    stage_results+=("ok")
    echo "---- stage '$name' passed in ${elapsed} s"
  else
    stage_results+=("FAILED (exit $status)")
    echo "---- stage '$name' FAILED (exit $status) after ${elapsed} s"
  fi
  return 0
}

# step LABEL COMMAND...: one timed step inside a stage.
step() {
  local label="$1"
  shift
  echo "-- $label: $*"
  local start=$SECONDS
  "$@"
  local status=$?
  echo "-- $label: exit $status after $((SECONDS - start)) s"
  return $status
}

core_tests() {
  local preset="$1"
  step configure cmake --preset "$preset" &&
    step build cmake --build --preset "$preset" -j "$jobs" &&
    step test ctest --preset "$preset" -j "$jobs"
}

module_tests() {
  bash scripts/test_module.sh
  local status=$?
  if ((status == 5)); then
    # pytest's code for "no tests were collected": a run that tested nothing is not a pass.
    echo "module tests: pytest collected no tests (exit 5); counted as a failure" >&2
  fi
  return $status
}

banner "stage: dependencies"
if ! bash scripts/install_deps.sh; then
  echo "test.sh: installing dependencies failed; nothing else can run" >&2
  exit 1
fi

# Every build of the run compiles through ccache (install_deps.sh installs it). The module's
# builds compile the core library with the same compiler and flags as the core's builds, so they
# take those objects from the cache instead of compiling them again, about a sixth of the run's
# compiling. The cache lives in the checkout, so a fresh clone starts with an empty one. GCC is
# named g++ in every build, as pip's builds name it, because the name of the compiler is part of
# what ccache hashes; the clang and ppc64le builds name their own compilers.
# The sanitizer builds keep debug information, in which the build directory would otherwise
# count too.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_DIR="${CCACHE_DIR:-$PWD/build/ccache}" CCACHE_NOHASHDIR=1
fi
export CC="${CC:-gcc}" CXX="${CXX:-g++}"

run_stage "core tests, release" core_tests release
run_stage "core tests, sanitize (ASan, UBSan, float-cast-overflow)" core_tests sanitize
run_stage "core tests, clang" core_tests clang
run_stage "core tests, ppc64le under qemu" core_tests ppc64le
if [[ -f scripts/test_module.sh ]]; then
  run_stage "module tests" module_tests
else
  banner "stage: module tests"
  echo "scripts/test_module.sh does not exist yet: no module to test"
fi
run_stage "module tests, ppc64le under qemu" bash scripts/test_module_ppc64le.sh

banner "summary"
failures=0
for i in "${!stage_names[@]}"; do
  printf '%-60s %6s s  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_results[$i]}"
  [[ "${stage_results[$i]}" == ok ]] || failures=$((failures + 1))
done
if ((failures)); then
  echo "test.sh: $failures stage(s) failed"
  exit 1
fi
echo "test.sh: every stage passed"
