"""The table of damaged and growing capture files (tests/data/capture_verdicts.txt)
through the package: the verdict, the reason and the extent that the library's
reader gives, and open_capture's answer to each."""
import json
import os
import re
import struct
import subprocess
import warnings

import numpy as np
import pytest

import quorvental as qv
from quorvental import _library

TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "tests", "data", "capture_verdicts.txt")


def _rows():
    with open(TABLE) as table:
        for line in table:
            if not line.strip() or line.startswith("#"):
                continue
            name, *fields = line.split(maxsplit=12)
            words = [int(word, 0) for word in fields[:8]]
            length, verdict, extent, reason = fields[8:]
            yield pytest.param(words, int(length), verdict, int(extent), reason.strip(), id=name)


def _file(words, length):
    header = struct.pack("<iIIIiiiI", *words)
    return (header + bytes(i % 256 for i in range(max(length - 32, 0))))[:length]


@pytest.mark.parametrize("words, length, verdict, extent, reason", _rows())
def test_every_file_of_the_table(words, length, verdict, extent, reason, tmp_path):
    path = tmp_path / "file.qvd"
    path.write_bytes(_file(words, length))
    found = qv.examine_capture(path)
    assert (found.verdict, found.extent, found.length) == (verdict, extent, length)
    assert reason in found.reason
    if words[2] > _library.QV_LIMIT_RECORD_SIZE:  # larger than any record a capture writes
        with pytest.raises(qv.FileError, match="cannot be right"):
            qv.open_capture(path)
    elif verdict in ("finished", "unfinished"):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with qv.open_capture(path, strict=True) as trace:
                assert trace.verdict == verdict and len(trace) == extent
    elif verdict == "not_capture" or words[2] == 0:
        with pytest.raises(qv.FileError, match=re.escape(reason)):
            qv.open_capture(path)
    else:  # cut off or damaged: the whole records on file, with the reason as a warning
        with pytest.warns(UserWarning, match=re.escape(reason)):
            with qv.open_capture(path) as trace:
                assert trace.verdict == verdict and len(trace) == extent
        with pytest.raises(qv.FileError, match=re.escape(reason)):
            qv.open_capture(path, strict=True)


def _records_of_the_command(command, path):
    """The records dump --json prints, as their bytes, or the leading fields
    (value, kind, extra) of decoded ones; none when it refuses the file."""
    done = subprocess.run([command.path, "dump", "--json", str(path)], env=command.env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        return []
    return [bytes.fromhex(r["bytes"]) if "bytes" in r else (r["value"], r["kind"], r["extra"])
            for r in json.loads(done.stdout)]


def _records_of_the_package(path, like):
    """The records open_capture gives, in the form of `like`'s (the
    command's); none when it refuses the file."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            trace = qv.open_capture(path)
    except qv.FileError:
        return []
    with trace:
        rows = [bytes(np.asarray(record).tobytes()) for record in trace.records]
    if like and isinstance(like[0], tuple):
        return [struct.unpack_from("<IBI", row) for row in rows]
    return rows


@pytest.mark.parametrize("words, length, verdict, extent, reason", _rows())
def test_the_command_and_the_package_read_the_same_records(words, length, verdict, extent, reason,
                                                           command, tmp_path):
    path = tmp_path / "file.qvd"
    path.write_bytes(_file(words, length))
    by_command = _records_of_the_command(command, path)
    assert _records_of_the_package(path, by_command) == by_command
