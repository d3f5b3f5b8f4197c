"""Warnings for the names the package keeps for older callers."""
import warnings


def warn(old: str, new: str, stacklevel: int = 3) -> None:
    """Warns that `old` is deprecated for `new`, naming the caller of the
    function that calls this one (stacklevel counts as warnings.warn's does)."""
    warnings.warn(f"{old} is deprecated; use {new}", DeprecationWarning, stacklevel=stacklevel)
