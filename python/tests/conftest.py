"""The package under test: the one in the repository, with the library
QUORVENTAL_LIBRARY names, else the repository's dev build. With
QUORVENTAL_TEST_INSTALLED=1, the installed package (a wheel's) with the
library it finds itself.
The quorvental command (for serial traces and captures to compare with):
QUORVENTAL_COMMAND, else the one beside the library's prefix or in the dev build."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
INSTALLED = os.environ.get("QUORVENTAL_TEST_INSTALLED") == "1"
if not INSTALLED:
    sys.path.insert(0, os.path.dirname(HERE))  # the package as it stands in the tree

if not INSTALLED and not os.environ.get("QUORVENTAL_LIBRARY"):
    built = os.path.join(ROOT, "build", "dev", "src", "libquorvental.so")
    if os.path.exists(built):
        os.environ["QUORVENTAL_LIBRARY"] = built


def _command():
    given = os.environ.get("QUORVENTAL_COMMAND")
    if given:
        return given
    library = os.environ.get("QUORVENTAL_LIBRARY", "")
    for path in (os.path.join(os.path.dirname(os.path.dirname(library)), "bin", "quorvental"),
                 os.path.join(ROOT, "build", "dev", "tools", "quorvental", "quorvental")):
        if os.path.isfile(path):
            return path
    return shutil.which("quorvental")


@pytest.fixture
def command():
    path = _command()
    if path is None:
        pytest.skip("no quorvental command (set QUORVENTAL_COMMAND)")
    # The library under test, also for a command built elsewhere without a run path to it.
    library_dir = os.path.dirname(os.environ.get("QUORVENTAL_LIBRARY", ""))
    env = dict(os.environ, LD_LIBRARY_PATH=os.pathsep.join(
        filter(None, [library_dir, os.environ.get("LD_LIBRARY_PATH")])))
    return _Command(path, env)


class _Command:
    """Runs the command: command(*args) gives its standard output; `path` and
    `env` start it otherwise."""

    def __init__(self, path, env):
        self.path, self.env = path, env

    def __call__(self, *args):
        return subprocess.run([self.path, *map(str, args)], check=True, env=self.env,
                              capture_output=True, text=True).stdout


@pytest.fixture(autouse=True)
def in_tmp(tmp_path, monkeypatch):
    """Every test in a directory of its own, where default file names land."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def packets(values, kinds=None, extras=None):
    """32-byte packets: kind word at 8 (2 makes a record), value at 16, extra at 24."""
    values = np.asarray(values, dtype="<u4")
    words = np.zeros((len(values), 8), dtype="<u4")
    words[:, 2] = 2 if kinds is None else kinds
    words[:, 4] = values
    words[:, 6] = 0 if extras is None else extras
    return words.tobytes()
