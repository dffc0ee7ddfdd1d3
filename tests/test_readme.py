"""README.md's Python blocks print what their `# ->` lines show, run as one script and pasted into
the interactive interpreter line by line alike."""
import code
import contextlib
import difflib
import io
import re
import traceback
from pathlib import Path

import pytest

README = Path(__file__).resolve().parent.parent / "README.md"
# A line of expected output: "# ->", a space, then the printed line (nothing for an empty one).
EXPECTED = re.compile(r"# ->(?: (.*))?")


def python_blocks(text):
    """Each ```python block of the text, as a list of (line number, line)."""
    blocks, fence = [], None
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            if fence is None:
                fence = line[3:].strip()
                blocks.append([])
            else:
                if fence != "python":
                    blocks.pop()
                fence = None
            continue
        if fence is not None:
            blocks[-1].append((number, line))
    return blocks


def expected_output(blocks):
    """The `# ->` lines' printed lines, in order."""
    expected = []
    for block in blocks:
        for _, line in block:
            match = EXPECTED.fullmatch(line.rstrip())
            if match:
                expected.append(match.group(1) or "")
    return expected


def check_output(printed, expected, how):
    actual = [line.rstrip() for line in printed.splitlines()]
    if actual != expected:
        diff = difflib.unified_diff(expected, actual, "README.md '# ->' lines", "printed", lineterm="")
        pytest.fail(f"README.md's Python blocks, {how}, print other than their '# ->' lines say:\n"
                    + "\n".join(diff), pytrace=False)


@pytest.fixture(scope="module")
def blocks():
    found = python_blocks(README.read_text(encoding="utf-8"))
    assert expected_output(found), f"{README} has no ```python block with '# ->' lines"
    return found


def test_readme_python_blocks_run_as_one_script(blocks):
    # Every line outside a block blanked, so that line numbers in a traceback are README.md's own.
    lines = [""] * max(number for block in blocks for number, _ in block)
    for block in blocks:
        for number, line in block:
            lines[number - 1] = line
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        exec(compile("\n".join(lines) + "\n", str(README), "exec"), {"__name__": "__main__"})
    check_output(printed.getvalue(), expected_output(blocks), "run as one script")


class PastedConsole(code.InteractiveConsole):
    """The interactive interpreter's loop: each line is pushed as typed, and a statement runs once
    it is complete. Errors, which the interpreter would print, are kept with the line that was
    pushed when they arose."""

    def __init__(self):
        super().__init__({"__name__": "__console__"}, filename="<stdin>")
        self.errors = []
        self.line_number = None

    def showsyntaxerror(self, *args, **kwargs):
        self.errors.append((self.line_number, traceback.format_exc()))

    def showtraceback(self):
        self.errors.append((self.line_number, traceback.format_exc()))


def test_readme_python_blocks_pasted_into_the_interpreter(blocks):
    # A block pasted into `python3`: its lines one by one, then the Enter that ends the paste. A
    # statement after an indented block with no blank line between them is a SyntaxError there, a
    # blank line inside a compound statement ends it early, and a bare expression echoes its value.
    console = PastedConsole()
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        for block in blocks:
            for number, line in block:
                console.line_number = number
                console.push(line)
            console.push("")
    if console.errors:
        pytest.fail("README.md's Python blocks, pasted into the interpreter, fail:\n" + "\n".join(
            f"at README.md line {number}:\n{error}" for number, error in console.errors), pytrace=False)
    check_output(printed.getvalue(), expected_output(blocks), "pasted into the interpreter")
