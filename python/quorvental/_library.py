"""Finding and loading the Quorvental library, the C interface's declarations,
and the lifetime that the objects it hands out by handle share.

The library is loaded on first use. Everything the package does goes through
it, reading capture files included: the library's reader judges each file, so
the package, the library and the quorvental command agree on every file.
"""
import ctypes
import ctypes.util
import os
import re
import sys
import threading
from typing import NamedTuple

from . import _binary
from ._version import VERSION
from .errors import LibraryNotFoundError, NoObjectError

ENVIRONMENT_VARIABLE = "QUORVENTAL_LIBRARY"

if sys.platform == "win32":
    BESIDE_NAMES = ("quorvental.dll",)
else:
    # The wheel installs the soname's file; a copy under the plain name is found too.
    BESIDE_NAMES = ("libquorvental.so.1", "libquorvental.so")

# Constants of <quorvental/quorvental_c.h>.
TRACE_IN_FORMAT = 0
TRACE_IN_READ = 1
TRACE_INPUT_END = -3
TRACE_INPUT_FAILED = -16
TRACE_OUT_CAPACITY = 0
TRACE_OUT_DELIVER = 1
TRACE_OUT_END = 2
TRACE_START_NEW_FILE = 1
TRACE_STATUS_RECORDS = 0
TRACE_STATUS_INPUT = 1
TRACE_STATUS_STATE = 2
TRACE_INFORM_SET = 0
TRACE_INFORM_GET = 1
TRACE_INFORM_DELETE_FILE = 2
TRACE_LIMIT_QUERY = 0
TRACE_LIMIT_REACHED = 1
TRACE_LIMIT_OFF = 0
TRACE_LIMIT_ON = 1
TRACE_BUFFER_KEEP_FILE = 1
TRACE_PACING_EVERY_READ = 0
TRACE_PACING_WHEN_IDLE = 1

# Answers of qv_file_check_append.
QV_APPEND_FITS = 0
QV_APPEND_UNFINISHED = 2
QV_APPEND_UNSOUND = 3
# qv_file_lock's flag and its answer while another writer holds the lock.
QV_LOCK_CREATE = 1
QV_LOCK_BUSY = 1
# qv_file_claim's answer while another writer holds the lock, and the remedies
# of qv_claim_check_append.
QV_CLAIM_BUSY = 1
QV_REMEDY_NONE = 0
QV_REMEDY_START_AFRESH = 1
QV_REMEDY_RECOVER = 2
QV_REMEDY_REPAIR = 3
# The limits of a capture file, which the command keeps too.
QV_LIMIT_FILE_BYTES = 4294967295
QV_LIMIT_RECORDS = 2147483648
QV_LIMIT_RECORD_SIZE = 1048576
# The follower's defaults and answers (qv_follow_next, qv_follow_read).
QV_FOLLOW_POLL_MS = 20
QV_FOLLOW_SETTLE_MS = 2000
QV_FOLLOW_RECORDS = 0
QV_FOLLOW_ENDED = 1
QV_FOLLOW_UNFINISHED = 2
QV_FOLLOW_STARTED_AFRESH = 3
QV_FOLLOW_WAITING = 4


class FileHeader(ctypes.Structure):
    """qv_file_header: the eight words of a capture file's header."""
    _fields_ = [("format", ctypes.c_int32), ("total_length", ctypes.c_uint32),
                ("record_size", ctypes.c_uint32), ("record_count", ctypes.c_uint32),
                ("first", ctypes.c_int32), ("last", ctypes.c_int32),
                ("status", ctypes.c_int32), ("marker", ctypes.c_uint32)]


class FormatInfo(ctypes.Structure):
    """qv_format_info: one input format of the library's table of formats."""
    _fields_ = [("code", ctypes.c_int32), ("name", ctypes.c_char_p),
                ("input_unit", ctypes.c_uint32), ("record_size", ctypes.c_uint32),
                ("counts_units", ctypes.c_uint32), ("unit_name", ctypes.c_char_p),
                ("family", ctypes.c_int32), ("guess_share", ctypes.c_uint32),
                ("one_record_per_fit", ctypes.c_uint32)]


class Record(ctypes.Structure):
    """qv_record: one record of the decoded formats, its fields in host order."""
    _fields_ = [("value", ctypes.c_uint32), ("kind", ctypes.c_uint8),
                ("extra", ctypes.c_uint32), ("reserved", ctypes.c_uint32)]


# Host callbacks: plain C functions (cdecl on 32-bit Windows).
_u8p = ctypes.POINTER(ctypes.c_uint8)
InputStreamProc = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, _u8p,
                                   ctypes.POINTER(ctypes.c_int32))
OutputStreamProc = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, _u8p)
AddressMapProc = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, _u8p, _u8p)
LimitTriggerProc = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                    ctypes.c_int32, ctypes.c_int32)
FollowLockProc = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p)


