import ctypes
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

import quorvental as qv
from quorvental import _binary, _library

PACKAGE = os.path.dirname(qv.__file__)


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def test_the_package_and_the_library_carry_the_project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as cmake:
        major, minor, patch = re.search(r"project\(quorvental VERSION (\d+)\.(\d+)\.(\d+)",
                                        cmake.read()).groups()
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


def package_copy_with(tmp_path, library):
    """A copy of the package in tmp_path/site, as an installed one (its version
    a literal), with the file `library` beside it."""
    copy = tmp_path / "site" / "quorvental"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.dll"))
    (copy / "_version.py").write_text(f"VERSION = {qv.__version__!r}\n")
    shutil.copy(library, copy / _library.BESIDE_NAMES[0])
    return tmp_path / "site"


def test_a_copy_beside_the_package_is_found(tmp_path):
    site = package_copy_with(tmp_path, qv.library()._name)
    result = run_python("import quorvental; print(quorvental.library()._name); "
                        "print(quorvental.version())", tmp_path,
                        PYTHONPATH=str(site), LD_LIBRARY_PATH="")
    assert result.returncode == 0, result.stderr
    name, version = result.stdout.splitlines()
    assert os.path.dirname(name) == str(site / "quorvental")
    assert version.startswith("Quorvental.DLL")


def test_the_variable_overrides_the_copy_beside_the_package(tmp_path):
    (tmp_path / "broken.so").write_text("not a library")
    site = package_copy_with(tmp_path, tmp_path / "broken.so")
    result = run_python("import quorvental; print(quorvental.library()._name)", tmp_path,
                        PYTHONPATH=str(site), QUORVENTAL_LIBRARY=qv.library()._name)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == qv.library()._name


def test_a_copy_beside_the_package_of_another_version_is_refused(tmp_path):
    site = package_copy_with(tmp_path, qv.library()._name)
    result = run_python("import quorvental, quorvental._library as found\n"
                        "found.VERSION = '1.0.99'\n"
                        "quorvental.version()", tmp_path, PYTHONPATH=str(site))
    assert result.returncode != 0
    message = result.stderr.strip().splitlines()[-1]
    assert "LibraryNotFoundError" in message and "version 1.0.99" in message
    assert "Reinstall the package" in message and "QUORVENTAL_LIBRARY" in message


def pe_header(machine):
    return b"MZ" + bytes(0x3A) + (0x40).to_bytes(4, "little") + b"PE\0\0" + machine.to_bytes(
        2, "little")


def elf_header(elf_class):
    return b"\x7fELF" + bytes([elf_class]) + bytes(11)


@pytest.mark.parametrize("header, platform, bits, complaint", [
    (pe_header(0x014C), "win32", 64, ["32-bit (x86) Windows DLL", "64-bit Python",
                                      "x64\\bin\\quorvental.dll", "win_amd64 wheel"]),
    (pe_header(0x8664), "win32", 32, ["64-bit (x64) Windows DLL", "32-bit Python",
                                      "x86\\bin\\quorvental.dll", "win32 wheel"]),
    (pe_header(0x8664), "linux", 64, ["Windows DLL", "libquorvental.so"]),
    (elf_header(1), "linux", 64, ["32-bit ELF", "64-bit libquorvental.so"]),
    (elf_header(2), "win32", 64, ["ELF library", "64-bit quorvental.dll"]),
    (pe_header(0x014C), "win32", 32, None),
    (pe_header(0x8664), "win32", 64, None),
    (elf_header(2), "linux", 64, None),
    (b"not a library at all", "linux", 64, None),  # left to ctypes
    (b"MZ", "win32", 64, None),  # too short to judge
])
def test_a_library_of_another_kind_names_the_one_needed(tmp_path, header, platform, bits,
                                                        complaint):
    path = tmp_path / "library"
    path.write_bytes(header)
    message = _binary.mismatch(str(path), platform, bits)
    if complaint is None:
        assert message is None
    else:
        assert message.startswith(str(path))
        for words in complaint:
            assert words in message


def test_a_windows_dll_given_to_linux_python_fails_clearly(tmp_path):
    (tmp_path / "quorvental.dll").write_bytes(pe_header(0x014C) + bytes(64))
    result = run_python("import quorvental; quorvental.version()", tmp_path,
                        QUORVENTAL_LIBRARY=str(tmp_path / "quorvental.dll"),
                        PYTHONPATH=os.path.dirname(PACKAGE))
    message = result.stderr.strip().splitlines()[-1]
    assert "LibraryNotFoundError" in message and "32-bit (x86) Windows DLL" in message
