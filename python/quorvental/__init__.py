"""Quorvental for Python: captures, capture files and record rings as numpy
arrays, over the library's C interface.

    import quorvental
    trace = quorvental.capture(data, "run.qvd", format="packet")
    values = trace.records["value"]
"""
import ctypes

from . import _library
from .buffers import LargeTraceBuffer, TraceBuffer
from .capture_file import CaptureFile, CaptureHeader, Examination, examine_capture, open_capture
from .errors import (FileError, LibraryNotFoundError, NoObjectError, ParamError,
                     QuorventalError, RangeError)
from .records import RECORD_DTYPE
from .stream import (CALLBACK_FAILED, FORMATS, PACING_EVERY_READ, PACING_WHEN_IDLE, STREAM_IDLE,
                     STREAM_RUNNING, STREAM_STARTING, STREAM_STOPPING, Stream, capture)

__version__ = "1.0.5"

__all__ = [
    "CALLBACK_FAILED", "CaptureFile", "CaptureHeader", "Examination", "FORMATS", "FileError",
    "LargeTraceBuffer", "LibraryNotFoundError", "NoObjectError", "PACING_EVERY_READ",
    "PACING_WHEN_IDLE", "ParamError", "QuorventalError", "RECORD_DTYPE", "RangeError",
    "STREAM_IDLE", "STREAM_RUNNING", "STREAM_STARTING", "STREAM_STOPPING", "Stream",
    "TraceBuffer", "capture", "examine_capture", "library", "open_capture", "version",
]


def library():
    """The loaded library (a ctypes.CDLL), loaded on first use."""
    return _library.load()


def version():
    """The library's version text."""
    lib = _library.load()
    text = ctypes.create_string_buffer(lib.qv_stream_get_version(-1, None) + 1)
    lib.qv_stream_get_version(-1, text)
    return text.value.decode("ascii")
