"""Capture files: judged by the library's reader of capture files, so that
the package gives the verdict the library and the quorvental command give,
then its whole records mapped with numpy.memmap, so that no record is read
before it is used; and followed as a capture writes them.

A mapping stays valid only while the file keeps its length. A capture that
starts anew on a file truncates it, and the next read of a mapped record past
the new end kills the process (SIGBUS). The package refuses such a start in
the process that holds the mapping (see Stream.start); it cannot stop another
process from truncating the file, which has the same effect."""
import ctypes
import dataclasses
import enum
import os
import threading
import warnings
import weakref
from typing import Any, Callable, Iterator, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _deprecated
from . import _library as c
from .errors import TRACE_E_FILE, FileError, MissingFileError, check, counted
from .records import RECORD_DTYPE, TRACE_RECORD_SIZE, Records, as_array, empty_records

HEADER_SIZE = ctypes.sizeof(c.FileHeader)
_REASON_BYTES = 1024
PathLike = Union[str, os.PathLike[str]]


class Verdict(enum.StrEnum):
    """The library's verdict on a capture file, one member per verdict code of
    its reader (QV_FILE_<NAME> of <quorvental/capture_reader.h>), in their
    order, each valued by the name qv_file_verdict_name gives its code. A str:
    each member equals its value ("finished" == Verdict.FINISHED), and str()
    gives the value."""
    FINISHED = "finished"        # the header counts every byte of the file
    UNFINISHED = "unfinished"    # a capture writes it, or one crashed
    CUT_OFF = "cut_off"          # shorter than its header counts
    DAMAGED = "damaged"          # the header contradicts itself or the file
    NOT_CAPTURE = "not_capture"  # no capture file (too short, no marker)

    @classmethod
    def from_code(cls, code: int) -> "Verdict":
        """The member of the library's verdict `code`.

        Raises:
            ValueError: the library has no verdict `code`.
        """
        members = list(cls)
        if not 0 <= code < len(members):
            raise ValueError(f"the library has no verdict {code}")
        return cls(members[code])


# The verdicts on which open_capture maps the file's whole records (the extent)
# without a warning, as every reader of the quorvental command reads them.
OPENED_VERDICTS = (Verdict.FINISHED, Verdict.UNFINISHED)


@dataclasses.dataclass(frozen=True)
class CaptureHeader:
    """The eight words at the start of a capture file, as the last capture
    that finished on it left them: the input `format` (1 serial, 2 packet,
    3 packet-ext, other codes raw); `total_length`, the file's bytes as the
    captures counted them, header included; `record_size`; `record_count`;
    the indices `first` (0) and `last` (-1 for none); `status`, 0 or the
    negative result that ended the last capture; and the `marker`
    0x01000000. While a capture runs, the header is a fresh one (all counts
    0) or the final header of the capture before.

    A frozen dataclass; equal headers compare equal."""
    format: int
    total_length: int
    record_size: int
    record_count: int
    first: int
    last: int
    status: int
    marker: int

    @classmethod
    def from_bytes(cls, data: bytes) -> "CaptureHeader":
        """Decodes a header.

        Args:
            data: a bytes-like object whose first 32 bytes are the header.
        Returns:
            The CaptureHeader.
        Raises:
            ValueError: data holds fewer than 32 bytes.
            LibraryNotFoundError: the library, which holds the layout, cannot
                be loaded.
        """
        data = bytes(data[:HEADER_SIZE])
        if len(data) < HEADER_SIZE:
            raise ValueError(f"a header is {HEADER_SIZE} bytes, not {len(data)}")
        words = c.FileHeader()
        check(c.load().qv_file_decode_header(data, len(data), ctypes.byref(words)),
              "decoding a header")
        return cls._from_words(words)

    @classmethod
    def _from_words(cls, words: c.FileHeader) -> "CaptureHeader":
        return cls(*(getattr(words, name) for name, _ in c.FileHeader._fields_))

    def to_bytes(self) -> bytes:
        """Encodes the header.

        Returns:
            The 32 bytes of the header, eight little-endian words.
        Raises:
            TypeError: a field does not fit its word.
            LibraryNotFoundError: the library, which holds the layout, cannot
                be loaded.
        """
        words = c.FileHeader(*dataclasses.astuple(self))
        data = ctypes.create_string_buffer(HEADER_SIZE)
        check(c.load().qv_file_encode_header(ctypes.byref(words), data), "encoding a header")
        return data.raw


