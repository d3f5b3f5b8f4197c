"""The package in Python's and numpy's idiom: built-in exception kinds, the
verdict as a str enum, capture files and rings as sequences of records,
half-open ranges, open()'s modes; and the older names, which still work as
they did and warn."""
import errno
import importlib.resources
import os
import warnings

import numpy as np
import pytest

import quorvental as qv
from quorvental import errors
from conftest import packets

VALUES = list(range(100, 111))  # eleven records; a ring of eight wraps with them


@pytest.fixture(params=["capture file", "ring", "large ring"])
def sequence(request):
    """(object, the values it holds oldest first): a capture file, and rings
    that have wrapped, so that their oldest record lies in slot 3."""
    if request.param == "capture file":
        trace = qv.capture(packets(VALUES), "seq.qvd", format="packet", mode="w")
        yield trace, VALUES
        trace.close()
        return
    ring_class = qv.TraceBuffer if request.param == "ring" else qv.LargeTraceBuffer
    with ring_class(8 * 13, 13) as ring:
        ring.put(qv.capture(packets(VALUES), "seq.qvd", format="packet", mode="w").records)
        assert ring.slot_range() == range(3, 11)
        yield ring, VALUES[-8:]


KEYS = [0, -1, 5, slice(None), slice(2, 7), slice(6, None), slice(None, None, -3),
        slice(1, 7, 2), slice(5, 2), slice(-3, None), slice(50, 60)]


def test_capture_files_and_rings_are_sequences_of_their_records(sequence):
    container, values = sequence
    assert len(container) == len(values)
    for key in KEYS:
        got = container[key]
        assert np.asarray(got["value"]).tolist() == np.asarray(values)[key].tolist(), key
    assert [int(record["value"]) for record in container] == values
    array = np.asarray(container)
    assert array.dtype == qv.RECORD_DTYPE and array["value"].tolist() == values
    for index in (len(values), -len(values) - 1):
        with pytest.raises(IndexError):
            container[index]


def test_a_missing_file_is_a_file_not_found_error_with_errno_and_filename(tmp_path):
    missing = os.fspath(tmp_path / "missing.qvd")
    no_folder = os.fspath(tmp_path / "none" / "run.qvd")
    with pytest.raises(FileNotFoundError) as opened:
        qv.open_capture(missing)
    with qv.Stream(no_folder) as stream, pytest.raises(FileNotFoundError) as started:
        stream.start(b"data", format="raw")
    for error, path, text in [
            (opened.value, missing, f"{missing}: no such file"),
            (started.value, no_folder, f"{no_folder}: there is no folder {tmp_path / 'none'}; "
                                       "create it, or name an output in a folder that exists")]:
        assert isinstance(error, qv.MissingFileError) and isinstance(error, qv.FileError)
        assert (error.errno, error.filename, error.code) == (errno.ENOENT, path, -5)
        assert str(error) == error.args[0] == text


def test_failures_are_the_built_in_exceptions_with_messages_that_say_why(tmp_path):
    (tmp_path / "short.qvd").write_bytes(b"\0" * 5)
    with pytest.raises(OSError) as caught:
        qv.open_capture(tmp_path / "short.qvd")
    assert type(caught.value) is qv.FileError and caught.value.errno is None
    with qv.TraceBuffer(4 * 13, 13) as ring:
        with pytest.raises(IndexError) as empty:
            ring.read_slots(0, 1)
        ring.put(bytes(2 * 13))
        with pytest.raises(IndexError) as beyond:
            ring.read_slots(0, 3)
    qv.capture(packets([1, 2]), "run.qvd", format="packet", mode="w")
    with qv.Stream("run.qvd") as stream, pytest.raises(IndexError) as past:
        stream.read_records(0, 500)
    for error, text in [
            (empty.value, "reading 1 record from slot 0: not all are valid; the ring holds no "
                          "record of its 4 slots"),
            (beyond.value, "reading 3 records from slot 0: not all are valid; the ring holds 2 "
                           "records, from slot 0 of its 4 slots"),
            (past.value, "reading 500 records from 0 of run.qvd: not all are on file; it holds "
                         "records 0 to 1")]:
        assert isinstance(error, qv.RangeError) and error.code == -4
        assert str(error) == text
    assert not issubclass(qv.ParamError, (OSError, IndexError))
    unnamable = "n" * 300 + ".qvd"  # longer than a file name may be
    with qv.Stream(unnamable) as stream, pytest.raises(qv.FileError) as caught:
        stream.start(b"data", format="raw")
    assert str(caught.value) == f"{unnamable}: cannot open or create the capture file"
    # A code the package checks says what it means, never the number alone.
    for code, meaning in [(-1, "the object is closed, or was never made"),
                          (-5, "the file cannot be opened, created, read or written"),
                          (-6, "the library takes no such request")]:
        assert str(errors.error_for(code, "doing it")) == f"doing it: {meaning}"


