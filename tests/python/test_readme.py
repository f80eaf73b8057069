"""The README's Python example runs as it stands and prints what it says."""

import pathlib
import re
import subprocess
import sys

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def example():
    section = README.read_text().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"```python\n(.*?)```", section, re.S)
    assert block, "no Python example in the README's Python section"
    return block.group(1)


def test_readme_example_runs(tmp_path):
    done = subprocess.run([sys.executable, "-c", example()], cwd=tmp_path, capture_output=True, text=True,
                          check=False)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "(24000, 2) float32 48000.0"
    assert "width=160, height=120" in lines[1] and "frames=10" in lines[1]
    assert lines[2] == "10 25.0 (120, 160, 3)"
    assert lines[3] == "InputFileNotFound missing.wav"
