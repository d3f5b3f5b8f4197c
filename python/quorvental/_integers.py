"""Integer arguments checked against the C types they are passed as."""
import operator
from typing import SupportsIndex, Tuple

INT32 = (-(1 << 31), (1 << 31) - 1)
UINT32 = (0, (1 << 32) - 1)
INT64 = (-(1 << 63), (1 << 63) - 1)


def integer(value: SupportsIndex, name: str, bounds: Tuple[int, int]) -> int:
    """`value` as an int within `bounds`; ctypes would cut it silently."""
    number = operator.index(value)
    if not bounds[0] <= number <= bounds[1]:
        raise OverflowError(f"{name} {number} is outside {bounds[0]}..{bounds[1]}")
    return number
