"""Runs pytest on the files given; a run that collects no test fails
(pytest's exit status 5), so that a suite that went missing is not a pass."""

import sys

import pytest

status = pytest.main(["-q", "-p", "no:cacheprovider", "-rs", *sys.argv[1:]])
if status == pytest.ExitCode.NO_TESTS_COLLECTED:
    print("pytest collected no tests", file=sys.stderr)
    sys.exit(1)
sys.exit(int(status))
