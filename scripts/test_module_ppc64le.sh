#!/usr/bin/env bash
# The module's pytest suite on little-endian 64-bit POWER: the module cross-built for ppc64le,
# imported by Debian 12's ppc64el CPython 3.11 with its NumPy 1.24, all run under qemu-user.
#
#   1. A Debian 12 ppc64el tree under build/ (made once and kept; a fresh clone makes it anew):
#      mmdebstrap's extract variant unpacks the packages without running anything of the target
#      (these machines have no binfmt handlers), so the few things their install scripts would
#      do are done here: the dynamic loader's link, the BLAS and LAPACK links, byte-compiling the
#      Python libraries (else every interpreter start compiles them anew under emulation),
#      hypothesis from the package index, and a launcher that runs the tree's interpreter.
#   2. The module built with the cross compiler and the project's own CMake flags (warnings are
#      errors), against the tree's Python and NumPy headers, with the tree's file suffix.
#   3. The project's tests/ run unchanged by the tree's pytest through the launcher.
# VEXTREL_BUILD_SUBDIR=name/ puts the work under build/name/ instead of build/, as in test.sh.
# Exit status: non-zero when any step or test failed; pytest's "no tests collected" (5) fails too.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

work="$root/build/${VEXTREL_BUILD_SUBDIR:-}ppc64le-module"
tree="$work/tree"
module_build="$work/module-build"
module_site="$work/site"
jobs="$(nproc)"

triple=powerpc64le-linux-gnu
suite=bookworm
tree_packages=python3,python3-dev,python3-numpy,python3-pytest,libstdc++6
launcher="$tree/usr/bin/python3-qemu"
local_site="$tree/usr/local/lib/python3.11/dist-packages"
# Written last when the tree is complete; holds the recipe, so a changed recipe makes a new tree.
stamp="$tree/.vextrel-tree"

fail() {
  echo "test_module_ppc64le: $*" >&2
  exit 1
}

for tool in mmdebstrap qemu-ppc64le "$triple-g++" python3.11 cmake ninja; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install_deps.sh installs it)"
done
python3.11 -c 'import sys; sys.exit(sys.version_info[:2] != (3, 11))' ||
  fail "python3.11 on this machine is not CPython 3.11; it byte-compiles the tree's Python 3.11 libraries"

# The hypothesis version the machine's own test runs use, when it has one.
hypothesis_requirement="hypothesis$(python3 -c 'import importlib.metadata as m; print("==" + m.version("hypothesis"))' 2>/dev/null)"
# Bumped when make_tree changes, so that trees made before are made anew.
tree_layout=1
recipe="layout $tree_layout: $suite $tree_packages $hypothesis_requirement"

write_launcher() {
  # argv[0] of the interpreter is the launcher itself (-0), so sys.executable names it and tests
  # that start a child interpreter start it under qemu too. The tree is found from the
  # launcher's own place. The machine's user site-packages (x86-64 packages) are left out.
  cat >"$launcher" <<'SH'
#!/bin/sh
# Runs the ppc64le CPython of this tree under qemu-user, with the tree as its file-system root.
tree="$(cd "$(dirname "$0")/../.." && pwd)"
unset PYTHONHOME
PYTHONNOUSERSITE=1 exec qemu-ppc64le -L "$tree" -0 "$0" "$tree/usr/bin/python3.11" "$@"
SH
  chmod +x "$launcher"
}

make_tree() {
  echo "-- making the Debian $suite ppc64el tree in $tree"
  rm -rf "$tree"
  mkdir -p "$work"
  # No mirror named: mmdebstrap uses Debian's archive, with the suite's updates and security.
  mmdebstrap --quiet --arch=ppc64el --variant=extract --include="$tree_packages" "$suite" "$tree" ||
    return 1

  # The dynamic loader named in every ppc64le executable, as libc6's package lays it out.
  mkdir -p "$tree/lib64" &&
    ln -sfn "../lib/$triple/ld64.so.2" "$tree/lib64/ld64.so.2" || return 1
  # NumPy links to libblas.so.3 and liblapack.so.3, which update-alternatives would provide.
  local libdir="$tree/usr/lib/$triple"
  ln -sfn blas/libblas.so.3 "$libdir/libblas.so.3" &&
    ln -sfn lapack/liblapack.so.3 "$libdir/liblapack.so.3" || return 1

  # hypothesis and its dependencies are pure Python: the machine's pip fetches them for 3.11.
  mkdir -p "$local_site" &&
    python3 -m pip install --disable-pip-version-check --root-user-action=ignore -q --no-compile \
      --target "$local_site" --only-binary=:all: --python-version 3.11 --implementation py \
      "$hypothesis_requirement" || return 1

  # Errors are expected here: a few files in the libraries are test data that is not valid
  # Python, and are never imported.
  python3.11 -m compileall -q -j "$jobs" "$tree/usr/lib/python3.11" "$tree/usr/lib/python3/dist-packages" \
    "$local_site" >/dev/null 2>&1

  write_launcher
  "$launcher" -c 'import sys, numpy, pytest, hypothesis
assert sys.executable.endswith("/python3-qemu"), sys.executable
print("tree: CPython", sys.version.split()[0], "NumPy", numpy.__version__, "pytest", pytest.__version__,
      "hypothesis", hypothesis.__version__)' || return 1
  printf '%s\n' "$recipe" >"$stamp"
}

