"""pytest plugin for the module's suite run under qemu-user: skips, with the reason, the tests
whose subject qemu-user does not emulate. Every other test runs unchanged."""
import pytest

# "file::test" (with its parameters, if any) -> why it cannot run under qemu-user.
CANNOT_RUN = {
    "test_scalar_map.py::test_a_map_too_large_for_memory_raises_memory_error":
        "qemu-user accepts setrlimit(RLIMIT_AS) without applying it (its own memory would be capped too), "
        "so the address-space cap this test sets does not exist under emulation",
}


def pytest_collection_modifyitems(config, items):
    found = set()
    for item in items:
        key = f"{item.path.name}::{item.name}"
        reason = CANNOT_RUN.get(key)
        if reason is not None:
            item.add_marker(pytest.mark.skip(reason=reason))
            found.add(key)
    # A renamed or removed test must not leave a skip behind that no longer skips anything.
    stale = sorted(set(CANNOT_RUN) - found)
    if stale:
        raise pytest.UsageError("pytest_under_qemu: no such test: " + ", ".join(stale))
