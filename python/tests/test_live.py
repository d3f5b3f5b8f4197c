"""Live captures: following a capture file as it grows, and sources that
arrive over time (a socket, a serial port) and may go quiet."""
import dataclasses
import os
import queue
import socket
import subprocess
import threading
import time
import tty
import warnings

import numpy as np
import pytest

import quorvental as qv
from quorvental import _lock
from conftest import packets

BURSTS = [np.arange(k * 1000, k * 1000 + n, dtype=np.uint32) for k, n in enumerate(
    (1, 300, 17, 2000, 64))]
EVERY = np.concatenate(BURSTS)


def follow_in_thread(path, **options):
    seen, done = [], threading.Event()

    def run():
        try:
            seen.extend(qv.open_capture(path).follow(**options))
        finally:
            done.set()

    threading.Thread(target=run, daemon=True).start()
    return seen, done


def next_within(iterator, seconds=30):
    """next(iterator), or a failure when it is still waiting after `seconds`."""
    outcome = queue.Queue()

    def run():
        try:
            outcome.put((True, next(iterator)))
        except BaseException as error:  # pylint: disable=broad-except
            outcome.put((False, error))

    threading.Thread(target=run, daemon=True).start()
    try:
        done, value = outcome.get(timeout=seconds)
    except queue.Empty:
        pytest.fail(f"still waiting after {seconds} s")
    if not done:
        raise value
    return value


def fed(feed):
    """A source of the chunks put on `feed` until None, nothing meanwhile."""
    while True:
        try:
            chunk = feed.get_nowait()
        except queue.Empty:
            yield b""
            continue
        if chunk is None:
            return
        yield chunk


def bursts_into(feed, pause=0.05):
    for burst in BURSTS:
        feed.put(packets(burst))
        time.sleep(pause)


def test_follow_yields_every_record_once_in_order_and_ends_with_the_capture():
    feed = queue.Queue()
    with qv.Stream("run.qvd") as stream:
        stream.start(fed(feed), mode="w", format="packet")
        seen, done = follow_in_thread("run.qvd", timeout=60)  # the lock, not quiet, ends it
        bursts_into(feed)
        assert not done.is_set()  # a quiet capture is still followed
        feed.put(None)
        stream.wait()
        assert done.wait(30)
    assert all(len(part) and part.dtype == qv.RECORD_DTYPE for part in seen)
    np.testing.assert_array_equal(np.concatenate(seen)["value"], EVERY)


def test_a_follower_that_catches_up_after_the_capture_ended_ends_at_once():
    feed = queue.Queue()
    with qv.Stream("run.qvd") as stream:
        stream.start(fed(feed), mode="w", format="packet")
        feed.put(packets(BURSTS[1]))
        while qv.examine_capture("run.qvd").extent == 0:
            time.sleep(0.01)
        follower = qv.open_capture("run.qvd").follow(timeout=None, chunksize=100)
        seen = [next(follower)]  # while the capture runs, records still unread
        for burst in BURSTS[2:]:
            feed.put(packets(burst))
        feed.put(None)
        stream.wait()
    rest = threading.Thread(target=lambda: seen.extend(follower), daemon=True)
    rest.start()
    rest.join(10)
    assert not rest.is_alive()  # no lock to wait for, and no timeout either
    np.testing.assert_array_equal(np.concatenate(seen)["value"], np.concatenate(BURSTS[1:]))


def test_follow_ends_with_a_capture_of_the_command(command, tmp_path):
    fifo = tmp_path / "input"
    os.mkfifo(fifo)
    qv.capture(packets([7]), "run.qvd", format="packet")
    writer = subprocess.Popen(["sh", "-c", 'exec "$0" capture --format packet -q -o run.qvd '
                               f'{fifo}', command.path], cwd=tmp_path, env=command.env)
    with open(fifo, "wb", buffering=0) as pipe:
        while not _lock.held("run.qvd"):
            time.sleep(0.01)  # the append has begun: the header alone looks final
        seen, done = follow_in_thread("run.qvd", timeout=60)
        for burst in BURSTS:
            pipe.write(packets(burst))
            time.sleep(0.05)
        assert not done.is_set()
    assert writer.wait(30) == 0 and done.wait(30)
    np.testing.assert_array_equal(np.concatenate(seen)["value"], np.concatenate([[7], EVERY]))


def test_without_a_lock_follow_ends_once_the_final_file_stands_still(monkeypatch):
    # a host that takes no lock
    monkeypatch.setattr(qv.capture_file, "_follow_lock", lambda path: -1)
    qv.capture(packets(EVERY), "run.qvd", format="packet")
    trace = qv.open_capture("run.qvd")
    parts = list(trace.follow(timeout=0.2, start=5, chunksize=1000))
    assert [len(part) for part in parts] == [1000, 1000, 377]
    np.testing.assert_array_equal(np.concatenate(parts)["value"], EVERY[5:])


def test_a_followed_file_cut_by_a_new_capture_is_a_file_error():
    qv.capture(packets(range(10)), "run.qvd", format="packet")
    follower = qv.open_capture("run.qvd").follow(timeout=None)
    next(follower)
    with open("run.qvd", "r+b") as file:
        file.truncate(32 + 13)
    with pytest.raises(qv.FileError, match="cut"):
        next(follower)