class FollowSettings(ctypes.Structure):
    """qv_follow_settings: how a follower looks at a file."""
    _fields_ = [("poll_ms", ctypes.c_uint32), ("settle_ms", ctypes.c_int32),
                ("lock_fn", FollowLockProc), ("lock_context", ctypes.c_void_p)]


def _signatures():
    i32, u32, i64 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64
    res, p, text = ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p
    pi32, pu32, pi64 = ctypes.POINTER(i32), ctypes.POINTER(u32), ctypes.POINTER(i64)
    return {
        "qv_stream_create": (i32, [u32, text, u32, AddressMapProc]),
        "qv_stream_destroy": (None, [i32]),
        "qv_stream_get_version": (res, [i32, text]),
        "qv_stream_start_input_stream": (res, [i32, u32, InputStreamProc, OutputStreamProc]),
        "qv_stream_status_input_stream": (res, [i32, i32, InputStreamProc]),
        "qv_stream_stop_input_stream": (res, [i32]),
        "qv_stream_set_sync_value": (res, [i32, pu32]),
        "qv_stream_get_sync_value": (res, [i32, pu32]),
        "qv_stream_set_output_file_name": (res, [i32, text]),
        "qv_stream_get_current_range": (res, [i32, pi32, pi32]),
        "qv_stream_get_records": (res, [i32, i32, i32, p]),
        "qv_stream_set_read_pacing": (res, [i32, i32]),
        "qv_stream_inform": (res, [i32, i32, u32, pu32, _u8p, p]),
        "qv_buffer_create": (i32, [u32, u32, u32, text]),
        "qv_buffer_destroy": (None, [i32]),
        "qv_buffer_put_records": (res, [i32, p, i32]),
        "qv_buffer_get_current_range": (res, [i32, pi32, pi32]),
        "qv_buffer_get_total_range": (res, [i32, pi32, pi32, pu32]),
        "qv_buffer_get_records": (res, [i32, i32, i32, p]),
        "qv_buffer_reset_buffer": (res, [i32]),
        "qv_buffer_get_wrap_count": (res, [i32]),
        "qv_buffer_limit_trigger": (res, [i32, i32, LimitTriggerProc]),
        "qv_large_buffer_create": (i32, [u32, i64, u32, text]),
        "qv_large_buffer_destroy": (None, [i32]),
        "qv_large_buffer_put_records": (res, [i32, p, u32]),
        "qv_large_buffer_get_current_range": (res, [i32, pi64, pi64]),
        "qv_large_buffer_get_total_range": (res, [i32, pi64, pi64, pi64]),
        "qv_large_buffer_get_records": (res, [i32, i64, u32, p]),
        "qv_large_buffer_reset_buffer": (res, [i32]),
        "qv_large_buffer_get_wrap_count": (res, [i32]),
        "qv_file_open": (res, [text, ctypes.POINTER(p), text, u32]),
        "qv_file_close": (None, [p]),
        "qv_file_refresh": (res, [p]),
        "qv_file_get_length": (res, [p, pi64]),
        "qv_file_get_header": (res, [p, ctypes.POINTER(FileHeader)]),
        "qv_file_verdict": (res, [p, text, u32]),
        "qv_file_verdict_name": (text, [i32]),
        "qv_file_check_append": (res, [p, i32, u32, text, u32]),
        "qv_file_get_extent": (res, [p, pi64]),
        "qv_file_read": (res, [p, i64, i64, p]),
        "qv_file_lock": (res, [text, u32, ctypes.POINTER(p), text, u32]),
        "qv_file_probe_lock": (res, [text]),
        "qv_file_unlock": (None, [p]),
        "qv_file_encode_header": (res, [ctypes.POINTER(FileHeader), p]),
        "qv_file_decode_header": (res, [p, u32, ctypes.POINTER(FileHeader)]),
        "qv_file_status_meaning": (res, [ctypes.POINTER(FileHeader)]),
        "qv_file_claim": (res, [text, u32, ctypes.POINTER(p), text, u32]),
        "qv_claim_check_append": (res, [p, i32, u32, pi32, text, u32]),
        "qv_claim_release": (None, [p]),
        "qv_stream_hold_claim": (res, [i32, p]),
        "qv_follow_open": (res, [text, i64, ctypes.POINTER(FollowSettings), ctypes.POINTER(p),
                                 text, u32]),
        "qv_follow_next": (res, [p, i32, pi64, text, u32]),
        "qv_follow_read": (res, [p, i64, p, text, u32]),
        "qv_follow_get_header": (res, [p, ctypes.POINTER(FileHeader)]),
        "qv_follow_get_position": (res, [p, pi64, pi64]),
        "qv_follow_close": (None, [p]),
        "qv_record_decode": (res, [p, u32, ctypes.POINTER(Record)]),
        "qv_format_get_info": (res, [i32, ctypes.POINTER(FormatInfo)]),
        "qv_format_list": (res, [ctypes.POINTER(FormatInfo), i32]),
    }