@dataclasses.dataclass(frozen=True)
class Examination:
    """What the library's reader says of a capture file: `verdict` (a Verdict,
    which equals its name: "finished", "unfinished", "cut_off", "damaged" or
    "not_capture") and the `reason` for it; the `header` (None for a file too
    short to hold one); the file's `length` in bytes; and `extent`, the whole
    records on file."""
    verdict: Verdict
    reason: str
    header: Optional[CaptureHeader]
    length: int
    extent: int


def examine_capture(path: PathLike) -> Examination:
    """Judges a capture file through the library's reader.

    Args:
        path: the file (str or path-like).
    Returns:
        An Examination: the verdict with its reason, the header, the length and
        the extent of whole records.
    Raises:
        FileError: the file does not open (missing, not a regular file,
            unreadable); the message says which.
        LibraryNotFoundError: the library cannot be loaded.
    """
    path = os.fspath(path)
    reader = _Reader(path)
    try:
        return reader.examine()
    finally:
        reader.close()


class _Reader:
    """One qv_file reader of the library on a capture file."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._lib = c.load()
        self._reason = ctypes.create_string_buffer(_REASON_BYTES)
        self._reader = ctypes.c_void_p()
        code = self._lib.qv_file_open(c.file_name(path), ctypes.byref(self._reader),
                                      self._reason, _REASON_BYTES)
        if code != 0 and not os.path.lexists(path):
            raise MissingFileError(f"{path}: {_text(self._reason)}", path)
        if code != 0:
            raise FileError(f"{path}: {_text(self._reason)}", code)

    def close(self) -> None:
        if self._reader:
            self._lib.qv_file_close(self._reader)
            self._reader = ctypes.c_void_p()

    def refresh(self) -> None:
        check(self._lib.qv_file_refresh(self._reader), f"reading {self.path} again")

    def examine(self) -> Examination:
        lib, reader = self._lib, self._reader
        verdict = lib.qv_file_verdict(reader, self._reason, _REASON_BYTES)
        words = c.FileHeader()
        has_header = lib.qv_file_get_header(reader, ctypes.byref(words)) == 0
        length, extent = ctypes.c_int64(), ctypes.c_int64()
        lib.qv_file_get_length(reader, ctypes.byref(length))
        lib.qv_file_get_extent(reader, ctypes.byref(extent))
        header = CaptureHeader._from_words(words) if has_header else None
        return Examination(Verdict.from_code(verdict), _text(self._reason), header,
                           length.value, extent.value)

    def read(self, start: int, count: int, record_size: int) -> Records:
        raw, records = empty_records(count, record_size)
        check(self._lib.qv_file_read(self._reader, start, count, raw.ctypes.data),
              f"reading {count} records from {start} of {self.path}")
        return records


def _text(buffer: Any) -> str:
    return str(buffer.value.decode("utf-8", errors="replace"))


class CaptureFile:
    """A capture file as open_capture opened it.

    Attributes:
        path: the file's name.
        header: its CaptureHeader.
        records: the header's records mapped read-only (RECORD_DTYPE for
            13-byte records, else uint8 of shape (count, record_size)).
        verdict: the library's Verdict: FINISHED; UNFINISHED while a
            capture writes the file or after one crashed; CUT_OFF or
            DAMAGED for a file opened with a warning.
        reason: the library's reason for the verdict.

    Its records also as a sequence: len(), indexing and slicing (trace[i],
    trace[a:b], the arrays of `records`), iteration, and numpy.asarray(trace).
    A context manager. follow() yields the records as a capture writes them.
    """

    def __init__(self, path: str, header: CaptureHeader, records: Records,
                 verdict: Verdict = Verdict.FINISHED, reason: str = "") -> None:
        """Wraps what open_capture found; call open_capture rather than this.

        Args:
            path: the file's name.
            header: its CaptureHeader.
            records: its records as an array.
            verdict: the library's verdict on the file.
            reason: the reason for the verdict.
        """
        self.path = path
        self.header = header
        self.records = records
        self.verdict = verdict
        self.reason = reason

    def __len__(self) -> int:
        return len(self.records)

    def __getitem__(self, key: Any) -> Any:
        return self.records[key]

    def __iter__(self) -> Iterator[Any]:
        return iter(self.records)

    def __array__(self, dtype: Optional[npt.DTypeLike] = None,
                  copy: Optional[bool] = None) -> Records:
        return as_array(self.records, dtype, copy)

    def __repr__(self) -> str:
        return f"CaptureFile({self.path!r}, {self.header})"

    def close(self) -> None:
        """Lets go of the mapped records; `records` is empty afterwards.

        The mapping itself ends when the last array taken from `records` is
        gone, so that no array ever reads unmapped memory.
        """
        self.records = self.records[:0].copy()

    def follow(self, timeout: Optional[float] = 2.0, start: int = 0, chunksize: int = 1 << 18,
               *, block: Optional[int] = None) -> Iterator[Records]:
        """Yields the file's records as they reach it, like tail -f, and ends
        when the capture that writes it has ended.

        Each step yields a new array of the records that arrived since the
        last (RECORD_DTYPE, or uint8 rows of the record size), read through the
        library's reader in chunks of at most `chunksize` records; every record is
        yielded exactly once, in order. Each look asks first whether a capture
        holds the file's write lock (the library's, which the quorvental
        command's captures and this package's take) and then reads the file;
        while the lock is
        held the follower waits however long the file is quiet. Once every
        record on file is yielded and the lock is free, it ends at once when
        the header is final; when the header is not final (a capture that
        crashed), once the file has stood still for `timeout` seconds, with a
        UserWarning that the capture did not finish. Where the lock cannot be
        told (the file cannot be opened for it), a final header too ends it
        only after `timeout` seconds without change, since an append leaves
        the old final header in place until its end. The quorvental command's
        dump --follow keeps
        the same rule, its --settle in the place of `timeout`.

        A file that a new capture starts afresh while it is followed (cut
        shorter than a look saw it, its header back to a fresh one or naming
        another format or record size, or another file put at its name) ends
        the follow with FileError: the new capture's records are never
        yielded as if they went on from the old ones.

        Args:
            timeout: seconds a file that no capture holds may stand still
                before the follower ends when its header cannot tell (see
                above); None never gives up on such a file.
            start: index of the first record to yield; the follower waits
                for it when the file holds fewer records.
            chunksize: most records yielded at once.
            block: the former name of chunksize (deprecated).
        Yields:
            Record arrays, none of them empty.
        Raises:
            FileError: the file cannot be read any more, was started afresh
                (see above), or is cut off or damaged.
            ValueError: start is negative or chunksize less than 1.
        Warns:
            UserWarning: the capture did not finish (see above).
            DeprecationWarning: block was given.
        """
        if block is not None:
            _deprecated.warn("follow(block=)", "follow(chunksize=)")
            chunksize = block
        if start < 0 or chunksize < 1:
            raise ValueError(f"start must be 0 or more and chunksize 1 or more, not {start}, "
                             f"{chunksize}")
        return _follow(self.path, start, timeout, chunksize)

    def __enter__(self) -> "CaptureFile":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def open_capture(path: PathLike, *, strict: bool = False) -> CaptureFile:
    """Opens a capture file, its whole records mapped, not read.

    It reads each file as the quorvental command reads it: a finished file
    with all its records; an unfinished one (a capture writes it, or one
    crashed) with the whole records on file when it is opened (`follow`
    yields them as they come); a cut-off or damaged one with the whole
    records on file, warning with the library's reason, unless `strict`.
    Another process that truncates the file while it is mapped kills this
    one at the next read of a record past the new end (SIGBUS).

    Args:
        path: the file (str or path-like).
        strict: refuse a file that is cut off or damaged.
    Returns:
        A CaptureFile.
    Raises:
        FileError: the file cannot be read, is not a capture file, has a
            record size that addresses no records or is larger than any
            record a capture writes (1 MiB, QV_LIMIT_RECORD_SIZE), or (with strict) is cut
            off or damaged; the message says why.
        LibraryNotFoundError: the library cannot be loaded.
    Warns:
        UserWarning: the file is cut off or damaged (without strict).
    """
    path = os.fspath(path)
    found = examine_capture(path)
    if found.verdict == Verdict.NOT_CAPTURE or found.header is None:
        raise FileError(f"{path}: not a capture file ({found.reason})")
    if found.header.record_size == 0:
        raise FileError(f"{path}: {found.reason}")
    if found.header.record_size > c.QV_LIMIT_RECORD_SIZE:
        # The largest record the command reads too: a header that names a
        # larger one was not written by a capture of either.
        raise FileError(f"{path}: recordSize {found.header.record_size} in the header cannot be "
                        "right (see quorvental info)")
    if found.verdict not in OPENED_VERDICTS:
        told = "cut off" if found.verdict == Verdict.CUT_OFF else "damaged"
        if strict:
            raise FileError(f"{path}: the file is {told}: {found.reason}")
        warnings.warn(_cut_off_warning(path, found) if found.verdict == Verdict.CUT_OFF else
                      f"{path}: the file is damaged: {found.reason} Reading the {found.extent} "
                      "whole records on file.", UserWarning, stacklevel=2)
    records = _map_records(path, found.header.record_size, found.extent)
    return CaptureFile(path, found.header, records, found.verdict, found.reason)


def _cut_off_warning(path: str, found: Examination) -> str:
    """The reason, which says that the file was cut off and counts its whole
    records, and what mends the file: quorvental recover, with --trim when a
    partial record follows them."""
    assert found.header is not None
    loose = found.length - HEADER_SIZE - found.extent * found.header.record_size
    remedy = (f"quorvental recover {path} makes the header count them" if loose == 0 else
              f"quorvental recover --trim {path} makes the header count them and cuts off the "
              f"{counted(loose, 'byte')} behind them, a partial record")
    return f"{path}: {found.reason} Reading them; {remedy}."


def _map_records(path: str, size: int, count: int) -> Records:
    shape: Tuple[int, ...]
    dtype: npt.DTypeLike
    if size == TRACE_RECORD_SIZE:
        dtype, shape = RECORD_DTYPE, (count,)
    else:
        dtype, shape = np.uint8, (count, size)
    if count == 0:  # an empty file region cannot be mapped
        return np.zeros(shape, dtype=dtype)
    records = np.memmap(path, dtype=dtype, mode="r", offset=HEADER_SIZE, shape=shape)
    _mappings.add(path, getattr(records, "_mmap"))  # the mmap that numpy keeps
    return records


def _identity(path: str) -> Optional[Tuple[int, int]]:
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


class _Mappings:
    """The files this process has mapped, by identity, for as long as a
    mapping of them lives (a mapping ends when its last array is gone)."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        # (identity, weak reference to the mmap)
        self._live: List[Tuple[Optional[Tuple[int, int]], "weakref.ref[Any]"]] = []

    def add(self, path: str, mapping: Any) -> None:
        identity = _identity(path)
        with self._lock:
            self._live.append((identity, weakref.ref(mapping)))

    def holds(self, path: str) -> bool:
        """Whether a live mapping of this process is of the file at `path`."""
        identity = _identity(path)
        with self._lock:
            self._live = [(i, ref) for i, ref in self._live
                          if not getattr(ref(), "closed", True)]
            return identity is not None and any(i == identity for i, _ in self._live)