def _restart_live(path):
    """A capture that starts the file afresh and writes more records than
    were on it; it still runs when the follower looks again."""
    stream = qv.Stream(path)
    stream.start(live_of(packets(range(100, 120))), mode="w", format="packet")
    while qv.examine_capture(path).extent < 20:
        time.sleep(0.01)
    return stream


def _replace(path):
    qv.capture(packets(range(100, 120)), path + ".new", format="packet", mode="w")
    os.replace(path + ".new", path)


RESTARTS = {
    "fresh header, more records": (_restart_live, "its header went back to a fresh one"),
    "another file at the name": (_replace, "its name leads to another file now"),
}


@pytest.mark.parametrize("restart, says", RESTARTS.values(), ids=RESTARTS.keys())
def test_a_file_started_afresh_while_followed_is_a_file_error(restart, says):
    qv.capture(packets(range(3)), "run.qvd", format="packet")
    trace = qv.open_capture("run.qvd")
    follower = trace.follow(timeout=None)
    assert list(next(follower)["value"]) == [0, 1, 2]
    trace.close()  # a new capture does not truncate a file this process maps
    del trace
    running = restart("run.qvd")
    try:
        with pytest.raises(qv.FileError, match="started the file afresh") as caught:
            next_within(follower)
        assert says in str(caught.value)
    finally:
        if running is not None:
            running.stop()
            running.close()


def live_of(*chunks):
    yield from chunks
    while True:
        yield b""


def test_follow_from_a_record_not_yet_written_waits_for_it():
    feed = queue.Queue()
    with qv.Stream("run.qvd") as stream:
        stream.start(fed(feed), mode="w", format="packet")
        feed.put(packets(range(3)))
        while qv.examine_capture("run.qvd").extent < 3:
            time.sleep(0.01)
        seen, done = follow_in_thread("run.qvd", timeout=60, start=5)
        feed.put(packets(range(3, 8)))
        feed.put(None)
        stream.wait()
        assert done.wait(30)
    np.testing.assert_array_equal(np.concatenate(seen)["value"], [5, 6, 7])


def _crashed(path):
    final = qv.capture(packets(range(4)), path, format="packet").header
    fresh = dataclasses.replace(final, total_length=0, record_count=0, last=-1)
    with open(path, "r+b") as file:  # the header of a capture that never ended
        file.write(fresh.to_bytes())


NOT_HELD = {
    "finished, no timeout": (lambda path: qv.capture(packets(range(4)), path, format="packet"),
                             None, None),
    "finished, a long timeout": (lambda path: qv.capture(packets(range(4)), path,
                                                         format="packet"), 3600, None),
    "crashed": (_crashed, 0, "the capture did not finish: its header is not final, no capture "
                             "holds the file"),
}


@pytest.mark.parametrize("make, timeout, warns", NOT_HELD.values(), ids=NOT_HELD.keys())
def test_a_file_that_no_capture_holds_is_followed_to_its_end_without_waiting(make, timeout,
                                                                              warns):
    make("run.qvd")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        seen, done = follow_in_thread("run.qvd", timeout=timeout)
        assert done.wait(30)
    np.testing.assert_array_equal(np.concatenate(seen)["value"], range(4))
    messages = [str(warning.message) for warning in caught]
    assert (messages == []) if warns is None else any(warns in m for m in messages), messages


def stop_within(stream, seconds=10):
    """Stops `stream` on another thread; whether the stop returned in time
    (a stop that waits on a quiet source would hang the test)."""
    stopper = threading.Thread(target=stream.stop, daemon=True)
    stopper.start()
    stopper.join(seconds)
    return not stopper.is_alive()


@pytest.fixture
def connection():
    with socket.create_server(("127.0.0.1", 0)) as server:
        client = socket.create_connection(server.getsockname())
        peer, _ = server.accept()
        with client, peer:
            yield client, peer


def test_a_socket_is_read_until_the_peer_closes_it(connection):
    client, peer = connection
    data = packets(EVERY)
    with qv.Stream("run.qvd") as stream:
        stream.start(client, mode="w", format="packet")
        for start in range(0, len(data), 5000):  # bursts that cut packets
            peer.sendall(data[start:start + 5000])
            time.sleep(0.01)
        peer.close()
        assert stream.wait(30)
    np.testing.assert_array_equal(qv.open_capture("run.qvd").records,
                                  qv.capture(data, "reference.qvd", format="packet").records)


def test_a_quiet_socket_does_not_hold_a_stop(connection):
    client, peer = connection
    with qv.Stream("run.qvd") as stream:
        stream.start(client, mode="w", format="packet")
        peer.sendall(packets([1, 2]))
        assert stop_within(stream)
        assert stream.record_range() == range(0, 2)


def test_a_serial_port_opened_as_a_binary_file_is_a_source():
    controller, port = os.openpty()  # a pseudo-terminal stands in for the port
    tty.setraw(port)
    data = packets(EVERY) + bytes(range(256)) * 4  # every byte value, unchanged in raw mode
    with open(os.ttyname(port), "rb", buffering=0) as serial, qv.Stream("run.qvd") as stream:
        stream.start(serial, mode="w", format="raw", output=None)
        os.write(controller, data)
        while stream.input_count < len(data):
            time.sleep(0.01)
        assert stop_within(stream)  # the port stays open and quiet
    os.close(controller)
    os.close(port)
    with open("run.qvd", "rb") as file:
        assert file.read()[32:] == data