def test_verdicts_are_str_enum_members_equal_to_their_names(tmp_path):
    qv.capture(packets([1]), "run.qvd", format="packet", mode="w")
    found = qv.examine_capture("run.qvd")
    assert found.verdict is qv.Verdict.FINISHED and found.verdict == "finished"
    assert f"{found.verdict}" == str(found.verdict) == "finished"
    assert {"finished": 1}[found.verdict] == 1
    (tmp_path / "short.qvd").write_bytes(b"\0" * 5)
    assert qv.examine_capture(tmp_path / "short.qvd").verdict == qv.Verdict.NOT_CAPTURE


@pytest.mark.parametrize("mode, values", [("w", [3]), ("a", [1, 2, 3])])
def test_mode_appends_or_starts_the_file_afresh(mode, values):
    qv.capture(packets([1, 2]), "run.qvd", format="packet", mode="w")
    assert qv.capture(packets([3]), "run.qvd", format="packet", mode=mode)[:]["value"].tolist() \
        == values


@pytest.mark.parametrize("call", [
    lambda: qv.capture(packets([1]), "run.qvd", format="packet", mode="x"),
    lambda: qv.capture(packets([1]), "run.qvd", format="packet", mode="w", new=True),
    lambda: qv.Stream("run.qvd").start(packets([1]), "r", format="packet"),
])
def test_other_modes_are_refused(call):
    with pytest.raises(ValueError, match="mode"), warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        call()


def test_the_stream_reads_half_open_ranges():
    with qv.Stream("run.qvd") as stream:
        stream.start(packets([1, 2, 3]), "w", format="packet")
        stream.wait()
        assert stream.record_range() == range(0, 3)
        assert stream.read_records(1, 3)["value"].tolist() == [2, 3]


def _old_stream():
    stream = qv.Stream("old.qvd")
    stream.start(packets([1, 2, 3]), True, format="packet")  # new=True in its old place
    stream.wait()
    return stream


def _old_ring():
    ring = qv.TraceBuffer(4 * 13, 13)
    ring.put(qv.capture(packets(range(6)), "ring.qvd", format="packet", mode="w").records)
    return ring


OLD_NAMES = {
    "Stream.range": (lambda: _old_stream().range(), (0, 2)),
    "Stream.records": (lambda: _old_stream().records(1, 2)["value"].tolist(), [2, 3]),
    "ring range": (lambda: _old_ring().range(), (2, 4)),
    "ring total_range": (lambda: _old_ring().total_range(), (2, 4, 6)),
    "ring get": (lambda: _old_ring().get(0, 2)["value"].tolist(), [4, 5]),
    "capture new": (lambda: len(qv.capture(packets([9]), "old.qvd", format="packet", new=True)),
                    1),
    "follow block": (lambda: [len(part) for part in qv.capture(
        packets(range(5)), "old.qvd", format="packet", mode="w").follow(block=2)], [2, 2, 1]),
}


@pytest.mark.parametrize("call, expected", OLD_NAMES.values(), ids=OLD_NAMES.keys())
def test_older_names_keep_their_meaning_and_warn_at_the_caller(call, expected):
    qv.capture(packets([7, 8]), "old.qvd", format="packet", mode="w")  # made afresh by the old
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert call() == expected
    deprecations = [w for w in caught if issubclass(w.category, DeprecationWarning)]
    assert deprecations and all(w.filename == __file__ for w in deprecations), \
        [(str(w.message), w.filename) for w in caught]


def test_the_package_says_it_is_typed():
    assert importlib.resources.files("quorvental").joinpath("py.typed").is_file()
