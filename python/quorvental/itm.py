"""ITM/DWT packets of an Arm core's trace (SWO, TPIU) as a numpy structured
array, decoded by the quorvental command (its dump --trace itm --binary),
the decoder the command's own analyses use.

    import quorvental
    packets = quorvental.read_itm("swo.bin", tpiu=1)
    samples = packets[packets["kind"] == quorvental.ITM_KINDS.index("pc-sample")]

Data:
    ITM_PACKET_DTYPE: a packet's fields: position (in the ITM stream), time
        (the local timestamps' clock, -1 untimed), value, id (the port of a
        software write, an exception's number, a data trace comparator),
        kind (an index into ITM_KINDS), size (payload bytes), flavour (an
        exception's event, 1 enter 2 exit 3 return; a data packet's
        DATA_WHAT index; a timestamp's TC; 1 for a PC sample of a sleeping
        core) and flags (1 wrap, 2 clock change, of a global timestamp).
    ITM_KINDS: the kinds' names, in the order of their codes.
    DATA_WHAT: what a data trace packet carries, in the order of its codes.
"""

import os
import shutil
import subprocess
from typing import Optional

import numpy as np

ITM_PACKET_DTYPE = np.dtype([("position", "<u8"), ("time", "<i8"), ("value", "<u8"),
                             ("id", "<u4"), ("kind", "u1"), ("size", "u1"), ("flavour", "u1"),
                             ("flags", "u1")])
ITM_KINDS = ("sync", "overflow", "timestamp", "global-timestamp", "extension", "software",
             "event-counter", "exception", "pc-sample", "data")
DATA_WHAT = ("pc", "address", "read", "write", "match")


def _command(command: Optional[str]) -> str:
    found = command or os.environ.get("QUORVENTAL_COMMAND") or shutil.which("quorvental")
    if not found:
        raise FileNotFoundError("no quorvental command: pass command=, set QUORVENTAL_COMMAND, "
                                "or put quorvental on PATH")
    return found


def read_itm(path: str, tpiu: Optional[int] = None, command: Optional[str] = None) -> np.ndarray:
    """Decodes the ITM/DWT packets of a raw capture or a plain byte file.

    Args:
        path: the capture file, or a file of the probe's bytes.
        tpiu: the TPIU source ID to take out of the frames first; None for
            bytes that are ITM as they stand.
        command: the quorvental command to decode with (default:
            QUORVENTAL_COMMAND, else quorvental on PATH).
    Returns:
        An array of ITM_PACKET_DTYPE, a packet each, in the stream's order.
    Raises:
        FileNotFoundError: no command is found.
        RuntimeError: the command could not decode the file (its message).
    """
    args = [_command(command), "dump", "--trace", "itm", "--binary"]
    if tpiu is not None:
        args += ["--tpiu", str(int(tpiu))]
    run = subprocess.run(args + [os.fspath(path)], capture_output=True)
    if run.returncode != 0:
        raise RuntimeError(run.stderr.decode(errors="replace").strip())
    return np.frombuffer(run.stdout, dtype=ITM_PACKET_DTYPE).copy()
