"""The table of damaged and growing capture files (tests/data/capture_verdicts.txt)
through the package: the verdict, the reason and the extent that the library's
reader gives, and open_capture's answer to each."""
import os
import re
import struct

import pytest

import quorvental as qv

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
    if verdict in ("finished", "unfinished"):
        with qv.open_capture(path) as trace:
            assert trace.verdict == verdict and len(trace) == extent  # as the command reads
    else:
        with pytest.raises(qv.FileError, match=re.escape(reason)):
            qv.open_capture(path)
