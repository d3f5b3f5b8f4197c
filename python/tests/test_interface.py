"""The package's bindings against the C headers as the compiler reads them
(cmake/c_interface.py): ctypes signatures, callback types, structs, constants
and verdict names, and the library's exports of every declared function."""
import ctypes
import importlib.util
import os
import re

import pytest

import quorvental as qv
from quorvental import _library, errors

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(scope="module")
def interface():
    spec = importlib.util.spec_from_file_location(
        "c_interface", os.path.join(ROOT, "cmake", "c_interface.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.read(os.path.join(ROOT, "include"))


SCALARS = {"int": ctypes.c_int, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
           "int64_t": ctypes.c_int64, "uint8_t": ctypes.c_uint8, "void": None}
OPAQUE = ("qv_file", "qv_lock", "qv_follower", "qv_claim", "struct IUnknown")


def snake(name):
    return re.sub(r"([A-Z])", r"_\1", name).lower()


def structures():
    return [value for value in vars(_library).values()
            if isinstance(value, type) and issubclass(value, ctypes.Structure)]


def binding_of(struct_name, fields):
    """The package's Structure whose fields are the C struct's, by name."""
    names = [snake(name) for name, _ in fields]
    found = [s for s in structures() if [name for name, _ in s._fields_] == names]
    assert found, f"no ctypes Structure binds {struct_name} (fields {names})"
    return found[0]


def ctype(spelling, interface):
    """The ctypes type that binds a C type spelled as the header spells it."""
    spelling = spelling.replace("const ", "").strip()
    if spelling in SCALARS:
        return SCALARS[spelling]
    if spelling in interface["callbacks"]:
        return getattr(_library, spelling)
    if spelling == "char *":
        return ctypes.c_char_p
    if spelling in ("void *",) + tuple(name + " *" for name in OPAQUE):
        return ctypes.c_void_p
    assert spelling.endswith("*"), f"no binding for the C type {spelling!r}"
    pointee = spelling[:-1].strip()
    if pointee in interface["structs"]:
        return ctypes.POINTER(binding_of(pointee, interface["structs"][pointee]))
    return ctypes.POINTER(ctype(pointee, interface))


def test_every_signature_is_the_headers(interface):
    for name, (restype, argtypes) in _library._signatures().items():
        assert name in interface["functions"], f"{name} is not declared in the C headers"
        result, parameters = interface["functions"][name]
        assert restype is ctype(result, interface), f"{name} returns {result}"
        assert argtypes == [ctype(p, interface) for p in parameters], \
            f"{name} takes ({', '.join(parameters)})"


def test_every_callback_type_is_the_headers(interface):
    for name in ("InputStreamProc", "OutputStreamProc", "AddressMapProc", "LimitTriggerProc",
                 "FollowLockProc"):
        result, parameters = interface["callbacks"][name]
        proc = getattr(_library, name)
        assert proc._restype_ is ctype(result, interface), name
        assert list(proc._argtypes_) == [ctype(p, interface) for p in parameters], name


def test_every_struct_is_the_headers_field_by_field(interface):
    for name, fields in interface["structs"].items():
        binding = binding_of(name, fields)
        assert [t for _, t in binding._fields_] == [ctype(t, interface) for _, t in fields], name


def test_constants_are_the_headers(interface):
    values = interface["constants"]
    named = {f"{module.__name__}.{name}": (name, value)
             for module in (_library, errors) for name, value in vars(module).items()
             if re.fullmatch(r"(TRACE|STREAM|QV)_[A-Z_0-9]+", name)}
    assert "quorvental.errors.TRACE_E_FILE" in named, "the package names no result code"
    for where, (name, value) in named.items():
        assert values.get(name) == value, f"{where} is {value}, the header says {values.get(name)}"
    for name in ("STREAM_IDLE", "STREAM_STARTING", "STREAM_RUNNING", "STREAM_STOPPING",
                 "PACING_EVERY_READ", "PACING_WHEN_IDLE"):
        header_name = name if name.startswith("STREAM_") else "TRACE_" + name
        assert getattr(qv, name) == values[header_name], name
    assert qv.CALLBACK_FAILED == values["TRACE_INPUT_FAILED"]
    from quorvental.capture_file import HEADER_SIZE
    assert HEADER_SIZE == values["QV_FILE_HEADER_SIZE"]


def test_each_error_class_carries_the_headers_result_code(interface):
    codes = {name: value for name, value in interface["constants"].items()
             if name.startswith("TRACE_E_")}
    classes = {"TRACE_E_NOOBJECT": qv.NoObjectError, "TRACE_E_RANGE": qv.RangeError,
               "TRACE_E_FILE": qv.FileError, "TRACE_E_PARAM": qv.ParamError}
    for name, cls in classes.items():
        assert cls.CODE == codes[name] and cls("x").code == codes[name], name
        assert isinstance(errors.error_for(codes[name], "x"), cls), name
    assert qv.MissingFileError("x", "x").code == codes["TRACE_E_FILE"]


def test_verdicts_are_the_headers_in_their_order(interface):
    verdicts = {name: value for name, value in interface["constants"].items()
                if name.startswith("QV_FILE_") and name not in ("QV_FILE_MARKER",
                                                                "QV_FILE_HEADER_SIZE")}
    assert {"QV_FILE_" + verdict.name: index for index, verdict in enumerate(qv.Verdict)} == verdicts
    assert [qv.Verdict.from_code(code) for code in verdicts.values()] == [
        qv.Verdict[name[len("QV_FILE_"):]] for name in verdicts]


def test_names_of_verdicts_and_formats_are_the_librarys():
    lib = _library.load()
    assert [lib.qv_file_verdict_name(code).decode() for code in range(len(qv.Verdict))
            ] == [verdict.value for verdict in qv.Verdict]
    assert lib.qv_file_verdict_name(len(qv.Verdict)) is None
    assert list(qv.FORMATS.items()) == _library.format_list()


def test_the_library_exports_every_declared_function(interface):
    lib = _library.load()
    missing = [name for name in interface["functions"] if not hasattr(lib, name)]
    assert not missing, f"declared but not exported: {missing}"
