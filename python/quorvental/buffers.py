"""The two record rings: TraceBuffer (32-bit counts, with a limit callback)
and LargeTraceBuffer (64-bit sizes, slots and totals)."""
import ctypes
import os
import shutil
import tempfile
import weakref

from . import _library as c
from ._integers import INT32, INT64, UINT32, integer
from .errors import NoObjectError, check
from .records import as_bytes, empty_records


def _pointer(array):
    """The address of `array`'s bytes; for none (or no array) a spare byte's,
    since a store or read of nothing still needs a pointer."""
    if array is not None and array.size:
        return array.ctypes.data
    return ctypes.byref(ctypes.c_uint8())


class _Ring(c.Handled):
    """What both rings share; a subclass names its functions and integer types."""
    _kind = "ring"
    _prefix = None          # "qv_buffer" or "qv_large_buffer"
    _default_name = None    # the library's name for a ring without a path
    _size_bounds = _start_bounds = _count_bounds = _put_bounds = None
    _index = None           # ctypes type of the range's outputs

    def __init__(self, size, record_size, path=None, keep_file=False):
        """Constructs the ring and sets up its work file.

        Args:
            size: the ring's bytes (whole records of it are used).
            record_size: bytes per record.
            path: the work file (str or path-like); None for a file in a private
                temporary folder, removed with the ring (unless keep_file).
            keep_file: keep the work file after the ring.
        Raises:
            NoObjectError: the work file cannot be set up, or memory ran out.
            OverflowError: size or record_size outside the ring's integer types.
            LibraryNotFoundError: the library cannot be loaded.
        """
        self._lib = c.load()
        self._handle = -1
        self._folder = None  # removes the private folder of a ring without a path
        if path is None:
            # Not the library's default name in the current directory, which
            # every process numbers alike: two would share (and truncate) one file.
            folder = tempfile.mkdtemp(prefix="quorvental_ring_")
            path = os.path.join(folder, self._default_name % 1)
            if not keep_file:
                self._folder = weakref.finalize(self, shutil.rmtree, folder, True)
        self._f = {name: getattr(self._lib, f"{self._prefix}_{name}") for name in (
            "destroy", "put_records", "get_current_range", "get_total_range", "get_records",
            "reset_buffer", "get_wrap_count")}
        self.record_size = integer(record_size, "record_size", UINT32)
        size = integer(size, "size", self._size_bounds)
        name = c.file_name(path)
        flags = c.TRACE_BUFFER_KEEP_FILE if keep_file else 0
        handle = getattr(self._lib, f"{self._prefix}_create")(flags, size, self.record_size, name)
        if handle < 0:
            self._remove_folder()
            raise NoObjectError(f"the library constructed no ring of {size} bytes in "
                                f"{os.fspath(path)} (the work file cannot be set up, or memory "
                                "ran out)", -1)
        self._handle = handle
        self.path = os.fspath(path)
        self.size = size

    def _remove_folder(self):
        if self._folder is not None:
            self._folder()

    def close(self):
        """Destroys the ring; its work file goes with it unless keep_file was
        set, and so does the private folder of a ring made without a path.
        Closing a closed ring does nothing."""
        if self._handle >= 0:
            handle, self._handle = self._handle, -1
            self._f["destroy"](handle)
        self._remove_folder()

    def put(self, records):
        """Stores records in the ring, overwriting the oldest once it is full.

        Args:
            records: a numpy array or bytes-like object of whole records.
        Raises:
            ValueError: the bytes are not whole records.
            TypeError: records is a str.
            OverflowError: too many records for one store.
            QuorventalError: the library refused (ParamError, FileError, ...).
            NoObjectError: the ring is closed.
        """
        flat, count = as_bytes(records, self.record_size) if self.record_size else (None, 0)
        count = integer(count, "record count", self._put_bounds)
        check(self._f["put_records"](self.handle, _pointer(flat), count),
              f"storing {count} records")

    def range(self):
        """The valid records.

        Returns:
            (first, count): the slot of the oldest valid record and their number.
        Raises:
            NoObjectError: the ring is closed.
        """
        first, count = self._index(), self._index()
        check(self._f["get_current_range"](self.handle, first, count), "reading the ring's range")
        return first.value, count.value

    def total_range(self):
        """The valid records and all stored.

        Returns:
            (first, count, total): range() and the number of records stored in
            all since construction or reset.
        Raises:
            NoObjectError: the ring is closed.
        """
        first, count, total = self._index(), self._index(), self._total()
        check(self._f["get_total_range"](self.handle, first, count, total),
              "reading the ring's totals")
        return first.value, count.value, total.value

    def get(self, start, count):
        """Reads records by slot, running on across the end of a full ring.

        Args:
            start: the first slot.
            count: how many records.
        Returns:
            The records: RECORD_DTYPE for 13-byte records, else uint8 of shape
            (count, record_size).
        Raises:
            RangeError: the slots are not all valid, or count is negative.
            OverflowError: start or count outside the ring's integer types.
            NoObjectError: the ring is closed.
        """
        start = integer(start, "start", self._start_bounds)
        count = integer(count, "count", self._count_bounds)
        raw, records = empty_records(max(count, 0), self.record_size)
        check(self._f["get_records"](self.handle, start, count, _pointer(raw)),
              f"reading {count} records from slot {start}")
        return records

    def get_all(self):
        """Reads every valid record.

        Returns:
            The records, oldest first (see get()).
        Raises:
            NoObjectError: the ring is closed.
        """
        first, count = self.range()
        if count == 0:
            return empty_records(0, self.record_size)[1]
        return self.get(first, count)

    def reset(self):
        """Empties the ring and clears its totals.

        Raises:
            NoObjectError: the ring is closed.
        """
        check(self._f["reset_buffer"](self.handle), "resetting the ring")

    @property
    def wrap_count(self):
        """How many times the writing has run past the ring's end.

        Raises:
            NoObjectError: the ring is closed.
        """
        return check(self._f["get_wrap_count"](self.handle), "reading the wrap count")