build_module() {
  echo "-- cross-building the module in $module_build"
  # The project's own flags, with the core's cross toolchain. Python_EXECUTABLE is the tree's
  # interpreter, so FindPython reads the tree's version, and python/CMakeLists.txt finds the
  # headers of the tree's NumPy. The launcher brings its own qemu: CMake 4's FindPython runs the
  # interpreter through Python_CROSSCOMPILING_EMULATOR when cross-compiling, so that is "env",
  # which adds nothing (CMake 3.25 runs the interpreter as it is). The include folder is named
  # because the toolchain confines searches to the cross compiler's root. Debian's pyconfig.h
  # includes its multiarch twin <powerpc64le-linux-gnu/python3.11/pyconfig.h>: the tree's
  # usr/include is searched after the cross compiler's own folders, so the C library headers stay
  # the compiler's.
  rm -f "$module_build"/python/_vextrel*.so
  cmake -S "$root" -B "$module_build" -G Ninja --toolchain "$root/cmake/ppc64le-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVEXTREL_BUILD_MODULE=ON -DVEXTREL_BUILD_TESTS=OFF -DVEXTREL_WERROR=ON \
    -DPython_EXECUTABLE="$launcher" -DPython_CROSSCOMPILING_EMULATOR=env \
    -DPython_INCLUDE_DIR="$tree/usr/include/python3.11" -DCMAKE_CXX_FLAGS="-idirafter $tree/usr/include" \
    >/dev/null &&
    cmake --build "$module_build" -j "$jobs" || return 1

  # The module goes where the tests import it from, named with the tree's own suffix: CMake 3.25
  # asks a cross-compiled interpreter for none and names the file plainly _vextrel.so.
  local built suffix
  built=("$module_build"/python/_vextrel*.so)
  if ((${#built[@]} != 1)) || [[ ! -f "${built[0]}" ]]; then
    echo "test_module_ppc64le: the build made no single python/_vextrel*.so: ${built[*]}" >&2
    return 1
  fi
  suffix="$("$launcher" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')" || return 1
  rm -rf "$module_site" && mkdir -p "$module_site" &&
    cp "${built[0]}" "$module_site/_vextrel$suffix" || return 1
  echo "-- module: $module_site/_vextrel$suffix"
}

run_tests() {
  echo "-- running tests/ with the tree's interpreter under qemu-ppc64le"
  # scripts/pytest_under_qemu.py skips, with the reason, what qemu-user does not emulate.
  PYTHONPATH="$module_site:$root/scripts${PYTHONPATH:+:$PYTHONPATH}" \
    "$launcher" -m pytest -q -rs -p no:cacheprovider -p pytest_under_qemu tests
  local status=$?
  if ((status == 5)); then
    echo "test_module_ppc64le: pytest collected no tests (exit 5)" >&2
  fi
  return $status
}

start=$SECONDS
if [[ -f "$stamp" && "$(cat "$stamp")" == "$recipe" ]]; then
  write_launcher  # cheap, and keeps the launcher in step with this script
  echo "-- reusing the ppc64el tree in $tree"
else
  make_tree || fail "making the ppc64el tree failed"
fi
echo "-- tree ready after $((SECONDS - start)) s"
build_module || fail "cross-building the module failed"
echo "-- module built after $((SECONDS - start)) s"
run_tests
status=$?
echo "-- tests done after $((SECONDS - start)) s, exit $status"
exit $status
