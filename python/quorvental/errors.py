"""The package's exceptions: one class per result code of the library, each
also a subclass of the built-in exception that Python code expects for its
kind of fault (FileError an OSError, RangeError an IndexError)."""
from typing import Optional

TRACE_E_NOOBJECT = -1
TRACE_E_RANGE = -4
TRACE_E_FILE = -5
TRACE_E_PARAM = -6


class LibraryNotFoundError(ImportError):
    """The Quorvental library cannot be found or loaded."""


class QuorventalError(Exception):
    """A call of the library failed; `code` is its result code. Each subclass
    carries its code also when the package found the fault itself (a damaged
    capture file is a FileError with code -5)."""

    code: Optional[int]

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        """Makes the exception.

        Args:
            message: what failed, and why where it is known.
            code: the library's result code (negative), or None when the
                failure has none.
        """
        super().__init__(message)
        self.code = code


class NoObjectError(QuorventalError):
    """The object is not registered: closed, or never constructed (code -1)."""


class RangeError(QuorventalError, IndexError):
    """The records asked for are not all on hand (code -4); an IndexError, so
    that `except IndexError` catches it."""


class FileError(QuorventalError, OSError):
    """A file cannot be opened, created, read or written, or is not a capture
    file (code -5); an OSError, so that `except OSError` catches it. Its
    `errno` is None: the library reports no system error number, and str()
    is the message alone."""


class ParamError(QuorventalError):
    """A null pointer or an undefined request (code -6)."""


_CLASSES = {
    TRACE_E_NOOBJECT: NoObjectError,
    TRACE_E_RANGE: RangeError,
    TRACE_E_FILE: FileError,
    TRACE_E_PARAM: ParamError,
}


def error_for(code: int, what: str) -> QuorventalError:
    """The exception for a failed call.

    Args:
        code: the call's negative result code.
        what: what the call was doing, for the message.
    Returns:
        An instance of the code's class (QuorventalError for a code without
        one of its own), not raised.
    """
    return _CLASSES.get(code, QuorventalError)(f"{what} failed (result {code})", code)


def check(code: int, what: str) -> int:
    """Checks a call's result.

    Args:
        code: the call's result code.
        what: what the call was doing, for the message.
    Returns:
        code, when it is 0 or more.
    Raises:
        QuorventalError: code is negative; the subclass of the code.
    """
    if code < 0:
        raise error_for(code, what)
    return code