class TraceBuffer(_Ring):
    """A ring of fixed-size records in a work file of fixed length, with a
    limit callback (on_limit). A context manager."""
    _prefix = "qv_buffer"
    _default_name = "qvtb_%d.qvd"
    _size_bounds, _start_bounds, _count_bounds, _put_bounds = UINT32, INT32, INT32, INT32
    _index, _total = ctypes.c_int32, ctypes.c_uint32

    def __init__(self, size, record_size, path=None, keep_file=False):
        self._limit_proc = None
        self._limit_errors = []  # what the limit callback raised, for put(); not self, no cycle
        super().__init__(size, record_size, path, keep_file)

    __init__.__doc__ = _Ring.__init__.__doc__

    def put(self, records):
        """Stores records as _Ring.put does, then raises what the limit
        callback raised during the store, if anything.

        Args:
            records: a numpy array or bytes-like object of whole records.
        Raises:
            Exception: what the limit callback raised.
            ValueError, TypeError, OverflowError, QuorventalError: see _Ring.put.
        """
        super().put(records)
        # The limit callback ran inside the store; its exception surfaces here.
        if self._limit_errors:
            error = self._limit_errors[0]
            self._limit_errors.clear()
            raise error

    def on_limit(self, threshold, callback=None):
        """Calls back each time `threshold` more records have been stored (at
        most once per put). The callback runs inside put(), which raises what
        it raised.

        Args:
            threshold: records between calls; None turns the callback off.
            callback: callback(first, count, total), the ring's range and total.
        Raises:
            TypeError: callback is not callable.
            OverflowError: threshold does not fit 32 bits.
            NoObjectError: the ring is closed.
        """
        if threshold is None:
            check(self._lib.qv_buffer_limit_trigger(self.handle, c.TRACE_LIMIT_OFF,
                                                  c.LimitTriggerProc()),
                  "turning the limit callback off")
            self._limit_proc = None  # the library no longer calls it
            return
        threshold = integer(threshold, "threshold", INT32)
        if not callable(callback):
            raise TypeError("on_limit needs a callable callback(first, count, total)")
        errors = self._limit_errors

        def on_trigger(reason, first, count, total):
            if reason == c.TRACE_LIMIT_QUERY:
                return threshold
            try:
                callback(first, count, total & 0xFFFFFFFF)
            except BaseException as error:  # nothing may cross into the library
                errors.append(error)
            return 0

        proc = c.LimitTriggerProc(on_trigger)
        check(self._lib.qv_buffer_limit_trigger(self.handle, c.TRACE_LIMIT_ON, proc),
              "installing the limit callback")
        self._limit_proc = proc  # kept alive while the library may call it


class LargeTraceBuffer(_Ring):
    """The ring with 64-bit sizes, slots and totals, and no limit callback.
    Constructed as TraceBuffer is, with a 64-bit size. A context manager."""
    _prefix = "qv_large_buffer"
    _default_name = "qvrl_%d.qvd"
    _size_bounds, _start_bounds, _count_bounds, _put_bounds = INT64, INT64, UINT32, UINT32
    _index, _total = ctypes.c_int64, ctypes.c_int64
