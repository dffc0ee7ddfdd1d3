"""The module object: start-up, docstrings, __all__, PanicException and NumPy's lazy import."""
import shutil
import subprocess
import sys
import textwrap

import pytest

import _vextrel
from conftest import IS_PYPY, cast, requires_numpy

CAST_ARRAY_DOC = """cast_array(arr, *, target_dtype, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)
--

Cast a numpy array to a new dtype, allocating a new output array.

# Arguments

* `arr` - Input numpy array
* `target_dtype` - Target dtype string (e.g. "uint8", "float32")
* `rounding_mode` - Rounding mode string (e.g. "nearest-even")
* `out_of_range_mode` - Optional out-of-range handling ("clamp" or "wrap")
* `scalar_map_entries` - Optional list of [source, target] pairs

# Returns

A new numpy array with the target dtype.

# Errors

Returns `PyValueError` for invalid rounding/out-of-range modes or
conversion errors. Returns `PyTypeError` for unsupported dtypes."""

CAST_ARRAY_INTO_DOC = """cast_array_into(arr, out, *, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)
--

Cast a numpy array into a pre-allocated output array.

# Arguments

* `arr` - Input numpy array
* `out` - Pre-allocated output numpy array (must match input shape)
* `rounding_mode` - Rounding mode string (e.g. "nearest-even")
* `out_of_range_mode` - Optional out-of-range handling ("clamp" or "wrap")
* `scalar_map_entries` - Optional list of [source, target] pairs

# Returns

None on success.

# Errors

Returns `PyValueError` for shape mismatch, invalid modes, or conversion
errors. Returns `PyTypeError` for unsupported dtypes."""


# Code for a fresh interpreter: from here on every import of NumPy fails, until the code removes
# the blocker with sys.meta_path.pop(0).
BLOCK_NUMPY = """
import sys
class Blocker:
    def find_spec(self, name, path=None, target=None):
        if name == "numpy" or name.startswith("numpy."):
            raise ImportError("numpy is blocked for this test")
sys.meta_path.insert(0, Blocker())
"""


def run_python(code, prelude=""):
    """Runs prelude and then code in a fresh interpreter of the same kind; returns (returncode,
    stdout, stderr)."""
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


def test_module_attributes():
    assert _vextrel.__doc__ == ""
    assert _vextrel.__all__ == ["cast_array", "cast_array_into"]
    assert type(_vextrel.__all__) is list
    # No other name, private or not: every user sees dir(_vextrel).
    assert [name for name in dir(_vextrel) if not name.startswith("__")] == ["cast_array", "cast_array_into"]
    for name in _vextrel.__all__:
        function = getattr(_vextrel, name)
        assert type(function).__name__ == "builtin_function_or_method"
        assert function.__name__ == name
        assert function.__module__ == "_vextrel"
        if not IS_PYPY:  # PyPy's builtins have no __self__
            assert function.__self__ is _vextrel


@pytest.mark.parametrize("name, doc, signature", [
    ("cast_array", CAST_ARRAY_DOC,
     "(arr, *, target_dtype, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)"),
    ("cast_array_into", CAST_ARRAY_INTO_DOC,
     "(arr, out, *, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)"),
], ids=["cast_array", "cast_array_into"])
def test_docstrings_carry_text_signatures(name, doc, signature):
    function = getattr(_vextrel, name)
    assert len(doc) == {"cast_array": 671, "cast_array_into": 629}[name]
    assert function.__text_signature__ == signature
    # The interpreter reports lines 4 onward as the docstring.
    assert function.__doc__ == doc.split("\n", 3)[3]


@pytest.mark.skipif(IS_PYPY, reason="PyPy's ctypes cannot call an init function that returns an object")
def test_init_again_returns_the_same_module():
    import ctypes
    init = ctypes.PyDLL(_vextrel.__file__).PyInit__vextrel
    init.restype = ctypes.py_object
    again = init()
    assert again is _vextrel
    assert again.__all__ == ["cast_array", "cast_array_into"]


