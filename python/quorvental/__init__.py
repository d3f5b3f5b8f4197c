"""Quorvental for Python: captures, capture files and record rings as numpy
arrays, over the library's C interface.

    import quorvental
    trace = quorvental.capture(data, "run.qvd", format="packet", mode="w")
    values = trace.records["value"]

Captures: capture() captures a whole source into a capture file and opens
it, appending (mode="a") or starting it afresh (mode="w"); Stream is the
capture object itself (start, wait, stop, read_records). A source is bytes, a
binary file (a serial port opened with buffering=0 included), a connected
socket, or an iterable of chunks.

Capture files: open_capture() maps a file's records without reading them;
CaptureFile.follow() yields records as a running capture writes them;
examine_capture() gives the library's Verdict on a file. A CaptureFile is a
sequence of its records: len(), trace[i], trace[a:b], iteration and
numpy.asarray(trace).

ITM: read_itm() decodes an Arm core's ITM/DWT packets (SWO, TPIU) into a
numpy array of ITM_PACKET_DTYPE, through the quorvental command.

Rings: TraceBuffer and LargeTraceBuffer keep the newest records in a work
file of fixed length; each is a sequence of its valid records, oldest first,
as a CaptureFile is.

Ranges are half-open everywhere, as Python's own: Stream.record_range() and
a ring's slot_range() give a range, Stream.read_records(start, stop) and
read_slots(start, stop) read up to, not including, stop. The names of older
releases still work and warn with a DeprecationWarning: Stream.range()
(first, last), Stream.records(start, count), a ring's range() (first,
count), total_range() and get(start, count), new= (for mode=) and
follow(block=) (for chunksize=).

Data:
    RECORD_DTYPE: the 13-byte record of formats 1 to 3 as a numpy dtype
        (fields value, kind, extra, reserved).
    FORMATS: the format names and their codes ("raw" 0, "serial" 1,
        "packet" 2, "packet-ext" 3).
    STREAM_IDLE, STREAM_STARTING, STREAM_RUNNING, STREAM_STOPPING: the
        values of Stream.state.
    PACING_EVERY_READ, PACING_WHEN_IDLE: the values of Stream.pacing.
    CALLBACK_FAILED: the status a capture file's header keeps when the
        source or a callback raised and so ended the capture.

Errors: a failed call of the library raises QuorventalError with the
result code, as NoObjectError, RangeError (also an IndexError), FileError
(also an OSError; MissingFileError, also a FileNotFoundError with errno and
filename, for a file or folder that does not exist) or ParamError;
LibraryNotFoundError (an ImportError) when the library cannot be loaded.

The library is loaded on first use, from the first of: the file that the
environment variable QUORVENTAL_LIBRARY names; a copy installed beside the
package (libquorvental.so.1, or quorvental.dll on Windows), which must be of
the package's version;
ctypes.util.find_library("quorvental").
"""

import ctypes

from . import _library
from .buffers import LargeTraceBuffer, TraceBuffer
from .capture_file import (CaptureFile, CaptureHeader, Examination, Verdict, examine_capture,
                           open_capture)
from .errors import (FileError, LibraryNotFoundError, MissingFileError, NoObjectError,
                     ParamError, QuorventalError, RangeError)
from .itm import DATA_WHAT, ITM_KINDS, ITM_PACKET_DTYPE, read_itm
from .records import RECORD_DTYPE
from .stream import (CALLBACK_FAILED, FORMATS, PACING_EVERY_READ, PACING_WHEN_IDLE, STREAM_IDLE,
                     STREAM_RUNNING, STREAM_STARTING, STREAM_STOPPING, Stream, capture)

from ._version import VERSION as __version__

__all__ = [
    "CALLBACK_FAILED", "CaptureFile", "CaptureHeader", "DATA_WHAT", "Examination", "FORMATS",
    "FileError", "ITM_KINDS", "ITM_PACKET_DTYPE",
    "LargeTraceBuffer", "LibraryNotFoundError", "MissingFileError", "NoObjectError", "PACING_EVERY_READ",
    "PACING_WHEN_IDLE", "ParamError", "QuorventalError", "RECORD_DTYPE", "RangeError",
    "STREAM_IDLE", "STREAM_RUNNING", "STREAM_STARTING", "STREAM_STOPPING", "Stream",
    "TraceBuffer", "Verdict", "capture", "examine_capture", "library", "open_capture",
    "read_itm", "version",
]


def library() -> ctypes.CDLL:
    """The library itself, for calls of the C interface the package does not
    wrap; its functions come declared (argtypes and restype).

    Returns:
        The ctypes.CDLL, loaded on the first call of any function of the
        package, from the first of the places listed in the package's
        docstring that has it.
    Raises:
        LibraryNotFoundError: no place has the library, or the file found is
            not a Quorvental library; the message names the places searched.
    """
    lib: ctypes.CDLL = _library.load()
    return lib


def version() -> str:
    """The library's version text, as its GetVersion gives it.

    Returns:
        A str such as "Quorvental.DLL, version 1.00.05 (000)".
    Raises:
        LibraryNotFoundError: the library cannot be loaded.
    """
    return str(_library.version_text(_library.load()))
