import ctypes
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import quorvental as qv
from quorvental import _library

PACKAGE = os.path.dirname(qv.__file__)


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_the_package_and_the_library_carry_the_project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        major, minor, patch = re.search(r"project\(quorvental VERSION (\d+)\.(\d+)\.(\d+)",
                                        cmake.read()).groups()
    with open(os.path.join(ROOT, "python", "pyproject.toml")) as pyproject:
        assert f'version = "{major}.{minor}.{patch}"' in pyproject.read().splitlines()
    assert qv.__version__ == f"{major}.{minor}.{patch}"
    assert qv.version() == f"Quorvental.DLL, version {major}.{int(minor):02d}.{int(patch):02d} (000)"


def test_record_dtype_is_the_packed_little_endian_record():
    record = np.frombuffer(bytes.fromhex("02010000" "0f" "03000000" "04000000"), qv.RECORD_DTYPE)
    assert qv.RECORD_DTYPE.itemsize == 13
    assert tuple(record[0]) == (258, 15, 3, 4)
    assert [qv.RECORD_DTYPE.fields[name][1] for name in qv.RECORD_DTYPE.names] == [0, 4, 5, 9]


def test_record_dtype_reads_each_field_where_the_library_does():
    data = bytes(range(1, 14)) + bytes([0xFF] * 13)  # every byte its own, then all high bits
    records = np.frombuffer(data, qv.RECORD_DTYPE)
    for index, record in enumerate(records):
        fields = _library.Record()
        assert _library.load().qv_record_decode(data[13 * index:], 13, ctypes.byref(fields)) == 0
        assert tuple(record) == (fields.value, fields.kind, fields.extra, fields.reserved)


def run_python(script, tmp_path, **env):
    environment = {k: v for k, v in os.environ.items() if k != "QUORVENTAL_LIBRARY"}
    environment.update(env)
    return subprocess.run([sys.executable, "-c", script], env=environment, cwd=tmp_path,
                          capture_output=True, text=True)


def test_a_missing_library_names_every_place_searched(tmp_path, monkeypatch):
    monkeypatch.delenv("QUORVENTAL_LIBRARY", raising=False)
    monkeypatch.setattr(_library, "BESIDE_NAMES", ("no-such-library.so",))
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    monkeypatch.setattr(_library, "_lib", None)
    with pytest.raises(ImportError) as caught:
        qv.version()
    message = str(caught.value)
    assert isinstance(caught.value, qv.LibraryNotFoundError)
    for place in ("QUORVENTAL_LIBRARY", "beside the package", 'find_library("quorvental")'):
        assert place in message


def test_a_file_that_is_no_library_is_named(tmp_path):
    (tmp_path / "fake.so").write_text("not a library")
    result = run_python("import quorvental; quorvental.version()", tmp_path,
                        QUORVENTAL_LIBRARY=str(tmp_path / "fake.so"),
                        PYTHONPATH=os.path.dirname(PACKAGE))
    assert result.returncode != 0
    assert "LibraryNotFoundError" in result.stderr and "fake.so" in result.stderr


def test_a_copy_beside_the_package_is_found(tmp_path):
    copy = tmp_path / "site" / "quorvental"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(os.environ["QUORVENTAL_LIBRARY"], copy / _library.BESIDE_NAMES[0])
    result = run_python("import quorvental; print(quorvental.library()._name); "
                        "print(quorvental.version())", tmp_path,
                        PYTHONPATH=str(tmp_path / "site"), LD_LIBRARY_PATH="")
    assert result.returncode == 0, result.stderr
    name, version = result.stdout.splitlines()
    assert os.path.dirname(name) == str(copy) and version.startswith("Quorvental.DLL")