def test_reimport_registers_the_functions_once():
    # CPython calls the init function again, which hands back the module it made; PyPy
    # rebuilds the module from its first start-up. Either way: two functions, once each.
    code = """
        import sys, importlib, _vextrel
        first = _vextrel
        del sys.modules["_vextrel"]
        second = importlib.import_module("_vextrel")
        print(second.__all__, first.__all__)
        print(second.cast_array.__name__, second.cast_array_into.__name__)
    """
    returncode, out, err = run_python(code)
    assert returncode == 0, err
    assert out.splitlines() == ["['cast_array', 'cast_array_into'] ['cast_array', 'cast_array_into']",
                                "cast_array cast_array_into"]


def test_import_does_not_import_numpy():
    returncode, out, err = run_python("""
        import sys, _vextrel
        print("numpy" in sys.modules)
    """)
    assert returncode == 0, err
    assert out.strip() == "False"


def test_panic_exception_type():
    # A call that ends in an internal fault (the into drivers' placeholder, or NumPy that
    # cannot be imported) raises it; here its type is created by the first such fault.
    returncode, out, err = run_python("""
        import sys
        import _vextrel
        try:
            _vextrel.cast_array([1], target_dtype="int8", rounding_mode="nearest-even")
        except Exception:
            print("caught as Exception")
        except BaseException as error:
            kind = type(error)
            print(kind.__module__, kind.__qualname__, kind.__mro__[1] is BaseException)
            print(str(error).startswith("Failed to access NumPy array API capsule"))
            first = kind
        try:
            _vextrel.cast_array([1], target_dtype="int8", rounding_mode="nearest-even")
        except BaseException as error:
            print(type(error) is first)
        sys.meta_path.pop(0)
        import numpy as np
        # The failed import was not kept: this call imports the table and succeeds.
        print(_vextrel.cast_array(np.array([1, 2]), target_dtype="int8", rounding_mode="nearest-even").tolist())
    """, prelude=BLOCK_NUMPY)
    assert returncode == 0, err
    assert out.splitlines() == ["pyo3_runtime PanicException True", "True", "True", "[1, 2]"]


def test_panic_raised_by_caller_code_is_resumed():
    # A PanicException raised by the caller's own code during a call (here an ndarray
    # subclass's dtype property) ends the call in a new PanicException with the same text,
    # reported on standard error; the module stays usable afterwards.
    returncode, out, err = run_python("""
        import sys
        import _vextrel
        try:
            _vextrel.cast_array([1], target_dtype="int8", rounding_mode="nearest-even")
        except BaseException as error:
            PanicException = type(error)
        sys.meta_path.pop(0)
        import numpy as np

        class Faulty(np.ndarray):
            @property
            def dtype(self):
                raise PanicException("fault in caller code")

        arr = np.arange(3, dtype=np.int16).view(Faulty)
        try:
            _vextrel.cast_array(arr, target_dtype="int8", rounding_mode="nearest-even")
        except Exception:
            print("caught as Exception")
        except BaseException as error:
            print(type(error) is PanicException, str(error))
        print(_vextrel.cast_array(np.arange(3, dtype=np.int16), target_dtype="int8",
                                  rounding_mode="nearest-even").tolist())
    """, prelude=BLOCK_NUMPY)
    assert returncode == 0, err
    assert out.splitlines() == ["True fault in caller code", "[0, 1, 2]"]
    assert "PanicException: fault in caller code" in err


def test_panic_that_is_also_system_exit_neither_exits_nor_runs_the_hook():
    # The resumed fault is printed with its traceback, but neither as an uncaught exception (which
    # would end the process for a SystemExit) nor through sys.excepthook (the caller's code).
    returncode, out, err = run_python("""
        import sys
        import numpy as np
        import _vextrel

        class NoText:
            def __index__(self):
                raise RuntimeError("no index")
            def __repr__(self):
                raise RuntimeError("no repr")
            def __str__(self):
                raise RuntimeError("no str")

        def cast(entries):
            return _vextrel.cast_array(np.zeros(1, np.int8), target_dtype="int8", rounding_mode="nearest-even",
                                       scalar_map_entries=entries)

        try:
            cast([(NoText(), 0)])
        except BaseException as error:
            Panic = type(error)

        class PanicExit(Panic, SystemExit):
            pass

        class Key:
            def __index__(self):
                raise PanicExit("exit from caller code")

        hooked = []
        sys.excepthook = lambda *info: hooked.append(info)
        try:
            cast([(Key(), 0)])
        except BaseException as error:
            print(type(error) is Panic, str(error))
        print("hook calls:", len(hooked))
        print(cast([(1, 2)]).tolist())
    """)
    assert returncode == 0, err
    assert out.splitlines() == ["True exit from caller code", "hook calls: 0", "[0]"]
    assert "PanicExit: exit from caller code" in err
    assert ", in __index__\n" in err  # the traceback came with it


