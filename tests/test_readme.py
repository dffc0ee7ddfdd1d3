"""README.md's Python blocks run as one script, and what they print matches their `# ->` lines."""
import contextlib
import difflib
import io
import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"
# A line of expected output: "# ->", a space, then the printed line (nothing for an empty one).
EXPECTED = re.compile(r"# ->(?: (.*))?")


def readme_script(text):
    """README.md with every line outside a ```python block blanked, so that line numbers in a
    traceback are README.md's own; and the expected output, in order, from the `# ->` lines."""
    script, expected = [], []
    in_block = False
    for line in text.splitlines():
        if line.startswith("```"):
            in_block = line.strip() == "```python"
            script.append("")
            continue
        script.append(line if in_block else "")
        match = EXPECTED.fullmatch(line.rstrip()) if in_block else None
        if match:
            expected.append(match.group(1) or "")
    return "\n".join(script) + "\n", expected


def test_readme_python_blocks_print_what_they_show():
    script, expected = readme_script(README.read_text(encoding="utf-8"))
    assert expected, f"{README} has no ```python block with '# ->' lines"
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile(script, str(README), "exec"), {"__name__": "__main__"})
    actual = [line.rstrip() for line in printed.getvalue().splitlines()]
    if actual != expected:
        diff = difflib.unified_diff(expected, actual, "README.md '# ->' lines", "printed", lineterm="")
        pytest.fail("README.md's Python blocks print other than their '# ->' lines say:\n" + "\n".join(diff),
                    pytrace=False)
