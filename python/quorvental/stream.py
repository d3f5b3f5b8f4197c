"""Captures: the capture stream object, the input it is fed from, and a whole
capture in one call.

Sources. A capture reads a bytes-like object; a binary file object (a file,
a pipe, or a serial port opened with open(port, "rb", buffering=0) after
setting its baud rate and raw mode with termios); a connected socket, read
until the peer closes it; or an iterable of bytes-like chunks, an empty chunk
meaning that nothing has arrived yet. A socket, and on POSIX a file that is
not a regular file, is waited on for at most _WAIT_SECONDS per read, so that a
quiet source never holds the capture's thread once a stop is asked for. An
iterable that blocks in next() does hold it: hand over b"" instead of waiting.
"""
import atexit
import collections
import ctypes
import os
import select
import stat
import sys
import threading
import time
import warnings
import weakref
from typing import (Any, Callable, Deque, Dict, Iterable, Iterator, Mapping, Optional, Tuple,
                    Union)

import numpy as np

from . import _deprecated
from . import _library as c
from . import _lock
from .capture_file import CaptureFile, PathLike, _mappings, open_capture
from ._integers import INT32, UINT32, integer
from .errors import (TRACE_E_FILE, TRACE_E_RANGE, FileError, MissingFileError, NoObjectError,
                     QuorventalError, RangeError, check, counted)
from .records import TRACE_RECORD_SIZE, Records, empty_records, read_range

# What a capture reads: bytes-like, a binary file, a socket or chunks.
Source = Union[bytes, bytearray, memoryview, Any, Iterable[Any]]
# What chooses the input format: a name of FORMATS or an integer code.
Format = Union[str, int]
# How a capture treats its file, as open() takes it: "a" appends, "w" starts afresh.
MODES = ("a", "w")