def subinterpreter_runner():
    """Code defining in_subinterpreter(script), which runs the script in a new subinterpreter and
    then destroys it; None where the host has no subinterpreter module."""
    if IS_PYPY:
        return None
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            __import__(name)
        except ImportError:
            continue
        return textwrap.dedent(f"""
            import {name} as interpreters
            def in_subinterpreter(script):
                interpreter = interpreters.create()
                try:
                    interpreters.run_string(interpreter, script)
                finally:
                    interpreters.destroy(interpreter)
        """)
    return None


INTERPRETER_REFUSAL = ("_vextrel cannot be imported in this interpreter: it belongs to another interpreter of this "
                       "process, the first to import it")
# Newer CPythons refuse single-phase modules in isolated subinterpreters before we are asked.
CPYTHON_REFUSAL = "module _vextrel does not support loading in subinterpreters"
IMPORTED = "imported, functions: ['cast_array', 'cast_array_into']"


def import_attempt(report):
    """Code that tries to import the module and appends the outcome as a line to the report file:
    the exception, or which of the module's functions it has (a cleared module has none)."""
    return textwrap.dedent(f"""
        try:
            import _vextrel
        except BaseException as error:
            outcome = type(error).__name__ + ": " + str(error)
        else:
            outcome = "imported, functions: " + repr([name for name in ("cast_array", "cast_array_into")
                                                      if callable(getattr(_vextrel, name, None))])
        with open({str(report)!r}, "a") as report:
            report.write(outcome + "\\n")
    """)


@pytest.mark.skipif(subinterpreter_runner() is None, reason="this host has no subinterpreter module")
def test_subinterpreter_import_is_refused_and_leaves_the_module_intact(tmp_path):
    report = tmp_path / "report.txt"
    returncode, out, err = run_python(subinterpreter_runner() + textwrap.dedent(f"""
        import numpy as np
        import _vextrel

        in_subinterpreter({import_attempt(report)!r})
        import _vextrel as again
        print(again is _vextrel, _vextrel.__all__)
        print(_vextrel.cast_array(np.arange(3.0), target_dtype="uint8", rounding_mode="nearest-even").tolist())
    """))
    assert returncode == 0, err
    assert report.read_text().splitlines() in (["ImportError: " + INTERPRETER_REFUSAL],
                                               ["ImportError: " + CPYTHON_REFUSAL])
    assert out.splitlines() == ["True ['cast_array', 'cast_array_into']", "[0, 1, 2]"]


@pytest.mark.skipif(subinterpreter_runner() is None, reason="this host has no subinterpreter module")
def test_interpreters_after_a_first_importer_that_ended_are_refused(tmp_path):
    # A subinterpreter imports the module and ends, which clears the module. The next
    # subinterpreters are often made at the address of the ended one; they and the main
    # interpreter must each be refused rather than handed the cleared module.
    report = tmp_path / "report.txt"
    attempt = import_attempt(report)
    returncode, out, err = run_python(subinterpreter_runner() + textwrap.dedent(f"""
        for _ in range(3):
            in_subinterpreter({attempt!r})
        exec({attempt!r})
    """))
    assert returncode == 0, err
    outcomes = report.read_text().splitlines()
    if outcomes[0] == "ImportError: " + CPYTHON_REFUSAL:
        pytest.skip("this CPython refuses the module in subinterpreters itself: none can import it first")
    assert outcomes == [IMPORTED] + ["ImportError: " + INTERPRETER_REFUSAL] * 3


@pytest.mark.skipif(shutil.which("nm") is None, reason="binutils' nm is not installed")
def test_only_the_init_function_is_exported():
    listing = subprocess.run(["nm", "-D", "--defined-only", _vextrel.__file__], capture_output=True, text=True,
                             check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit__vextrel"]
