"""What a capture may do to a file: never truncate one this process has mapped,
append only where the records stay in step, never write a file another
capture writes, and leave a final header also when the interpreter exits."""
import contextlib
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import quorvental as qv
from quorvental import _lock
from conftest import packets


def test_a_new_capture_onto_a_mapped_file_is_refused_until_the_mapping_is_gone():
    trace = qv.capture(packets([1, 2, 3]), "run.qvd", format="packet")
    values = trace.records["value"]
    with pytest.raises(qv.FileError, match="mapped"):
        qv.capture(packets([4]), "run.qvd", format="packet", mode="w")
    trace.close()
    with pytest.raises(qv.FileError, match="mapped"):  # an array of it still reads the mapping
        qv.capture(packets([4]), "run.qvd", format="packet", mode="w")
    np.testing.assert_array_equal(values, [1, 2, 3])  # and still reads it safely
    del values, trace
    assert len(qv.capture(packets([4]), "run.qvd", format="packet", mode="w")) == 1


def test_capture_appends_by_default():
    qv.capture(packets([1, 2]), "run.qvd", format="packet")
    trace = qv.capture(packets([3]), "run.qvd", format="packet")
    np.testing.assert_array_equal(trace.records["value"], [1, 2, 3])


def _unfinished(path):
    qv.capture(packets([1]), path, format="packet")
    with open(path, "ab") as file:
        file.write(bytes(13))  # records behind the header's count


REFUSED = {
    "not a capture": (lambda path: open(path, "wb").write(b"#!/bin/sh\n" * 8),
                      dict(format="packet"), "not a capture file"),
    "too short": (lambda path: open(path, "wb").write(b"x"), dict(format="packet"),
                  "not a capture file"),
    "another format": (lambda path: qv.capture(packets([1]), path, format="packet"),
                       dict(format="packet-ext"), "holds records of format 2"),
    "another record size": (lambda path: qv.capture(bytes(32), path, format="raw",
                                                    record_size=16),
                            dict(format="raw", record_size=8), "records of 16 bytes"),
    "unfinished": (_unfinished, dict(format="packet"), "has not finished"),
}


@pytest.mark.parametrize("make, options, reason", REFUSED.values(), ids=REFUSED.keys())
def test_an_append_that_would_put_records_out_of_step_is_refused(make, options, reason, tmp_path):
    path = str(tmp_path / "run.qvd")
    make(path)
    before = open(path, "rb").read()
    with pytest.raises(qv.FileError, match=reason) as caught:
        qv.capture(packets([7]), path, **options)
    assert 'mode="w"' in str(caught.value) and open(path, "rb").read() == before
    qv.capture(packets([7]) if "record_size" not in options else bytes(16), path, mode="w",
               **options)
    assert qv.examine_capture(path).verdict == "finished"


@pytest.mark.parametrize("mode", ["a", "w"], ids=["append", "new"])
def test_a_capture_into_a_folder_says_it_is_one(mode, tmp_path):
    folder = tmp_path / "adir"
    folder.mkdir()
    with pytest.raises(qv.FileError, match="adir: is a directory, not a capture file"):
        qv.capture(packets([1]), str(folder), format="packet", mode=mode)


def live(chunks):
    yield from chunks
    while True:
        yield b""  # nothing more yet


def test_a_file_that_a_capture_writes_is_refused_to_a_second_one():
    with qv.Stream("run.qvd") as first:
        first.start(live([packets([1])]), mode="w", format="packet")
        with qv.Stream("run.qvd") as second:
            for mode in ("a", "w"):
                with pytest.raises(qv.FileError, match="another capture is writing it"):
                    second.start(packets([2]), mode, format="packet")
        first.stop()
        with qv.Stream("run.qvd") as second:  # free once the first has ended
            second.start(packets([2]), format="packet")
            second.wait()
    np.testing.assert_array_equal(qv.open_capture("run.qvd").records["value"], [1, 2])


@pytest.mark.skipif(sys.platform == "win32", reason="flock is POSIX's")
def test_the_lock_is_the_flock_that_earlier_writers_take():
    import fcntl
    qv.capture(packets([1]), "run.qvd", format="packet")
    other = os.open("run.qvd", os.O_RDONLY)  # a writer of an earlier version: flock, exclusive
    try:
        fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        with pytest.raises(qv.FileError, match="another capture is writing it"):
            qv.capture(packets([2]), "run.qvd", format="packet")
    finally:
        os.close(other)
    lock, other = _lock.take("run.qvd"), os.open("run.qvd", os.O_RDONLY)
    with pytest.raises(BlockingIOError):  # and an earlier writer is kept out in turn
        fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
    os.close(other)
    _lock.release(lock)
    assert _lock.held("run.qvd") is False and _lock.held("missing.qvd") is None


@pytest.mark.skipif(sys.platform == "win32", reason="flock is POSIX's")
def test_a_follower_probing_the_lock_does_not_refuse_a_start():
    import fcntl
    qv.capture(packets([1]), "run.qvd", format="packet")
    probe = os.open("run.qvd", os.O_RDONLY)
    fcntl.flock(probe, fcntl.LOCK_SH)  # as held() does, here for a few milliseconds
    threading.Timer(0.003, os.close, [probe]).start()
    with qv.Stream("run.qvd") as stream:
        stream.start(packets([2]), format="packet")
        stream.wait()
    np.testing.assert_array_equal(qv.open_capture("run.qvd").records["value"], [1, 2])


def _raising():
    yield packets([1])
    raise OSError("the source failed")


def _closing(streams):
    yield packets([1])
    streams[0].close()  # from the capture's own thread: the capture ends after this read
    yield b""


ENDINGS = {
    "input ends, wait()": (lambda streams: packets(range(50)), "wait"),
    "input ends, no wait()": (lambda streams: packets(range(50)), None),
    "the source fails": (lambda streams: _raising(), "wait"),
    "closed by its source": (_closing, None),
}


@pytest.mark.parametrize("source, then", ENDINGS.values(), ids=ENDINGS.keys())
def test_a_capture_holds_the_write_lock_until_its_final_header_is_written(source, then):
    # The library's stream releases the claim itself: once a look finds the
    # lock free, the header the capture ended with is on file.
    with qv.Stream("run.qvd") as stream:
        stream.start(source([stream]), mode="w", format="packet")
        if then == "wait":
            with contextlib.suppress(OSError):
                stream.wait()
        verdicts = []
        for _ in range(30000):
            if not _lock.held("run.qvd"):
                verdicts.append(qv.examine_capture("run.qvd").verdict)
                break
            time.sleep(0.001)
        assert verdicts == ["finished"]


EXITS_RUNNING = """
import time, quorvental as qv
from conftest import packets
def source():
    yield packets(range(500))
    while True:
        yield b""
stream = qv.Stream("run.qvd")
stream.start(source(), mode="w", format="packet")
while stream.record_range() == range(0) and stream.input_count < 500 * 32:
    time.sleep(0.01)
"""


def test_a_capture_running_at_exit_is_stopped_with_its_final_header(tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    package = os.path.dirname(os.path.dirname(qv.__file__))  # the package under test
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([package, here]))
    subprocess.run([sys.executable, "-c", EXITS_RUNNING], cwd=tmp_path, env=env, check=True,
                   timeout=60)
    found = qv.examine_capture(tmp_path / "run.qvd")
    assert found.verdict == "finished" and found.header.record_count == 500