class _Formats(Mapping[str, int]):
    """The input formats by name, their codes as values, in the order of the
    codes: the library's table of formats, read when first asked."""

    def __init__(self) -> None:
        self._table: Optional[Dict[str, int]] = None

    def _names(self) -> Dict[str, int]:
        if self._table is None:
            self._table = dict(c.format_list())
        return self._table

    def __getitem__(self, name: str) -> int:
        return self._names()[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def __repr__(self) -> str:
        return repr(self._names())


FORMATS: Mapping[str, int] = _Formats()

STREAM_IDLE, STREAM_STARTING, STREAM_RUNNING, STREAM_STOPPING = 0, 1, 2, 3
PACING_EVERY_READ = c.TRACE_PACING_EVERY_READ
PACING_WHEN_IDLE = c.TRACE_PACING_WHEN_IDLE

# What the input callback answers when the source or a Python callback raised:
# the library's status of a failed input, which a capture file's header keeps.
CALLBACK_FAILED = c.TRACE_INPUT_FAILED
# What the output callback answers to refuse a delivery.
DELIVERY_REFUSED = -1
# What the output callback answers when asked how much a delivery may carry:
# about a work buffer's worth of whole records (the decoders of formats 1 to 3
# send at most 16 records at a time whatever the answer).
_DELIVERY_BYTES = 1 << 17
_POLL_SECONDS = 0.005
# The longest a read waits on a quiet socket or device before it answers
# "nothing yet", so that the capture's thread sees a stop soon.
_WAIT_SECONDS = 0.05
# Callbacks of streams destroyed from their own capture thread, kept for the
# library, which still calls them while it finishes that capture.
_ABANDONED: list = []


def format_code(format: Format) -> int:
    """The input format code of a format.

    Args:
        format: a name ("serial", "packet", "packet-ext", "raw") or an integer code.
    Returns:
        The code.
    Raises:
        ValueError: an unknown name.
        TypeError: neither a name nor an integer.
        OverflowError: a code outside 32 bits.
    """
    if isinstance(format, str):
        try:
            return FORMATS[format]
        except KeyError:
            raise ValueError(f"unknown format {format!r} (formats: {', '.join(FORMATS)}, "
                             "or an integer code)") from None
    if isinstance(format, bool):
        raise TypeError("format must be a name or an integer code, not bool")
    return integer(format, "format", INT32)


def _is_device(source: Any) -> bool:
    """Whether `source` is a file object on a descriptor that select() can
    wait on and that may stay quiet: not a regular file, on POSIX."""
    if sys.platform == "win32":
        return False  # select() there takes sockets only
    try:
        return not stat.S_ISREG(os.fstat(source.fileno()).st_mode)
    except (AttributeError, OSError, ValueError):  # io.UnsupportedOperation is both
        return False


class _Ended:
    """What a read gives once the source has ended."""


_END = _Ended()


class _Input:
    """The data source of one capture, handed over in whole units (see the
    module's docstring for the sources). A file is read with read1 where it
    has one, so that a pipe gives what it has."""

    _pull: Callable[[int], Any]  # a read of at most so many bytes: a view, None or _END

    def __init__(self, source: Any, unit: int) -> None:
        self.unit = unit
        self.leftover = 0  # bytes at the end that made no whole unit
        self._queue: Deque[memoryview] = collections.deque()  # not yet handed over
        self._ended = False
        self._failure: Optional[BaseException] = None  # raised after a read had data
        if isinstance(source, str):
            raise TypeError("source must be bytes-like, a binary file or an iterable of "
                            "bytes-like chunks, not str")
        if hasattr(source, "recv") and hasattr(source, "fileno"):
            self._pull = self._waiting(source, self._socket_reader(source.recv))
            return
        if hasattr(source, "read"):
            reader = self._file_reader(getattr(source, "read1", source.read))
            self._pull = self._waiting(source, reader) if _is_device(source) else reader
            return
        try:
            view = memoryview(source)
        except TypeError:
            view = None
        if view is not None:
            self._queue.append(view.cast("B"))
            self._pull = lambda wanted: _END
            return
        try:
            chunks = iter(source)
        except TypeError:
            raise TypeError(f"source must be bytes-like, a binary file or an iterable of "
                            f"bytes-like chunks, not {type(source).__name__}") from None
        self._pull = self._chunk_reader(chunks)

    @staticmethod
    def _file_reader(read: Callable[[int], Any]) -> Callable[[int], Any]:
        def pull(wanted: int) -> Any:
            data = read(wanted)
            if data is None:  # a non-blocking file with nothing yet
                return None
            return memoryview(data).cast("B") if len(data) else _END
        return pull

    @staticmethod
    def _socket_reader(receive: Callable[[int], bytes]) -> Callable[[int], Any]:
        def pull(wanted: int) -> Any:
            data = receive(wanted)
            return memoryview(data).cast("B") if data else _END  # b"": the peer closed
        return pull

    @staticmethod
    def _waiting(source: Any, read: Callable[[int], Any]) -> Callable[[int], Any]:
        """`read`, called only once `source` has data (or has ended), waiting
        at most _WAIT_SECONDS for it; None (nothing yet) otherwise."""
        def pull(wanted: int) -> Any:
            ready, _, _ = select.select([source], [], [], _WAIT_SECONDS)
            return read(wanted) if ready else None
        return pull

    @staticmethod
    def _chunk_reader(chunks: Iterator[Any]) -> Callable[[int], Any]:
        def pull(wanted: int) -> Any:
            try:
                chunk = next(chunks)
            except StopIteration:
                return _END
            view = memoryview(chunk).cast("B")
            return view if len(view) else None
        return pull

    def fill(self, data: Any, capacity: int) -> Union[int, _Ended]:
        """Whole units into `data` (at most `capacity` bytes): the bytes placed,
        0 for none yet, or _END when the source has ended."""
        if self._failure is not None:
            raise self._failure
        wanted = capacity // self.unit * self.unit
        destination = np.ctypeslib.as_array(data, shape=(wanted,))
        placed = 0
        while placed < wanted:
            if not self._queue:
                if self._ended:
                    break
                try:
                    chunk = self._pull(wanted - placed)
                except BaseException as failure:
                    if placed < self.unit:
                        raise
                    self._failure = failure  # the data on hand goes first
                    break
                if chunk is None:
                    break
                if chunk is _END:
                    self._ended = True
                    break
                self._queue.append(chunk)
            head = self._queue[0]
            n = min(len(head), wanted - placed)
            destination[placed:placed + n] = np.frombuffer(head, dtype=np.uint8, count=n)
            if n == len(head):
                self._queue.popleft()
            else:
                self._queue[0] = head[n:]
            placed += n
        whole = placed // self.unit * self.unit
        if placed > whole:  # a unit cut short goes back for the next read
            self._queue.appendleft(memoryview(destination[whole:placed].tobytes()))
        if whole == 0 and self._ended:
            self.leftover = sum(len(view) for view in self._queue)
            self._queue.clear()
            return _END
        return whole


def _check_append(claim: int, path: str, code: int, record_size: int) -> None:
    """Refuses, as the quorvental command does, an append that the library
    finds would count the file's records out of step or relabel them:
    FileError saying why, with the remedy the library names."""
    answer, remedy, reason = _lock.check_append(claim, code, record_size)
    if answer == c.QV_APPEND_FITS:
        return
    if answer < 0:
        raise FileError(f"{path}: {reason}")
    told = ""
    if remedy in (c.QV_REMEDY_RECOVER, c.QV_REMEDY_REPAIR):
        told = " (`quorvental recover` rewrites the header of a capture that crashed)"
    raise FileError(f'{path} {reason}{told}; mode="w" starts the file afresh')


class _Running:
    """The streams whose captures may still run, stopped at interpreter exit
    so that every capture file gets its final header."""

    def __init__(self) -> None:
        self._guard = threading.Lock()
        self._streams: "weakref.WeakSet[Stream]" = weakref.WeakSet()

    def add(self, stream: "Stream") -> None:
        with self._guard:
            self._streams.add(stream)

    def discard(self, stream: "Stream") -> None:
        with self._guard:
            self._streams.discard(stream)

    def finish(self) -> None:
        with self._guard:
            streams = list(self._streams)
        for stream in streams:
            try:
                if stream.state != STREAM_IDLE:
                    stream.stop()
                stream.close()
            except Exception:  # pylint: disable=broad-except
                pass  # closed meanwhile; the others still get their stop


_running = _Running()
atexit.register(_running.finish)


class _Shared:
    """What a stream's callbacks share with it: the first exception raised in
    one of them, kept for wait()."""

    def __init__(self) -> None:
        self.error: Optional[BaseException] = None
        self.worker: Optional[int] = None  # the thread the capture's callbacks run on

    def keep(self, error: BaseException) -> None:
        if self.error is None:
            self.error = error


def _input_callback(shared: _Shared, source: _Input, format: int, counts_units: bool) -> Any:
    per_result = source.unit if counts_units else 1  # what one of the read result stands for

    def on_input(op: int, count: int, data: Any, out: Any) -> int:
        try:
            if op == c.TRACE_IN_FORMAT:
                shared.worker = threading.get_ident()
                if out:
                    out[0] = format
                return 0
            if op != c.TRACE_IN_READ:
                return 0
            if shared.error is not None:
                return CALLBACK_FAILED
            if not data or count < source.unit:
                raise QuorventalError(
                    f"the capture offers {count} bytes, no room for a whole unit of "
                    f"{source.unit} bytes")
            placed = source.fill(data, count)
            if isinstance(placed, _Ended):
                return c.TRACE_INPUT_END
            return placed // per_result
        except BaseException as error:  # nothing may cross into the library
            shared.keep(error)
            return CALLBACK_FAILED

    return c.InputStreamProc(on_input)


def _output_callback(shared: _Shared, output: Callable[[Records], Any], record_size: int) -> Any:
    capacity = max(_DELIVERY_BYTES // record_size, 1) * record_size

    def on_output(op: int, count: int, data: Any) -> int:
        try:
            if op == c.TRACE_OUT_CAPACITY:
                return capacity
            if op != c.TRACE_OUT_DELIVER:
                return 0
            if shared.error is not None:
                return DELIVERY_REFUSED
            if count % record_size:
                raise QuorventalError(f"a delivery of {count} bytes is no whole number of "
                                      f"{record_size}-byte records")
            raw, records = empty_records(count // record_size, record_size)
            if count:
                ctypes.memmove(raw.ctypes.data, data, count)
            output(records)
            return 0
        except BaseException as error:
            shared.keep(error)
            return DELIVERY_REFUSED

    return c.OutputStreamProc(on_output)


AddressMap = Callable[[int], Optional[int]]


def _address_map_callback(shared: _Shared, address_map: AddressMap) -> Any:
    def on_map(op: int, a: Any, b: Any) -> int:
        try:
            if shared.error is not None:
                return 0
            address = ctypes.cast(a, ctypes.POINTER(ctypes.c_uint32))
            mapped = address_map(address[0])
            if mapped is None:
                return 1  # refused: the decoder steps back and asks once more
            address[0] = integer(mapped, "mapped address", UINT32)
            return 0
        except BaseException as error:
            shared.keep(error)
            return 0

    return c.AddressMapProc(on_map)


class Stream(c.Handled):
    """A capture stream object of the library, on one capture file.

    A context manager; leaving it ends a running capture and destroys the
    object, the capture file stays. While one of its captures writes the file
    it holds the file's write lock (on Linux, as the quorvental command does),
    until the capture is idle with its final header written, so that no second
    capture writes it and a follower knows it is written.
    Captures still running when the interpreter exits are stopped first, so
    that their files get their final header.
    """
    _kind = "stream"

    def __init__(self, path: Optional[PathLike], record_size: int = TRACE_RECORD_SIZE,
                 address_map: Optional[AddressMap] = None) -> None:
        """Constructs the stream; touches no file.

        Args:
            path: the capture file (str or path-like); None for the library's
                default name qvst_<handle>.qvd in the current directory.
            record_size: bytes per record of a raw capture (decoded formats
                record 13 bytes whatever this says).
            address_map: None, or a callable called on the capture's thread
                with each address the serial decoder maps; it returns the
                address to record (the same or rewritten), or None to refuse it.
        Raises:
            NoObjectError: the library constructed no object.
            OverflowError: record_size does not fit 32 bits.
            LibraryNotFoundError: the library cannot be loaded.
        """
        self._lib = c.load()
        self._handle = -1
        self._shared = _Shared()
        self._input: Optional[_Input] = None
        self._procs: Tuple[Any, ...] = ()
        self._map_proc = (_address_map_callback(self._shared, address_map)
                          if address_map is not None else None)
        self._record_size = integer(record_size, "record_size", UINT32)
        name = c.file_name(path)
        handle = self._lib.qv_stream_create(0, name, self._record_size,
                                           self._map_proc or c.AddressMapProc(0))
        if handle < 0:
            raise NoObjectError("the library constructed no stream (handle -1)")
        self._handle = handle
        self.path = os.fspath(path) if path is not None else f"qvst_{handle}.qvd"
        self._pacing = PACING_EVERY_READ
        self.pacing = PACING_WHEN_IDLE

    # --- lifetime ---

    def close(self) -> None:
        """Ends a running capture and destroys the object (the capture file
        stays); the callbacks are released once the library is done with them.
        Closing a closed stream does nothing."""
        if self._handle >= 0:
            # From one of its own callbacks the library lets the capture finish
            # on this thread after the callback returns, and calls the callbacks
            # until then: they are kept for it.
            on_own_thread = (self._shared.worker == threading.get_ident()
                             and self.state != STREAM_IDLE)
            handle, self._handle = self._handle, -1
            self._lib.qv_stream_destroy(handle)
            if on_own_thread:
                _ABANDONED.append((self._procs, self._map_proc))
            _running.discard(self)
        self._procs = ()
        self._map_proc = None

    # --- capturing ---

    def start(self, source: Source, mode: str = "a",
              output: Optional[Callable[[Records], Any]] = None, *, format: Format,
              new: Optional[bool] = None) -> None:
        """Starts a capture of `source` and returns once it runs.

        Without `output` the records go to the capture file, as open() takes
        `mode`: "a" appends to it by the rules of the quorvental command (a
        missing or empty file is started, and anything else must be a capture
        of this format and record size whose last capture finished); "w"
        starts it afresh.

        Args:
            source: the data (see the module's docstring): bytes-like, a binary
                file object (file, pipe, serial port), a connected socket, or
                an iterable of bytes-like chunks.
            mode: "a" (append) or "w" (start the file afresh, truncating it).
            new: the former way to choose: True for mode "w" (deprecated).
            output: None, or a callable called on the capture's thread with
                each delivery as a record array (RECORD_DTYPE, or for raw input
                uint8 rows of the record size, which raw input is then taken
                in); the capture file is then not written.
            format: a format name or code (see format_code).
        Raises:
            RuntimeError: a capture is already running on this stream.
            FileError: the file is a directory, or cannot be opened or
                created (MissingFileError: its folder does not exist); another
                capture is writing it; a new capture would truncate a file that this
                process has mapped (open_capture); or, when appending, the file
                is no capture or holds another format or record size, or its
                last capture has not finished. The message says why.
            TypeError: source is none of the kinds above.
            NoObjectError: the stream is closed.
            ValueError: a mode other than "a" and "w".
            ValueError, OverflowError: an unknown or invalid format.
        Warns:
            DeprecationWarning: new was given (or a bool in the place of mode).
        """
        fresh = _starts_afresh(mode, new, "start")
        code = format_code(format)
        handle = self.handle
        if self.state != STREAM_IDLE:
            raise RuntimeError("a capture is already running on this stream")
        unit, record_size, counts_units = c.format_info(code)
        delivered_size = record_size or max(self._record_size, 1)
        if not record_size and output is not None:
            unit = delivered_size  # raw input goes to an output callback in whole records
        source = _Input(source, unit)
        if output is None:
            # The stream holds the claim from here, and lets go of it after
            # its final header, or when the start fails.
            self._claim_file(code, record_size or self._record_size, fresh)
        self._shared.error = None
        input_proc = _input_callback(self._shared, source, code, counts_units)
        output_proc = (_output_callback(self._shared, output, delivered_size)
                       if output is not None else
                       c.OutputStreamProc(0))  # null: the records go to the file
        # Held until the next start or close: the worker calls them until it is idle.
        self._input, self._procs = source, (input_proc, output_proc)
        flags = c.TRACE_START_NEW_FILE if fresh else 0
        started = self._lib.qv_stream_start_input_stream(handle, flags, input_proc, output_proc)
        if started == TRACE_E_FILE:
            raise FileError(f"{self.path}: cannot open or create the capture file")
        check(started, f"starting a capture into {self.path}")
        _running.add(self)

    def _claim_file(self, code: int, record_size: int, new: bool) -> None:
        """Checks that a capture into the file may start, claims it (its
        write lock, then the append judgement) and hands the claim to the
        stream."""
        if os.path.isdir(self.path):
            raise FileError(f"{self.path}: is a directory, not a capture file; name a file")
        folder = os.path.dirname(self.path)
        if folder and not os.path.isdir(folder):
            raise MissingFileError(f"{self.path}: there is no folder {folder}; create it, or name "
                                   "an output in a folder that exists", self.path)
        if new and _mappings.holds(self.path):
            raise FileError(
                f"{self.path}: this process has the file mapped (open_capture); a new capture "
                "would truncate it under the mapping and the next read of a mapped record would "
                "kill the process. Let go of the CaptureFile and its arrays first")
        claim = _lock.claim(self.path)
        if claim is _lock.BUSY:
            raise FileError(f"{self.path}: another capture is writing it")
        if not isinstance(claim, int):
            return  # the start reports the file it cannot open
        try:
            if not new:
                _check_append(claim, self.path, code, record_size)
        except BaseException:
            _lock.release_claim(claim)
            raise
        self._lib.qv_stream_hold_claim(self.handle, claim)

    def stop(self) -> None:
        """Asks the capture to end and waits until it has (at least 500 ms).

        Raises:
            NoObjectError: the stream is closed.
        """
        check(self._lib.qv_stream_stop_input_stream(self.handle), "stopping the capture")

    def wait(self, timeout: Optional[float] = None) -> bool:
        """Waits until the capture has ended.

        Args:
            timeout: the most seconds to wait; None waits however long.
        Returns:
            True when the capture has ended, False when `timeout` passed first.
        Raises:
            Exception: what a callback or the source raised during the capture,
                once; the capture ended on it.
            NoObjectError: the stream is closed.
        Warns:
            UserWarning: the input ended with bytes that make no whole unit;
                they were not captured.
        """
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.state != STREAM_IDLE:
            if deadline is not None and time.monotonic() >= deadline:
                return False
            time.sleep(_POLL_SECONDS)
        _running.discard(self)
        error, self._shared.error = self._shared.error, None
        if error is not None:
            raise error
        if self._input is not None and self._input.leftover:
            warnings.warn(f"the input ended with {self._input.leftover} bytes that make no whole "
                          f"unit of {self._input.unit} bytes; they were not captured",
                          stacklevel=2)
            self._input.leftover = 0
        return True

    def _status(self, kind: int) -> int:
        return check(self._lib.qv_stream_status_input_stream(self.handle, kind,
                                                               c.InputStreamProc(0)),
                     "asking the capture's status")

    @property
    def state(self) -> int:
        """STREAM_IDLE, STREAM_STARTING, STREAM_RUNNING or STREAM_STOPPING.

        Raises:
            NoObjectError: the stream is closed.
        """
        return self._status(c.TRACE_STATUS_STATE)

    @property
    def record_count(self) -> int:
        """The length of the capture's output in records, as the library
        counts it: with a capture file the whole file, its 32-byte header
        included; with an output callback the records delivered.

        Raises:
            NoObjectError: the stream is closed.
        """
        return self._status(c.TRACE_STATUS_RECORDS)

    @property
    def input_count(self) -> int:
        """Input taken by this capture: bytes, or trace words for format serial.

        Raises:
            NoObjectError: the stream is closed.
        """
        return self._status(c.TRACE_STATUS_INPUT)

    @property
    def pacing(self) -> int:
        """The read pacing: PACING_EVERY_READ (the library's default: 20 ms
        after every read) or PACING_WHEN_IDLE (only after a read that delivered
        nothing, the package's default). Set it between captures.

        Raises (on setting):
            ParamError: an undefined mode.
            NoObjectError: the stream is closed.
        """
        return self._pacing

    @pacing.setter
    def pacing(self, mode: int) -> None:
        mode = integer(mode, "pacing", INT32)
        check(self._lib.qv_stream_set_read_pacing(self.handle, mode),
              f"setting the read pacing to {mode}")
        self._pacing = mode

    # --- the capture file ---

    def _first_last(self) -> Tuple[int, int]:
        first, last = ctypes.c_int32(), ctypes.c_int32()
        check(self._lib.qv_stream_get_current_range(self.handle, first, last),
              "reading the capture's range")
        return first.value, last.value

    def record_range(self) -> range:
        """The indices of the records on file, as the capture file's header
        counts them, half-open: range(first, stop); empty for none.

        Raises:
            NoObjectError: the stream is closed.
        """
        first, last = self._first_last()
        return range(first, last + 1)

    def range(self) -> Tuple[int, int]:
        """Deprecated: (first, last) of the records on file, both inclusive,
        (0, -1) for none; record_range() gives them half-open.

        Raises:
            NoObjectError: the stream is closed.
        Warns:
            DeprecationWarning: always.
        """
        _deprecated.warn("Stream.range()", "Stream.record_range()")
        return self._first_last()

    def read_records(self, start: int, stop: int) -> Records:
        """Reads the capture file's records start up to, not including, stop.

        Args:
            start: index of the first record.
            stop: index after the last; start itself gives no records.
        Returns:
            The records: RECORD_DTYPE for 13-byte records, else uint8 of shape
            (stop - start, record_size).
        Raises:
            RangeError: the records are not all on file.
            ValueError: stop is before start.
            FileError: the file cannot be read, or holds records of another
                size than the stream's.
            OverflowError: start or the count does not fit 32 bits.
            NoObjectError: the stream is closed.
        """
        # A closed stream raises NoObjectError also for an empty range.
        return read_range(start, stop, self._record_size, lambda: self.handle, self._read)

    def records(self, start: int, count: int) -> Records:
        """Deprecated: `count` records from `start`, as read_records(start,
        start + count) reads them.

        Raises:
            RangeError: the records are not all on file, or count is negative.
            FileError, OverflowError, NoObjectError: see read_records.
        Warns:
            DeprecationWarning: always.
        """
        _deprecated.warn("Stream.records(start, count)", "Stream.read_records(start, stop)")
        return self._read(start, count)

    def _read(self, start: int, count: int) -> Records:
        start = integer(start, "start", INT32)
        count = integer(count, "count", INT32)
        handle = self.handle
        raw, records = empty_records(max(count, 0), self._record_size)
        buffer = raw.ctypes.data if raw.size else None
        result = self._lib.qv_stream_get_records(handle, start, count, buffer)
        asked = f"reading {counted(count, 'record')} from {start} of {self.path}"
        if result == TRACE_E_RANGE:
            on_file = self.record_range()
            holds = (f"records {on_file.start} to {on_file.stop - 1}" if on_file else "no record")
            raise RangeError(f"{asked}: not all are on file; it holds {holds}")
        check(result, asked)
        return records

    @property
    def sync_value(self) -> int:
        """The sync value the stream keeps for the host (32 bits, 0xFFFFFFFF
        at construction).

        Raises:
            NoObjectError: the stream is closed.
            OverflowError (on setting): a value outside 32 bits unsigned.
        """
        value = ctypes.c_uint32()
        check(self._lib.qv_stream_get_sync_value(self.handle, value), "reading the sync value")
        return value.value

    @sync_value.setter
    def sync_value(self, value: int) -> None:
        number = ctypes.c_uint32(integer(value, "sync value", UINT32))
        check(self._lib.qv_stream_set_sync_value(self.handle, number), "setting the sync value")

    @property
    def inform_value(self) -> int:
        """The value Inform keeps for the host (32 bits, 0 at construction).

        Raises:
            NoObjectError: the stream is closed.
            OverflowError (on setting): a value outside 32 bits unsigned.
        """
        value = ctypes.c_uint32()
        check(self._lib.qv_stream_inform(self.handle, c.TRACE_INFORM_GET, 0, value, None, None),
              "reading the inform value")
        return value.value

    @inform_value.setter
    def inform_value(self, value: int) -> None:
        number = integer(value, "inform value", UINT32)
        check(self._lib.qv_stream_inform(self.handle, c.TRACE_INFORM_SET, number, None, None,
                                         None), "setting the inform value")

    def delete_file(self) -> None:
        """Deletes the capture file; the next capture creates it again.

        Raises:
            FileError: the file cannot be deleted.
            NoObjectError: the stream is closed.
        """
        check(self._lib.qv_stream_inform(self.handle, c.TRACE_INFORM_DELETE_FILE, 0, None, None,
                                         None), f"deleting {self.path}")


def capture(source: Source, path: PathLike, *, format: Format,
            record_size: int = TRACE_RECORD_SIZE, mode: str = "a", new: Optional[bool] = None,
            address_map: Optional[AddressMap] = None) -> CaptureFile:
    """Captures all of `source` into a capture file and opens it.

    Appends to the file by the rules of the quorvental command, or with
    mode="w" starts it afresh (see Stream.start).

    Args:
        source: the data (see Stream.start and the module's docstring).
        path: the capture file (str or path-like).
        format: a format name or code (see format_code).
        record_size: bytes per record of a raw capture.
        mode: "a" (append) or "w" (start the file afresh, truncating it).
        new: the former way to choose: True for mode "w" (deprecated).
        address_map: see Stream.
    Returns:
        The capture file, opened with open_capture.
    Raises:
        FileError: see Stream.start.
        Exception: what the source or address_map raised; the records before
            it stay on file with a final header.
        TypeError, ValueError, OverflowError: invalid arguments.
    Warns:
        DeprecationWarning: new was given.
    """
    mode = "w" if _starts_afresh(mode, new, "capture") else "a"
    code = format_code(format)
    with Stream(path, record_size, address_map) as stream:
        stream.start(source, mode, format=code)
        stream.wait()
    return open_capture(path)


def _starts_afresh(mode: object, new: Optional[bool], caller: str) -> bool:
    """Whether a capture starts its file afresh, from `mode` or the deprecated
    `new` (also the bool that older calls pass where `mode` now stands)."""
    if isinstance(mode, bool) and new is None:  # start(source, True): new's old place
        new = mode
        mode = "a"
    if new is not None:
        _deprecated.warn(f"{caller}(new=)", f'{caller}(mode="w" or "a")', stacklevel=4)
        if mode != "a":
            raise ValueError(f"{caller}: mode and new= given both; mode alone chooses")
        return bool(new)
    if mode not in MODES:
        raise ValueError(f'mode must be "a" (append) or "w" (start afresh), not {mode!r}')
    return mode == "w"
