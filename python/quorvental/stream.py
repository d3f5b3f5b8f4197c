"""Captures: the capture stream object, the input it is fed from, and a whole
capture in one call."""
import collections
import ctypes
import os
import threading
import time
import warnings

import numpy as np

from . import _library as c
from .capture_file import open_capture
from ._integers import INT32, UINT32, integer
from .errors import NoObjectError, QuorventalError, check
from .records import DECODED_FORMATS, TRACE_RECORD_SIZE, empty_records

FORMATS = {"raw": 0, "serial": 1, "packet": 2, "packet-ext": 3}
TRACE_FORMAT_SERIAL = FORMATS["serial"]

STREAM_IDLE, STREAM_STARTING, STREAM_RUNNING, STREAM_STOPPING = 0, 1, 2, 3
PACING_EVERY_READ = c.TRACE_PACING_EVERY_READ
PACING_WHEN_IDLE = c.TRACE_PACING_WHEN_IDLE

# What the input callback answers when the source or a Python callback raised:
# the capture ends as on a failed read, and a capture file's header keeps it in
# its status.
CALLBACK_FAILED = -17
# What the output callback answers to refuse a delivery.
DELIVERY_REFUSED = -1
# What the output callback answers when asked how much a delivery may carry:
# about a work buffer's worth of whole records (the decoders of formats 1 to 3
# send at most 16 records at a time whatever the answer).
_DELIVERY_BYTES = 1 << 17
_POLL_SECONDS = 0.005
# Callbacks of streams destroyed from their own capture thread, kept for the
# library, which still calls them while it finishes that capture.
_ABANDONED = []


def format_code(format):
    """The input format code of a name ("serial", "packet", "packet-ext",
    "raw") or of an integer code."""
    if isinstance(format, str):
        try:
            return FORMATS[format]
        except KeyError:
            raise ValueError(f"unknown format {format!r} (formats: {', '.join(FORMATS)}, "
                             "or an integer code)") from None
    if isinstance(format, bool):
        raise TypeError("format must be a name or an integer code, not bool")
    return integer(format, "format", INT32)


class _Ended:
    pass


_END = _Ended()


class _Input:
    """The data source of one capture, handed over in whole units.

    The source is a bytes-like object, a binary file object (read with read1
    where it has one, so a pipe gives what it has), or an iterable of
    bytes-like chunks, where an empty chunk means that nothing has arrived
    yet."""

    def __init__(self, source, unit):
        self.unit = unit
        self.leftover = 0  # bytes at the end that made no whole unit
        self._queue = collections.deque()  # memoryviews not yet handed over
        self._ended = False
        self._failure = None  # what the source raised after a read had data
        if isinstance(source, str):
            raise TypeError("source must be bytes-like, a binary file or an iterable of "
                            "bytes-like chunks, not str")
        if hasattr(source, "read"):
            self._pull = self._file_reader(getattr(source, "read1", source.read))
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
    def _file_reader(read):
        def pull(wanted):
            data = read(wanted)
            if data is None:  # a non-blocking file with nothing yet
                return None
            return memoryview(data).cast("B") if len(data) else _END
        return pull

    @staticmethod
    def _chunk_reader(chunks):
        def pull(wanted):
            try:
                chunk = next(chunks)
            except StopIteration:
                return _END
            view = memoryview(chunk).cast("B")
            return view if len(view) else None
        return pull

    def fill(self, data, capacity):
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


class _Shared:
    """What a stream's callbacks share with it: the first exception raised in
    one of them, kept for wait()."""

    def __init__(self):
        self.error = None
        self.worker = None  # the thread the capture's callbacks run on

    def keep(self, error):
        if self.error is None:
            self.error = error


def _input_callback(shared, source, format):
    serial = format == TRACE_FORMAT_SERIAL

    def on_input(op, count, data, out):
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
            if placed is _END:
                return c.TRACE_INPUT_END
            return placed // 8 if serial else placed  # serial input counts trace words
        except BaseException as error:  # nothing may cross into the library
            shared.keep(error)
            return CALLBACK_FAILED

    return c.InputStreamProc(on_input)