def _beside():
    here = os.path.dirname(os.path.abspath(__file__))
    paths = (os.path.join(here, name) for name in BESIDE_NAMES)
    return next((path for path in paths if os.path.exists(path)), None)


# The places searched, in order, as (description, how to look there); each is
# looked at only when the ones before it gave nothing.
PLACES = (
    (f"the environment variable {ENVIRONMENT_VARIABLE}",
     lambda: os.environ.get(ENVIRONMENT_VARIABLE) or None),
    ("a copy installed beside the package ("
     + os.path.join(os.path.dirname(os.path.abspath(__file__)), BESIDE_NAMES[0]) + ")", _beside),
    ('ctypes.util.find_library("quorvental")', lambda: ctypes.util.find_library("quorvental")),
)


def _open(path):
    problem = _binary.mismatch(path)
    if problem:
        raise LibraryNotFoundError(problem)
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise LibraryNotFoundError(f"cannot load the Quorvental library {path}: {error}") from error


def _declare(lib):
    for name, (restype, argtypes) in _signatures().items():
        try:
            function = getattr(lib, name)
        except AttributeError as error:
            raise LibraryNotFoundError(
                f"{lib._name} is not a Quorvental library with the C interface (no {name})"
            ) from error
        function.restype, function.argtypes = restype, argtypes
    return lib


_lock = threading.Lock()
_lib = None


def load():
    """The loaded library, found as the module's docstring says, on first call."""
    global _lib
    with _lock:
        if _lib is None:
            found = next((path for path in (look() for _, look in PLACES) if path), None)
            if found is None:
                searched = "; ".join(description for description, _ in PLACES)
                raise LibraryNotFoundError(
                    f"the Quorvental library was not found. Searched: {searched}. "
                    f"Set {ENVIRONMENT_VARIABLE} to the path of libquorvental.so "
                    "(quorvental.dll on Windows).")
            lib = _open(found)
            if found == _beside():
                _check_own_copy(lib, found)
            _lib = _declare(lib)
        return _lib


def version_text(lib):
    """The version text of the library `lib`, as its GetVersion gives it."""
    text = ctypes.create_string_buffer(lib.qv_stream_get_version(-1, None) + 1)
    lib.qv_stream_get_version(-1, text)
    return text.value.decode("ascii")


def _check_own_copy(lib, path):
    # The copy installed with the package is the one its wheel carried; another
    # version there (a copy put in by hand, a half-updated install) would
    # disagree with the package about the interface.
    # Before the declarations: a library of another version may lack some.
    text = version_text(lib) if hasattr(lib, "qv_stream_get_version") else "no version"
    found = re.search(r"version (\d+)\.(\d+)\.(\d+)", text)
    numbers = tuple(int(n) for n in found.groups()) if found else None
    if numbers != tuple(int(n) for n in VERSION.split(".")):
        raise LibraryNotFoundError(
            f"{path} is not the library of this package, version {VERSION}: it says "
            f"{text!r}. Reinstall the package, whose wheel carries its library, or set "
            f"{ENVIRONMENT_VARIABLE} to a Quorvental library of version {VERSION}.")


def file_name(path):
    """`path` as the library takes file names: bytes of the file system's
    encoding; on Windows the ANSI code page, since the DLL opens files with the
    A functions. None stays None (the library's default name)."""
    if path is None:
        return None
    if sys.platform == "win32":
        return os.fspath(path).encode("mbcs")
    return os.fsencode(path)


def format_list():
    """The library's table of formats: (name, code) of each, in the order of
    their codes."""
    lib = load()
    count = lib.qv_format_list(None, 0)
    infos = (FormatInfo * count)()
    lib.qv_format_list(infos, count)
    return [(info.name.decode("ascii"), info.code) for info in infos]


class FormatEntry(NamedTuple):
    """What a capture takes from the library's entry of its format: the input
    unit in bytes, the record size on file (0 meaning the stream's own), and
    whether a read result counts units rather than bytes."""
    input_unit: int
    record_size: int
    counts_units: bool


def format_info(code):
    """The library's entry for input format `code` (a FormatEntry). A code
    without a decoder of its own is captured as raw."""
    info = FormatInfo()
    lib = load()
    if lib.qv_format_get_info(code, ctypes.byref(info)) < 0:
        raise ValueError(f"the library describes no format {code}")
    return FormatEntry(info.input_unit, info.record_size, bool(info.counts_units))


class Handled:
    """The lifetime of a library object known by its handle: `handle` while
    open, and close() on leaving a with block or on collection. A subclass
    sets `_handle` (-1 until constructed), names itself in `_kind` and
    defines close()."""
    _kind: "str | None" = None

    @property
    def handle(self):
        """The object's handle in the library.

        Raises:
            NoObjectError: the object is closed.
        """
        if self._handle < 0:
            raise NoObjectError(f"the {self._kind} is closed")
        return self._handle

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass
