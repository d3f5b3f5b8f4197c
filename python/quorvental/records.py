"""The 13-byte decoded record as numpy sees it, and record arrays from bytes."""
from typing import Any, Callable, Optional, Tuple

import numpy as np
import numpy.typing as npt

# A record array: RECORD_DTYPE, or uint8 rows of another record size.
Records = npt.NDArray[Any]

TRACE_RECORD_SIZE = 13

# Packed, little-endian, with `extra` and `reserved` at odd offsets.
RECORD_DTYPE = np.dtype({
    "names": ["value", "kind", "extra", "reserved"],
    "formats": ["<u4", "u1", "<u4", "<u4"],
    "offsets": [0, 4, 5, 9],
    "itemsize": TRACE_RECORD_SIZE,
})


def empty_records(count: int, record_size: int) -> Tuple[npt.NDArray[np.uint8], Records]:
    """Room for records, zeroed.

    Args:
        count: how many records.
        record_size: bytes per record.
    Returns:
        (raw, records): the flat uint8 bytes to fill, and the same bytes as
        records (RECORD_DTYPE for 13-byte records, else uint8 of shape
        (count, record_size)).
    Raises:
        ValueError: count or record_size is negative.
    """
    raw = np.zeros(count * record_size, dtype=np.uint8)
    if record_size == TRACE_RECORD_SIZE:
        return raw, raw.view(RECORD_DTYPE)
    return raw, raw.reshape(count, record_size)


def read_range(start: int, stop: int, record_size: int, check_open: Callable[[], Any],
               read: Callable[[int, int], Records]) -> Records:
    """The records from start up to stop (not included), as streams and rings
    read them: `read(start, count)` for a range of one or more, no records for
    an empty one, once `check_open()` has said the object is open.

    Raises:
        ValueError: stop is before start.
        What check_open and read raise.
    """
    if stop < start:
        raise ValueError(f"stop {stop} is before start {start}")
    if stop == start:
        check_open()
        return empty_records(0, record_size)[1]
    return read(start, stop - start)


def as_bytes(records: Any, record_size: int) -> Tuple[npt.NDArray[np.uint8], int]:
    """Records as the library takes them.

    Args:
        records: a numpy array or a bytes-like object of whole records.
        record_size: bytes per record (1 or more).
    Returns:
        (flat, count): the bytes as a C-contiguous uint8 array (a view where
        they already are one) and the number of records.
    Raises:
        TypeError: records is a str, or neither an array nor bytes-like.
        ValueError: the bytes are not whole records.
    """
    if isinstance(records, np.ndarray):
        flat = np.ascontiguousarray(records).reshape(-1).view(np.uint8)
    else:
        if isinstance(records, str):
            raise TypeError("records must be a numpy array or bytes-like, not str")
        flat = np.frombuffer(memoryview(records).cast("B"), dtype=np.uint8)
    if flat.size % record_size:
        raise ValueError(f"{flat.size} bytes are not whole records of {record_size} bytes")
    return flat, flat.size // record_size


def as_array(records: Records, dtype: Optional[npt.DTypeLike] = None,
             copy: Optional[bool] = None) -> Records:
    """What an object's __array__ hands numpy: `records`, converted to `dtype`
    where one is given, and copied when `copy` asks for it (numpy 2 passes it).

    Raises:
        ValueError: copy is False and a conversion to `dtype` needs a copy.
    """
    if copy:
        return np.array(records, dtype=dtype, copy=True)
    if copy is False and dtype is not None and np.dtype(dtype) != records.dtype:
        raise ValueError(f"records of {records.dtype} cannot be given as {dtype} without a copy")
    return np.asarray(records, dtype=dtype)