_mappings = _Mappings()
# The longest one call into the library's follower waits, so that Ctrl-C
# (KeyboardInterrupt) is seen between calls.
_FOLLOW_WAIT_MS = 100
# What a follower asks for the write lock: None for the library's own probe,
# or a callable of the path answering 1, 0 or -1 (a host whose lock cannot be
# seen).
_follow_lock: Optional[Callable[[str], int]] = None


class _Follower:
    """The library's follower of a capture file (qv_follow_*), which the
    quorvental command's dump --follow and top are too: it owns the rule of
    when a follow ends and what shows a file started afresh. `lock`, when
    given, answers whether a capture holds the file's write lock (1, 0, or -1
    when that cannot be told) in the place of the library's own probe."""

    def __init__(self, path: str, start: int, timeout: Optional[float],
                 lock: Optional[Callable[[str], int]] = None) -> None:
        self.path = path
        self._lib = c.load()
        self._reason = ctypes.create_string_buffer(_REASON_BYTES)
        self._follower = ctypes.c_void_p()
        settle = -1 if timeout is None else int(min(timeout * 1000, 2**31 - 1))
        # Kept for as long as the follower may call it; null: the library's probe.
        self._lock_proc = c.FollowLockProc(0)
        if lock is not None:
            ask = lock
            self._lock_proc = c.FollowLockProc(lambda _, name: int(ask(name.decode())))
        settings = c.FollowSettings(c.QV_FOLLOW_POLL_MS, settle, self._lock_proc, None)
        code = self._lib.qv_follow_open(c.file_name(path), start, ctypes.byref(settings),
                                        ctypes.byref(self._follower), self._reason,
                                        _REASON_BYTES)
        if code != 0:
            raise FileError(f"{path}: {_text(self._reason)}", code)

    def close(self) -> None:
        if self._follower:
            self._lib.qv_follow_close(self._follower)
            self._follower = ctypes.c_void_p()

    def next(self, wait_ms: int) -> Tuple[int, int]:
        """One wait of the library's follower: (its answer, the records on
        file past the position); FileError when the file cannot be followed
        or was started afresh."""
        available = ctypes.c_int64()
        answer = self._lib.qv_follow_next(self._follower, wait_ms, ctypes.byref(available),
                                          self._reason, _REASON_BYTES)
        if answer == c.QV_FOLLOW_STARTED_AFRESH or answer < 0:
            self._fail(answer)
        return answer, available.value

    def _fail(self, answer: int) -> None:
        message = f"{self.path}: {_text(self._reason)}"
        if answer == TRACE_E_FILE and not os.path.lexists(self.path):
            raise MissingFileError(message, self.path)
        raise FileError(message, TRACE_E_FILE if answer == c.QV_FOLLOW_STARTED_AFRESH else answer)

    def reason(self) -> str:
        return _text(self._reason)

    def read(self, count: int) -> Records:
        """The next `count` records; FileError when they cannot be read or the
        file was started afresh."""
        words = c.FileHeader()
        check(self._lib.qv_follow_get_header(self._follower, ctypes.byref(words)),
              f"following {self.path}")
        raw, records = empty_records(count, words.record_size)
        answer = self._lib.qv_follow_read(self._follower, count, raw.ctypes.data, self._reason,
                                          _REASON_BYTES)
        if answer != 0:
            self._fail(answer)
        return records


def _follow(path: str, position: int, timeout: Optional[float],
            chunksize: int) -> Iterator[Records]:
    """CaptureFile.follow, over the library's follower."""
    follower = _Follower(path, position, timeout, _follow_lock)
    try:
        while True:
            answer, available = follower.next(_FOLLOW_WAIT_MS)
            if answer == c.QV_FOLLOW_RECORDS:
                yield follower.read(min(available, chunksize))
            elif answer == c.QV_FOLLOW_ENDED:
                return
            elif answer == c.QV_FOLLOW_UNFINISHED:
                warnings.warn(f"{path}: {follower.reason()}", UserWarning, stacklevel=2)
                return
    finally:
        follower.close()
