"""The two record rings: TraceBuffer (32-bit counts, with a limit callback)
and LargeTraceBuffer (64-bit sizes, slots and totals).

A ring is a sequence of its valid records, oldest first: len(ring), ring[i]
(ring[-1] the newest), ring[a:b], iteration and numpy.asarray(ring) all count
from the oldest record, wherever in the work file it lies. Slot numbers, the
records' places in the work file, are what slot_range() and read_slots() take
and give, half-open as Python's ranges are."""
import ctypes
import os
import shutil
import tempfile
import weakref
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _deprecated
from . import _library as c
from ._integers import INT32, INT64, UINT32, integer
from .errors import TRACE_E_RANGE, NoObjectError, RangeError, check, counted
from .records import Records, as_array, as_bytes, empty_records, read_range

PathLike = Union[str, os.PathLike[str]]


def _pointer(array: Optional[npt.NDArray[Any]]) -> Any:
    """The address of `array`'s bytes; for none (or no array) a spare byte's,
    since a store or read of nothing still needs a pointer."""
    if array is not None and array.size:
        return array.ctypes.data
    return ctypes.byref(ctypes.c_uint8())


class _Ring(c.Handled):
    """What both rings share; a subclass names its functions and integer types."""
    _kind = "ring"
    _prefix = ""            # "qv_buffer" or "qv_large_buffer"
    _default_name = ""      # the library's name for a ring without a path
    _size_bounds: Tuple[int, int]
    _start_bounds: Tuple[int, int]
    _count_bounds: Tuple[int, int]
    _put_bounds: Tuple[int, int]
    _index: Any             # ctypes type of the range's outputs
    _total: Any             # ctypes type of the total's output

    def __init__(self, size: int, record_size: int, path: Optional[PathLike] = None,
                 keep_file: bool = False) -> None:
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
        self._folder: Optional[weakref.finalize] = None  # removes a ring's private folder
        if path is None:
            # Not the library's default name in the current directory, which
            # every process numbers alike: two would share (and truncate) one file.
            folder = tempfile.mkdtemp(prefix="quorvental_ring_")
            path = os.path.join(folder, self._default_name % 1)
            if not keep_file:
                self._folder = weakref.finalize(self, shutil.rmtree, folder, True)
        self._f: Dict[str, Any] = {name: getattr(self._lib, f"{self._prefix}_{name}") for name in (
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
                                "ran out)")
        self._handle = handle
        self.path = os.fspath(path)
        self.size = size
        self.capacity = size // self.record_size if self.record_size else 0

    def _remove_folder(self) -> None:
        if self._folder is not None:
            self._folder()

    def close(self) -> None:
        """Destroys the ring; its work file goes with it unless keep_file was
        set, and so does the private folder of a ring made without a path.
        Closing a closed ring does nothing."""
        if self._handle >= 0:
            handle, self._handle = self._handle, -1
            self._f["destroy"](handle)
        self._remove_folder()

    def put(self, records: Any) -> None:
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

    def _current(self) -> Tuple[int, int]:
        """(first, count): the slot of the oldest valid record and their number."""
        first, count = self._index(), self._index()
        check(self._f["get_current_range"](self.handle, first, count), "reading the ring's range")
        return first.value, count.value

    def slot_range(self) -> range:
        """The slots of the valid records, oldest first, half-open: range(first,
        first + count). On a full ring that wraps, the stop lies past the last
        slot, and the records run on from slot 0 (read_slots reads them so).

        Raises:
            NoObjectError: the ring is closed.
        """
        first, count = self._current()
        return range(first, first + count)

    @property
    def total(self) -> int:
        """The records stored in all since construction or reset.

        Raises:
            NoObjectError: the ring is closed.
        """
        total = self._total()
        check(self._f["get_total_range"](self.handle, None, None, total),
              "reading the ring's total")
        return int(total.value)

    def range(self) -> Tuple[int, int]:
        """Deprecated: (first, count), the slot of the oldest valid record and
        their number. slot_range() gives them half-open, as range(first,
        first + count), and len(ring) the count.

        Raises:
            NoObjectError: the ring is closed.
        Warns:
            DeprecationWarning: always.
        """
        _deprecated.warn("range() of a ring", "slot_range() or len(ring)")
        return self._current()

    def total_range(self) -> Tuple[int, int, int]:
        """Deprecated: (first, count, total), as range() is with the records
        stored in all since construction or reset; slot_range() and `total`
        give them now.

        Raises:
            NoObjectError: the ring is closed.
        Warns:
            DeprecationWarning: always.
        """
        _deprecated.warn("total_range() of a ring", "slot_range() and total")
        first, count, total = self._index(), self._index(), self._total()
        check(self._f["get_total_range"](self.handle, first, count, total),
              "reading the ring's totals")
        return first.value, count.value, total.value

    def read_slots(self, start: int, stop: int) -> Records:
        """Reads the records of slots start up to, not including, stop; on a
        full ring the read runs on from slot 0 past the last slot, so that the
        start and stop of slot_range() read every valid record, oldest first.

        Args:
            start: the first slot.
            stop: the slot after the last; start itself gives no records.
        Returns:
            The records: RECORD_DTYPE for 13-byte records, else uint8 of shape
            (stop - start, record_size).
        Raises:
            RangeError: the slots are not all valid.
            ValueError: stop is before start.
            OverflowError: start or the count outside the ring's integer types.
            NoObjectError: the ring is closed.
        """
        # A closed ring raises NoObjectError also for an empty range.
        return read_range(start, stop, self.record_size, lambda: self.handle, self._read)

    def get(self, start: int, count: int) -> Records:
        """Deprecated: reads `count` records from slot `start`, as
        read_slots(start, start + count) does.

        Raises:
            RangeError: the slots are not all valid, or count is negative.
            OverflowError: start or count outside the ring's integer types.
            NoObjectError: the ring is closed.
        Warns:
            DeprecationWarning: always.
        """
        _deprecated.warn("get(start, count) of a ring",
                         "read_slots(start, stop) or ring[a:b]")
        return self._read(start, count)

    def _read(self, start: int, count: int) -> Records:
        """`count` records from slot `start`, as the library reads them."""
        start = integer(start, "start", self._start_bounds)
        count = integer(count, "count", self._count_bounds)
        raw, records = empty_records(max(count, 0), self.record_size)
        result = self._f["get_records"](self.handle, start, count, _pointer(raw))
        asked = f"reading {counted(count, 'record')} from slot {start}"
        if result == TRACE_E_RANGE:
            first, held = self._current()
            holds = (f"{counted(held, 'record')}, from slot {first}" if held else "no record")
            raise RangeError(f"{asked}: not all are valid; the ring holds {holds} of its "
                             f"{self.capacity} slots")
        check(result, asked)
        return records

    def get_all(self) -> Records:
        """Reads every valid record, as ring[:] and numpy.asarray(ring) do.

        Returns:
            The records, oldest first (see read_slots()).
        Raises:
            NoObjectError: the ring is closed.
        """
        first, count = self._current()
        if count == 0:
            return empty_records(0, self.record_size)[1]
        return self._read(first, count)

    def __len__(self) -> int:
        return self._current()[1]

    def __getitem__(self, key: Union[int, slice]) -> Any:
        """ring[i]: the record i places after the oldest (negative: before the
        end); ring[a:b:step]: those records as an array. RangeError (an
        IndexError) for an index that is not a valid record's."""
        first, count = self._current()
        if isinstance(key, slice):
            positions = range(count)[key]
            if not positions:
                return empty_records(0, self.record_size)[1]
            low, high = min(positions), max(positions) + 1
            records = self._read((first + low) % self.capacity, high - low)
            step = positions.step
            return records if step == 1 else records[positions.start - low::step]
        index = integer(key, "index", INT64)
        if not -count <= index < count:
            raise RangeError(f"ring index {index} is not a valid record's (it holds {count})")
        return self._read((first + index % count) % self.capacity, 1)[0]

    def __iter__(self) -> Iterator[Any]:
        """The valid records, oldest first, as they are when iteration starts."""
        return iter(self.get_all())

    def __array__(self, dtype: Optional[npt.DTypeLike] = None,
                  copy: Optional[bool] = None) -> Records:
        return as_array(self.get_all(), dtype, copy)

    def reset(self) -> None:
        """Empties the ring and clears its totals.

        Raises:
            NoObjectError: the ring is closed.
        """
        check(self._f["reset_buffer"](self.handle), "resetting the ring")

    @property
    def wrap_count(self) -> int:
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

    def __init__(self, size: int, record_size: int, path: Optional[PathLike] = None,
                 keep_file: bool = False) -> None:
        self._limit_proc: Any = None
        # What the limit callback raised, for put(); not self, no cycle.
        self._limit_errors: List[BaseException] = []
        super().__init__(size, record_size, path, keep_file)

    __init__.__doc__ = _Ring.__init__.__doc__

    def put(self, records: Any) -> None:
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

    def on_limit(self, threshold: Optional[int],
                 callback: Optional[Callable[[int, int, int], Any]] = None) -> None:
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
                                                  c.LimitTriggerProc(0)),
                  "turning the limit callback off")
            self._limit_proc = None  # the library no longer calls it
            return
        every = integer(threshold, "threshold", INT32)
        if callback is None or not callable(callback):
            raise TypeError("on_limit needs a callable callback(first, count, total)")
        call, errors = callback, self._limit_errors

        def on_trigger(reason: int, first: int, count: int, total: int) -> int:
            if reason == c.TRACE_LIMIT_QUERY:
                return every
            try:
                call(first, count, total & 0xFFFFFFFF)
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
