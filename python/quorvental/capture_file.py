"""Capture files read directly: the 32-byte header, then the records mapped
with numpy.memmap, so that no record is read before it is used and the
library is not needed."""
import dataclasses
import os
import struct

import numpy as np

from .errors import FileError
from .records import DECODED_FORMATS, RECORD_DTYPE, TRACE_RECORD_SIZE

HEADER_SIZE = 32
HEADER_MARKER = 0x01000000
_HEADER = struct.Struct("<iIIIiiiI")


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


def header_fault(header, length):
    """Why `header` cannot describe the records of a file of `length` bytes,
    or None when it can. A file longer than the header counts is accepted (a
    capture appending to it is running, or one crashed): the records the header
    counts are whole."""
    h = header
    if h.marker != HEADER_MARKER:
        return (f"marker is 0x{h.marker:08X}, not 0x{HEADER_MARKER:08X}: "
                "this is not a header that a capture wrote")
    if h.record_size == 0:
        return "recordSize is 0, so no record can be addressed"
    if h.format in DECODED_FORMATS and h.record_size != TRACE_RECORD_SIZE:
        return (f"recordSize is {h.record_size}, but records of format {h.format} are "
                f"{TRACE_RECORD_SIZE} bytes")
    if h.total_length == 0:
        return ("totalLength is 0: this is the header a capture writes when it starts on a new "
                "file, so that capture has not finished (it is still running, or it crashed; "
                "`quorvental recover` rewrites the header)")
    if h.total_length < HEADER_SIZE:
        return f"totalLength is {h.total_length}, less than the header's own {HEADER_SIZE} bytes"
    counted = (h.total_length - HEADER_SIZE) // h.record_size
    if h.record_count != counted:
        return (f"recordCount is {h.record_count}, but totalLength {h.total_length} holds "
                f"{counted} records of {h.record_size} bytes")
    if h.first != 0:
        return f"first is {h.first}, not 0"
    if h.last != h.record_count - 1:
        return f"last is {h.last}, but recordCount {h.record_count} makes it {h.record_count - 1}"
    if length < h.total_length:
        return (f"the file is {h.total_length - length} bytes shorter than totalLength "
                f"({h.total_length}): it was cut off")
    return None


class CaptureFile:
    """A capture file: `header` and `records`, the header's records mapped
    read-only (RECORD_DTYPE for 13-byte records, else uint8 of shape
    (count, record_size)). A context manager; close() releases the mapping."""

    def __init__(self, path, header, records):
        self.path = path
        self.header = header
        self.records = records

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
    cannot be read or its header is damaged or foreign."""
    path = os.fspath(path)
    try:
        with open(path, "rb") as file:
            length = os.fstat(file.fileno()).st_size
            head = file.read(HEADER_SIZE)
    except OSError as error:
        raise FileError(f"{path}: {error.strerror or error}", -5) from error
    if len(head) < HEADER_SIZE:
        raise FileError(f"{path}: the file is {len(head)} bytes long, too short for the "
                        f"{HEADER_SIZE}-byte header", -5)
    header = CaptureHeader.from_bytes(head)
    fault = header_fault(header, length)
    if fault is not None:
        raise FileError(f"{path}: {fault}", -5)
    return CaptureFile(path, header, _map_records(path, header))


def _map_records(path, header):
    size, count = header.record_size, header.record_count
    if size == TRACE_RECORD_SIZE:
        dtype, shape = RECORD_DTYPE, (count,)
    else:
        dtype, shape = np.uint8, (count, size)
    if count == 0:  # an empty file region cannot be mapped
        return np.zeros(shape, dtype=dtype)
    return np.memmap(path, dtype=dtype, mode="r", offset=HEADER_SIZE, shape=shape)
