"""The capture file's write lock, the library's (qv_file_lock), which the
quorvental command takes too: an exclusive advisory lock held for as long as
a capture writes the file, on Linux and Windows alike. A follower asks for
it for an instant (qv_file_probe_lock) to tell whether a capture holds it."""
import ctypes
from typing import Optional, Union

from . import _library as c

BUSY = "busy"  # what take() answers when another open of the file holds the lock
_REASON_BYTES = 256


def take(path: str) -> Union[int, str, None]:
    """Takes the write lock of `path`, creating an empty file where there is
    none (never truncating). Returns the lock, None when the file cannot be
    opened or locked (the capture then reports its own error), or BUSY when
    another open of the file holds it."""
    lib = c.load()
    lock = ctypes.c_void_p()
    answer = lib.qv_file_lock(c.file_name(path), c.QV_LOCK_CREATE, ctypes.byref(lock), None, 0)
    if answer == c.QV_LOCK_BUSY:
        return BUSY
    return lock.value if answer == 0 else None


def release(lock: Union[int, str, None]) -> None:
    """Releases a lock that take() gave (None and BUSY do nothing)."""
    if isinstance(lock, int):
        c.load().qv_file_unlock(lock)


def held(path: str) -> Optional[bool]:
    """Whether some open of `path` holds its write lock: True or False, or
    None when that cannot be told (the file cannot be opened)."""
    answer = c.load().qv_file_probe_lock(c.file_name(path))
    return None if answer < 0 else answer == 1
