"""The capture file's write lock, as the quorvental command takes it: an
exclusive advisory flock held for as long as a capture writes the file. A
follower asks for a shared lock for an instant to tell whether one is held.

Where the system has no flock (Windows), nothing is locked and the probe
answers None: a follower then judges by the header and the file's growth."""
import os
import time
from typing import Optional, Union

try:
    import fcntl
except ImportError:  # Windows
    fcntl = None  # type: ignore[assignment]

SUPPORTED = fcntl is not None
BUSY = "busy"  # what take() answers when another open of the file holds the lock
_TRIES = 20
_RETRY_SECONDS = 0.001


def _open(path: str, create: bool) -> int:
    # O_NONBLOCK: a FIFO named as the file must not block the open.
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
    return os.open(path, flags | (os.O_CREAT if create else 0), 0o666)


def take(path: str) -> Union[int, str, None]:
    """Takes the write lock of `path`, creating an empty file where there is
    none (never truncating). Returns the descriptor that holds it, None when
    locks are not supported or the file cannot be opened (the capture then
    reports its own error), or BUSY when another open of the file holds it."""
    if not SUPPORTED:
        return None
    try:
        fd = _open(path, create=True)
    except OSError:
        return None
    # A follower's probe holds a shared lock for an instant: a lock still
    # busy after a few tries over some milliseconds is a capture's.
    for attempt in range(_TRIES):
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            if attempt + 1 < _TRIES:
                time.sleep(_RETRY_SECONDS)
        except OSError:
            os.close(fd)
            return None
    os.close(fd)
    return BUSY


def release(fd: Union[int, str, None]) -> None:
    """Releases a lock that take() gave (None and BUSY do nothing)."""
    if isinstance(fd, int):
        os.close(fd)  # closing the descriptor releases its flock


def held(path: str) -> Optional[bool]:
    """Whether some open of `path` holds its write lock: True or False, or
    None when that cannot be told (no flock here, or the file cannot be opened)."""
    if not SUPPORTED:
        return None
    try:
        fd = _open(path, create=False)
    except OSError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    except OSError:
        return None
    finally:
        os.close(fd)
