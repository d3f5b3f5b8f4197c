"""The capture file's write lock, the library's (qv_file_lock), which the
quorvental command takes too: an exclusive advisory lock held for as long as
a capture writes the file, on Linux and Windows alike. A follower asks for
it for an instant (qv_file_probe_lock) to tell whether a capture holds it.
A stream's capture takes it as the library's claim (qv_file_claim): the lock,
then the append judgement under it, and the stream releases it after its
final header."""
import ctypes
from typing import Optional, Tuple, Union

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


def claim(path: str) -> Union[int, str, None]:
    """Claims `path` for a capture: its write lock, creating an empty file
    where there is none (never truncating). Returns the claim, or None when
    the file cannot be opened or locked (the capture then reports its own
    error); BUSY when another writer holds it."""
    lib = c.load()
    held = ctypes.c_void_p()
    answer = lib.qv_file_claim(c.file_name(path), c.QV_LOCK_CREATE, ctypes.byref(held), None, 0)
    if answer == c.QV_CLAIM_BUSY:
        return BUSY
    return held.value if answer == 0 else None


def check_append(held: int, code: int, record_size: int) -> Tuple[int, int, str]:
    """The library's judgement, under the claim, of an append of format
    `code` and `record_size`: (its QV_APPEND_ answer, the QV_REMEDY_ code,
    why not as a clause that follows the file's name)."""
    remedy = ctypes.c_int32()
    reason = ctypes.create_string_buffer(_REASON_BYTES)
    answer = c.load().qv_claim_check_append(held, code, record_size, ctypes.byref(remedy), reason,
                                            _REASON_BYTES)
    return answer, remedy.value, reason.value.decode("utf-8", errors="replace")


def release_claim(held: Union[int, str, None]) -> None:
    """Releases a claim that claim() gave and no stream holds (None and BUSY
    do nothing)."""
    if isinstance(held, int):
        c.load().qv_claim_release(held)
