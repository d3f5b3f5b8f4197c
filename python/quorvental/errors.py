"""The package's exceptions: one class per result code of the library, each
also a subclass of the built-in exception that Python code expects for its
kind of fault (FileError an OSError, MissingFileError a FileNotFoundError,
RangeError an IndexError)."""
import errno
import os
from typing import Dict, Optional, Type

# Result codes of <quorvental/types.h>.
TRACE_E_NOOBJECT = -1
TRACE_E_RANGE = -4
TRACE_E_FILE = -5
TRACE_E_PARAM = -6


class LibraryNotFoundError(ImportError):
    """The Quorvental library cannot be found or loaded."""


class QuorventalError(Exception):
    """A call of the library failed; `code` is its result code. Each subclass
    carries its code also when the package found the fault itself (a damaged
    capture file is a FileError with code TRACE_E_FILE)."""

    code: Optional[int]
    # The code of the class's own faults; None for QuorventalError itself.
    CODE: Optional[int] = None
    # What a failed call of the class's code means, for its message.
    MEANING = "the library refused it"

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        """Makes the exception.

        Args:
            message: what failed, and why where it is known.
            code: the library's result code (negative); by default the
                class's own, None for a failure without one.
        """
        super().__init__(message)
        self.code = self.CODE if code is None else code

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class NoObjectError(QuorventalError):
    """The object is not registered: closed, or never constructed
    (TRACE_E_NOOBJECT)."""
    CODE = TRACE_E_NOOBJECT
    MEANING = "the object is closed, or was never made"


class RangeError(QuorventalError, IndexError):
    """The records asked for are not all on hand (TRACE_E_RANGE); an
    IndexError, so that `except IndexError` catches it."""
    CODE = TRACE_E_RANGE
    MEANING = "the records asked for are not all on hand"


class FileError(QuorventalError, OSError):
    """A file cannot be opened, created, read or written, or is not a capture
    file (TRACE_E_FILE); an OSError, so that `except OSError` catches it. Its
    `errno` is None unless it is a MissingFileError: the library reports no
    system error number. str() is the message alone."""
    CODE = TRACE_E_FILE
    MEANING = "the file cannot be opened, created, read or written"


class MissingFileError(FileError, FileNotFoundError):
    """A FileError for a file or folder that does not exist: also a
    FileNotFoundError, with `errno` ENOENT and `filename` the path named."""

    def __init__(self, message: str, filename: str) -> None:
        """Makes the exception.

        Args:
            message: what is missing, and what to do.
            filename: the path that was named.
        """
        super().__init__(message)
        self.errno = errno.ENOENT
        self.strerror = os.strerror(errno.ENOENT)
        self.filename = filename


class ParamError(QuorventalError):
    """A null pointer or an undefined request (TRACE_E_PARAM)."""
    CODE = TRACE_E_PARAM
    MEANING = "the library takes no such request"


_CLASSES: Dict[int, Type[QuorventalError]] = {
    cls.CODE: cls for cls in (NoObjectError, RangeError, FileError, ParamError)
    if cls.CODE is not None
}


def counted(number: int, noun: str) -> str:
    """"1 record", "2 records": the number and the noun, plural unless 1."""
    return f"{number} {noun}{'' if number == 1 else 's'}"


def error_for(code: int, what: str) -> QuorventalError:
    """The exception for a failed call.

    Args:
        code: the call's negative result code.
        what: what the call was doing, for the message.
    Returns:
        An instance of the code's class (QuorventalError for a code without
        one of its own), not raised; its message says what the code means.
    """
    cls = _CLASSES.get(code, QuorventalError)
    return cls(f"{what}: {cls.MEANING}", code)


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
