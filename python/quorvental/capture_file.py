"""Capture files: judged by the library's reader of capture files, so that
the package gives the verdict the library and the quorvental command give,
then the header's records mapped with numpy.memmap, so that no record is read
before it is used."""
import ctypes
import dataclasses
import os
import struct

import numpy as np

from . import _library as c
from .errors import FileError
from .records import RECORD_DTYPE, TRACE_RECORD_SIZE

HEADER_SIZE = 32
_HEADER = struct.Struct("<iIIIiiiI")
_REASON_BYTES = 1024
# The verdicts on which open_capture maps the header's records: those records
# are whole and final (a fresh header of a running capture counts none).
OPENED_VERDICTS = ("finished", "unfinished")


@dataclasses.dataclass(frozen=True)
class CaptureHeader:
    """The eight words at the start of a capture file."""
    format: int
    total_length: int
    record_size: int
    record_count: int
    first: int
    last: int
    status: int
    marker: int

    @classmethod
    def from_bytes(cls, data):
        return cls(*_HEADER.unpack(bytes(data[:HEADER_SIZE])))

    def to_bytes(self):
        return _HEADER.pack(*dataclasses.astuple(self))


@dataclasses.dataclass(frozen=True)
class Examination:
    """What the library's reader says of a capture file: `verdict` (one of
    "finished", "unfinished", "cut_off", "damaged", "not_capture") and the
    `reason` for it; the `header` (None for a file too short to hold one); the
    file's `length` in bytes; and `extent`, the whole records on file."""
    verdict: str
    reason: str
    header: object
    length: int
    extent: int


def examine_capture(path):
    """Judges the capture file at `path` through the library; FileError with
    the reason when it does not open (missing, not a regular file, unreadable)."""
    path = os.fspath(path)
    lib = c.load()
    reason = ctypes.create_string_buffer(_REASON_BYTES)
    reader = ctypes.c_void_p()
    code = lib.qv_file_open(c.file_name(path), ctypes.byref(reader), reason, _REASON_BYTES)
    if code != 0:
        raise FileError(f"{path}: {_text(reason)}", code)
    try:
        verdict = lib.qv_file_verdict(reader, reason, _REASON_BYTES)
        words = c.FileHeader()
        has_header = lib.qv_file_get_header(reader, ctypes.byref(words)) == 0
        length, extent = ctypes.c_int64(), ctypes.c_int64()
        lib.qv_file_get_length(reader, ctypes.byref(length))
        lib.qv_file_get_extent(reader, ctypes.byref(extent))
    finally:
        lib.qv_file_close(reader)
    header = (CaptureHeader(*(getattr(words, name) for name, _ in c.FileHeader._fields_))
              if has_header else None)
    return Examination(c.FILE_VERDICTS[verdict], _text(reason), header, length.value,
                       extent.value)


def _text(buffer):
    return buffer.value.decode("utf-8", errors="replace")


class CaptureFile:
    """A capture file: `header` and `records`, the header's records mapped
    read-only (RECORD_DTYPE for 13-byte records, else uint8 of shape
    (count, record_size)), and the library's `verdict` on the file with its
    `reason` ("finished", or "unfinished" while a capture writes it or after
    one crashed). A context manager; close() releases the mapping."""

    def __init__(self, path, header, records, verdict="finished", reason=""):
        self.path = path
        self.header = header
        self.records = records
        self.verdict = verdict
        self.reason = reason

    def __len__(self):
        return len(self.records)

    def __repr__(self):
        return f"CaptureFile({self.path!r}, {self.header})"

    def close(self):
        mapping = getattr(self.records, "_mmap", None)
        self.records = self.records[:0]
        if mapping is not None:
            mapping.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open_capture(path):
    """Opens the capture file at `path`; FileError with the reason when it
    cannot be read, or when the library's reader finds it cut off, damaged or
    not a capture file. Needs the library (LibraryNotFoundError without it)."""
    path = os.fspath(path)
    found = examine_capture(path)
    if found.verdict not in OPENED_VERDICTS:
        raise FileError(f"{path}: {found.reason}", -5)
    return CaptureFile(path, found.header, _map_records(path, found.header), found.verdict,
                       found.reason)


def _map_records(path, header):
    size, count = header.record_size, header.record_count
    if size == TRACE_RECORD_SIZE:
        dtype, shape = RECORD_DTYPE, (count,)
    else:
        dtype, shape = np.uint8, (count, size)
    if count == 0:  # an empty file region cannot be mapped
        return np.zeros(shape, dtype=dtype)
    return np.memmap(path, dtype=dtype, mode="r", offset=HEADER_SIZE, shape=shape)
