#!/usr/bin/env bash
# Installs what building and testing _vextrel needs and this machine lacks; installs nothing
# when everything is there, so it is cheap to run before every test run.
set -euo pipefail

PYTHON="${PYTHON:-python3}"

debian_packages=(
  cmake ninja-build g++          # native build
  ccache                         # the test command's builds share the core's objects
  g++-11 clang                   # the oldest GCC and the clang users build with (test_compilers.sh)
  libgtest-dev                   # GoogleTest sources, built by every configuration
  g++-powerpc64le-linux-gnu      # ppc64le cross compiler and C library
  qemu-user                      # runs the ppc64le tests
  mmdebstrap                     # the Debian ppc64el tree that runs the module's tests under qemu
  libbenchmark-dev               # C++ benchmarks
  valgrind                       # instruction counts of benchmarks/callgrind_tofloat.py
  pypy3 pypy3-dev pypy3-venv     # the module is also built and tested for PyPy
)

missing_debian=()
for package in "${debian_packages[@]}"; do
  if [[ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != "installed" ]]; then
    missing_debian+=("$package")
  fi
done

if ((${#missing_debian[@]})); then
  echo "install_deps: installing Debian packages: ${missing_debian[*]}"
  if [[ "$(id -u)" != 0 ]]; then
    echo "install_deps: must run as root to install Debian packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing_debian[@]}"
fi

# Python packages for the interpreter that runs the tests: name, then the lowest major version
# accepted (0: any).
missing_python="$("$PYTHON" - <<'PY'
import importlib.metadata as metadata

required = {
    "pytest": 0,
    "hypothesis": 0,
    "numpy": 2,
    "scikit-build-core": 0,
    "cmake": 0,
    "ninja": 0,
}
missing = []
for name, major in required.items():
    try:
        version = metadata.version(name)
    except metadata.PackageNotFoundError:
        missing.append(name if major == 0 else f"{name}>={major}")
        continue
    if major and int(version.split(".")[0]) < major:
        missing.append(f"{name}>={major}")
print(" ".join(missing))
PY
)"

if [[ -n "$missing_python" ]]; then
  echo "install_deps: installing Python packages for $("$PYTHON" -c 'import sys; print(sys.executable)'): $missing_python"
  # shellcheck disable=SC2086  # one word per requirement
  "$PYTHON" -m pip install --disable-pip-version-check -q $missing_python
  # pyenv only sees new console scripts (cmake, ninja) once its shims are rebuilt.
  if command -v pyenv >/dev/null 2>&1; then
    pyenv rehash || true
  fi
fi

echo "install_deps: everything needed is installed"
