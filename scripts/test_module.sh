#!/usr/bin/env bash
# The module's pytest suites on every host the module supports:
#   1. CPython with the machine's NumPy 2.x,
#   2. CPython with NumPy 1.24 (the same binary: built against NumPy 2 headers for NumPy >= 1.22),
#   3. PyPy with NumPy from the package index, built and installed by pip for PyPy,
#   4. the sanitizer build (ASan, UBSan, float-cast-overflow) under CPython,
#   5. CPython with the machine's NumPy 2.x, the module installed by `pip install .` built by
#      Debian's g++-11 (the oldest GCC supported) and by clang (14), each in a venv of its own.
# Venvs and builds live under build/hosts/. Every host runs even when an earlier one failed;
# the exit status is non-zero if any failed. pytest's "no tests collected" (exit 5) is a failure.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

PYTHON="${PYTHON:-python3}"
PYPY="${PYPY:-pypy3}"
work="build/hosts"
jobs="$(nproc)"
mkdir -p "$work"
pip_quiet=(--disable-pip-version-check -q)
# The project's own builds treat warnings as errors; a user's `pip install .` does not.
werror=(--config-settings=cmake.define.VEXTREL_WERROR=ON)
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

run_pytest() {  # run_pytest PYTHON [pytest args...]: the module's suites, exit 5 counted as failure
  local python="$1"
  shift
  "$python" -m pytest -q -p no:cacheprovider tests "$@"
  local status=$?
  if ((status == 5)); then
    echo "test_module: pytest collected no tests (exit 5)" >&2
  fi
  return $status
}

# A venv under build/hosts, made once and kept.
make_venv() {  # make_venv INTERPRETER DIR [venv options...]
  local interpreter="$1" dir="$2"
  shift 2
  [[ -x "$dir/bin/python" ]] || "$interpreter" -m venv "$@" "$dir"
}

# ---- the CPython wheel, built once for both NumPy versions ----
build_cpython_wheel() {
  rm -rf "$work/wheels"
  "$PYTHON" -m pip wheel "${pip_quiet[@]}" --no-build-isolation --no-deps "${werror[@]}" \
    --config-settings=build-dir="$work/cpython-build" -w "$work/wheels" .
}

host_cpython_numpy2() {
  local venv="$work/cpython-numpy2"
  make_venv "$PYTHON" "$venv" --system-site-packages &&
    "$venv/bin/python" -m pip install "${pip_quiet[@]}" --no-deps --force-reinstall "$work"/wheels/*.whl &&
    "$venv/bin/python" -c 'import numpy; print("CPython", __import__("sys").version.split()[0], "NumPy", numpy.__version__)' &&
    run_pytest "$venv/bin/python"
}

host_cpython_numpy1() {
  local venv="$work/cpython-numpy1"
  make_venv "$PYTHON" "$venv" &&
    "$venv/bin/python" -m pip install "${pip_quiet[@]}" "numpy==1.24.*" pytest hypothesis &&
    "$venv/bin/python" -m pip install "${pip_quiet[@]}" --no-deps --force-reinstall "$work"/wheels/*.whl &&
    "$venv/bin/python" -c 'import numpy; print("CPython", __import__("sys").version.split()[0], "NumPy", numpy.__version__)' &&
    run_pytest "$venv/bin/python"
}

host_pypy() {
  local venv="$work/pypy"
  if ! command -v "$PYPY" >/dev/null; then
    echo "test_module: $PYPY is not installed (scripts/install_deps.sh installs it)" >&2
    return 1
  fi
  # NumPy 2.x from the package index (2.0 is the last series with wheels for PyPy 3.9): it is
  # both the build's headers and the runtime. pip builds the module for PyPy with PyPy's suffix.
  make_venv "$PYPY" "$venv" &&
    "$venv/bin/python" -m pip install "${pip_quiet[@]}" "numpy>=2.0" pytest hypothesis "scikit-build-core>=0.10" &&
    "$venv/bin/python" -m pip install "${pip_quiet[@]}" --no-build-isolation --no-deps --force-reinstall \
      "${werror[@]}" --config-settings=build-dir="$work/pypy-build" . &&
    "$venv/bin/python" -c 'import sys, numpy; print("PyPy", sys.version.split()[0], "NumPy", numpy.__version__)' &&
    run_pytest "$venv/bin/python"
}

host_sanitize() {
  local build="$work/sanitize"
  local runtimes
  runtimes="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
  # Unoptimised: the sanitizer checks are the point here, and the 242 driver instances compile
  # in a third of the time they take when optimised.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXTREL_SANITIZE=ON -DVEXTREL_WERROR=ON \
    -DVEXTREL_BUILD_MODULE=ON -DVEXTREL_BUILD_TESTS=OFF -DPython_EXECUTABLE="$(command -v "$PYTHON")" >/dev/null &&
    cmake --build "$build" -j "$jobs" &&
    # The interpreter is not built with the sanitizers: their runtimes are preloaded. It keeps
    # memory until exit, so leak detection is off; failed huge allocations return null as in
    # a plain run, so NumPy reports them as MemoryError. Output is captured at the sys level
    # only, so a sanitizer report written by C code reaches the terminal even when it aborts.
    LD_PRELOAD="$runtimes" \
      ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      PYTHONPATH="$build/python" \
      run_pytest "$PYTHON" --capture=sys
}

# The module as a user's `pip install .` builds it with another compiler, warnings as errors.
host_built_by() {  # host_built_by CXX NAME
  local cxx="$1" venv="$work/$2" build="$work/$2-build"
  if ! command -v "$cxx" >/dev/null; then
    echo "test_module: $cxx is not installed (scripts/install_deps.sh installs it)" >&2
    return 1
  fi
  make_venv "$PYTHON" "$venv" --system-site-packages &&
    CXX="$cxx" "$venv/bin/python" -m pip install "${pip_quiet[@]}" --no-build-isolation --no-deps --force-reinstall \
      "${werror[@]}" --config-settings=build-dir="$build" . || return 1
  # A build tree keeps the compiler it was first configured with: make sure it is this one.
  local used
  used="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")"
  if [[ "$(readlink -f "$used")" != "$(readlink -f "$(command -v "$cxx")")" ]]; then
    echo "test_module: $build was built by $used, not $cxx" >&2
    return 1
  fi
  run_pytest "$venv/bin/python"
}
host_gcc11() { host_built_by g++-11 compiler-gcc11; }
host_clang() { host_built_by clang++ compiler-clang; }

run_host() {  # run_host NAME FUNCTION
  printf '\n---------- module tests: %s ----------\n' "$1"
  local start=$SECONDS
  "$2"
  local status=$?
  echo "---------- $1: exit $status after $((SECONDS - start)) s"
  record "$1" "$status"
}

printf '\n---------- module: building the CPython wheel ----------\n'
if build_cpython_wheel; then
  run_host "CPython, NumPy 2.x" host_cpython_numpy2
  run_host "CPython, NumPy 1.24" host_cpython_numpy1
else
  record "CPython wheel build" 1
fi
run_host "PyPy, NumPy from the package index" host_pypy
run_host "CPython, sanitizer build" host_sanitize
run_host "CPython, built by g++-11" host_gcc11
run_host "CPython, built by clang" host_clang

printf '\n---------- module tests: summary ----------\n'
printf '%s\n' "${results[@]}"
exit "$failed"