def _output_callback(shared, output, record_size):
    capacity = max(_DELIVERY_BYTES // record_size, 1) * record_size

    def on_output(op, count, data):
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


def _address_map_callback(shared, address_map):
    def on_map(op, a, b):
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
    """A capture stream on the capture file `path` (None: the library's
    default name, qvst_<handle>.qvd). A context manager; leaving it ends a
    running capture and destroys the object, the file stays.

    `address_map`, if given, is called on the capture's thread with each
    address the serial decoder maps and returns the address to record (the
    same or rewritten), or None to refuse it."""
    _kind = "stream"

    def __init__(self, path, record_size=TRACE_RECORD_SIZE, address_map=None):
        self._lib = c.load()
        self._handle = -1
        self._shared = _Shared()
        self._input = None
        self._procs = ()
        self._map_proc = (_address_map_callback(self._shared, address_map)
                          if address_map is not None else None)
        self._record_size = integer(record_size, "record_size", UINT32)
        name = c.file_name(path)
        handle = self._lib.qv_stream_create(0, name, self._record_size,
                                           self._map_proc or c.AddressMapProc())
        if handle < 0:
            raise NoObjectError("the library constructed no stream (handle -1)", -1)
        self._handle = handle
        self.path = os.fspath(path) if path is not None else f"qvst_{handle}.qvd"
        self._pacing = PACING_EVERY_READ
        if c.has("qv_stream_set_read_pacing"):
            self.pacing = PACING_WHEN_IDLE

    # --- lifetime ---

    def close(self):
        """Ends a running capture and destroys the object (the capture file
        stays); the callbacks are released once the library is done with them."""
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
        self._procs = ()
        self._map_proc = None

    # --- capturing ---

    def start(self, source, new=False, output=None, *, format):
        """Starts a capture of `source` in `format` (a name or a code): into the
        capture file (appended to unless `new`), or, with `output`, to that
        callable, called on the capture's thread with each delivery as a record
        array (RECORD_DTYPE, or for raw input uint8 rows of the record size,
        which raw input is then taken in)."""
        code = format_code(format)
        handle = self.handle
        if self.state != STREAM_IDLE:
            raise RuntimeError("a capture is already running on this stream")
        if code in DECODED_FORMATS:  # taken in whole trace words or packets
            unit, delivered_size = 8 if code == TRACE_FORMAT_SERIAL else 32, TRACE_RECORD_SIZE
        else:  # raw input goes to an output callback in whole records
            delivered_size = max(self._record_size, 1)
            unit = delivered_size if output is not None else 1
        source = _Input(source, unit)
        self._shared.error = None
        input_proc = _input_callback(self._shared, source, code)
        output_proc = (_output_callback(self._shared, output, delivered_size)
                       if output is not None else
                       c.OutputStreamProc())  # null: the records go to the file
        # Held until the next start or close: the worker calls them until it is idle.
        self._input, self._procs = source, (input_proc, output_proc)
        flags = c.TRACE_START_NEW_FILE if new else 0
        check(self._lib.qv_stream_start_input_stream(handle, flags, input_proc, output_proc),
              f"starting a capture into {self.path}")

    def stop(self):
        """Asks the capture to end and waits until it has (at least 500 ms)."""
        check(self._lib.qv_stream_stop_input_stream(self.handle), "stopping the capture")

    def wait(self, timeout=None):
        """Waits until the capture has ended: True, or False when `timeout`
        seconds passed first. An exception that a callback or the source raised
        during the capture is raised here."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.state != STREAM_IDLE:
            if deadline is not None and time.monotonic() >= deadline:
                return False
            time.sleep(_POLL_SECONDS)
        error, self._shared.error = self._shared.error, None
        if error is not None:
            raise error
        if self._input is not None and self._input.leftover:
            warnings.warn(f"the input ended with {self._input.leftover} bytes that make no whole "
                          f"unit of {self._input.unit} bytes; they were not captured",
                          stacklevel=2)
            self._input.leftover = 0
        return True

    def _status(self, kind):
        return check(self._lib.qv_stream_status_input_stream(self.handle, kind,
                                                               c.InputStreamProc()),
                     "asking the capture's status")

    @property
    def state(self):
        """STREAM_IDLE, STREAM_STARTING, STREAM_RUNNING or STREAM_STOPPING."""
        return self._status(c.TRACE_STATUS_STATE)

    @property
    def record_count(self):
        """The length of the capture's output in records, as the library
        counts it: with a capture file the whole file, its 32-byte header
        included; with an output callback the records delivered."""
        return self._status(c.TRACE_STATUS_RECORDS)

    @property
    def input_count(self):
        """Input taken by this capture: bytes, or trace words for format serial."""
        return self._status(c.TRACE_STATUS_INPUT)

    @property
    def pacing(self):
        """PACING_EVERY_READ (the library's default: 20 ms after every read) or
        PACING_WHEN_IDLE (only after a read that delivered nothing, the
        package's default)."""
        return self._pacing

    @pacing.setter
    def pacing(self, mode):
        mode = integer(mode, "pacing", INT32)
        setter = getattr(self._lib, "qv_stream_set_read_pacing", None)
        if setter is None:
            raise NotImplementedError("this Quorvental library has no read pacing "
                                      "(qv_stream_set_read_pacing)")
        check(setter(self.handle, mode), f"setting the read pacing to {mode}")
        self._pacing = mode

    # --- the capture file ---

    def range(self):
        """(first, last) of the records on file, inclusive; (0, -1) for none."""
        first, last = ctypes.c_int32(), ctypes.c_int32()
        check(self._lib.qv_stream_get_current_range(self.handle, first, last),
              "reading the capture's range")
        return first.value, last.value

    def records(self, start, count):
        """Records start to start + count - 1 of the capture file: RECORD_DTYPE
        for 13-byte records, else uint8 of shape (count, record_size). A file
        whose records are of another size than the stream's is a FileError."""
        start = integer(start, "start", INT32)
        count = integer(count, "count", INT32)
        handle = self.handle
        raw, records = empty_records(max(count, 0), self._record_size)
        buffer = raw.ctypes.data if raw.size else None
        check(self._lib.qv_stream_get_records(handle, start, count, buffer),
              f"reading {count} records from {start} of {self.path}")
        return records

    @property
    def sync_value(self):
        value = ctypes.c_uint32()
        check(self._lib.qv_stream_get_sync_value(self.handle, value), "reading the sync value")
        return value.value

    @sync_value.setter
    def sync_value(self, value):
        number = ctypes.c_uint32(integer(value, "sync value", UINT32))
        check(self._lib.qv_stream_set_sync_value(self.handle, number), "setting the sync value")

    @property
    def inform_value(self):
        value = ctypes.c_uint32()
        check(self._lib.qv_stream_inform(self.handle, c.TRACE_INFORM_GET, 0, value, None, None),
              "reading the inform value")
        return value.value

    @inform_value.setter
    def inform_value(self, value):
        number = integer(value, "inform value", UINT32)
        check(self._lib.qv_stream_inform(self.handle, c.TRACE_INFORM_SET, number, None, None,
                                         None), "setting the inform value")

    def delete_file(self):
        """Deletes the capture file; the next capture creates it again."""
        check(self._lib.qv_stream_inform(self.handle, c.TRACE_INFORM_DELETE_FILE, 0, None, None,
                                         None), f"deleting {self.path}")


def capture(source, path, *, format, record_size=TRACE_RECORD_SIZE, new=True, address_map=None):
    """Captures all of `source` in `format` into the capture file `path` and
    returns it opened (see open_capture)."""
    code = format_code(format)
    with Stream(path, record_size, address_map) as stream:
        stream.start(source, new=new, format=code)
        stream.wait()
    return open_capture(path)
