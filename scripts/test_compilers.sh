#!/usr/bin/env bash
# The module and the core built with the other compilers users build with: the module through
# `pip install .` with Debian's g++-11 (the oldest GCC supported) and clang (14), each into its own
# venv under build/hosts/ (CPython with the machine's NumPy 2) and run against the module's whole
# pytest suite; the core's tests built with clang (the clang preset) and run by CTest.
# Warnings are errors in these builds, as in every build of the project's own (never in a user's).
# Every build runs even when an earlier one failed; the exit status is non-zero if any failed.
# VEXTREL_BUILD_SUBDIR=name/ puts the core build tree under build/name/ instead of build/.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

PYTHON="${PYTHON:-python3}"
work="build/hosts"
jobs="$(nproc)"
mkdir -p "$work"
results=()
failed=0

record() {  # record NAME STATUS
  if (($2 == 0)); then
    results+=("$1: ok")
  else
    results+=("$1: FAILED (exit $2)")
    failed=1
  fi
}

# module_with CXX NAME: `pip install .` built by CXX into build/hosts/NAME, then tests/ against it.
module_with() {
  local cxx="$1" name="$2"
  local venv="$work/$name" build="$work/$name-build"
  command -v "$cxx" >/dev/null || {
    echo "test_compilers: $cxx is not installed (scripts/install_deps.sh installs it)" >&2
    return 1
  }
  [[ -x "$venv/bin/python" ]] || "$PYTHON" -m venv --system-site-packages "$venv" || return 1
  CXX="$cxx" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$venv/bin/python" -m pip install --disable-pip-version-check -q \
    --no-build-isolation --no-deps --force-reinstall \
    --config-settings=cmake.define.VEXTREL_WERROR=ON --config-settings=build-dir="$build" . || return 1
  # The build kept its first compiler: make sure it is the one this run is about.
  local used
  used="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  if [[ "$(readlink -f "$used")" != "$(readlink -f "$(command -v "$cxx")")" ]]; then
    echo "test_compilers: $build was built by $used, not $cxx" >&2
    return 1
  fi
  "$venv/bin/python" -c 'import sys, numpy; print("CPython", sys.version.split()[0], "NumPy", numpy.__version__)' &&
    "$venv/bin/python" -m pytest -q -p no:cacheprovider tests
  local status=$?
  if ((status == 5)); then
    echo "test_compilers: pytest collected no tests (exit 5)" >&2
  fi
  return $status
}

core_with_clang() {
  cmake --preset clang >/dev/null &&
    cmake --build --preset clang -j "$jobs" &&
    ctest --preset clang -j "$jobs"
}

run() {  # run NAME COMMAND...
  printf '\n---------- compilers: %s ----------\n' "$1"
  local name="$1" start=$SECONDS
  shift
  "$@"
  local status=$?
  echo "---------- $name: exit $status after $((SECONDS - start)) s"
  record "$name" "$status"
}

run "module built by g++-11" module_with g++-11 compiler-gcc11
run "module built by clang" module_with clang++ compiler-clang
run "core tests built by clang" core_with_clang

printf '\n---------- compilers: summary ----------\n'
printf '%s\n' "${results[@]}"
exit "$failed"
