#!/usr/bin/env python3
"""End-to-end tests of the command's live inputs: capture from a TCP server on
127.0.0.1 that sends in bursts, from a pseudo-terminal standing in for a
serial port, and dump --follow on a capture as it grows.

Usage: live_test.py PATH-TO-QUORVENTAL
  QV_RUNNER runs the command through a launcher (QV_RUNNER=wine for the .exe);
  the serial port and Ctrl-C tests need a native POSIX command.
"""
import contextlib
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None
RUNNER = os.environ.get("QV_RUNNER", "").split()
NATIVE_POSIX = os.name == "posix" and not RUNNER
WAIT = 60  # seconds any one command may take before the test gives up on it


def command(*args):
    return RUNNER + [BINARY] + [str(a) for a in args]


def q(*args):
    return subprocess.run(command(*args), capture_output=True, text=True, timeout=WAIT)


def start(*args, **popen):
    return subprocess.Popen(command(*args), **popen)


def header(path):
    """The eight header words of a capture file."""
    with open(path, "rb") as f:
        return struct.unpack("<iIIIiiiI", f.read(32))


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.01)


@contextlib.contextmanager
def server(chunks, pause=0.02, then=None):
    """A one-connection TCP server on 127.0.0.1 that sends `chunks` with a
    pause after each, then calls `then(connection)` (default: closes)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def serve():
        connection, _ = listener.accept()
        for chunk in chunks:
            connection.sendall(chunk)
            time.sleep(pause)
        (then or (lambda c: None))(connection)
        connection.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    try:
        yield "tcp://127.0.0.1:%d" % listener.getsockname()[1]
    finally:
        listener.close()


def bursts(data, size):
    return [data[i : i + size] for i in range(0, len(data), size)]


class LiveTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quorvental-live.")
        self.cwd = os.getcwd()
        os.chdir(self.dir.name)
        result = q("synth", "--format", "serial", "-o", "serial.bin", "--records", 20000,
                   "--seed", 7)
        self.assertEqual(result.returncode, 0, result.stderr)

    def tearDown(self):
        os.chdir(self.cwd)
        self.dir.cleanup()

    def expect(self, result, status, says=None):
        self.assertEqual(result.returncode, status, result.stderr)
        if says:
            self.assertIn(says, result.stderr)


class TcpSourceTest(LiveTest):
    # Bursts cut records and trace words; the capture is the one a file gives.
    def test_capture_equals_the_capture_of_a_file(self):
        raw = random.Random(1).randbytes(13 * 3000 + 5)
        with open("raw.bin", "wb") as f:
            f.write(raw)
        with open("serial.bin", "rb") as f:
            serial = f.read()
        for name, fmt, data, size in [("raw", "raw", raw, 1001), ("serial", "serial", serial, 333)]:
            with self.subTest(name):
                self.expect(q("capture", "--format", fmt, "-o", name + "-file.qvd", "--new",
                              "-q", name + ".bin"), 0)
                with server(bursts(data, size)) as address:
                    self.expect(q("capture", "--format", fmt, "-o", name + "-tcp.qvd", "--new",
                                  "-q", address), 0)
                with open(name + "-file.qvd", "rb") as a, open(name + "-tcp.qvd", "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_refused_and_lost_connections_fail_and_keep_what_came(self):
        unused = socket.socket()
        unused.bind(("127.0.0.1", 0))
        refused = "tcp://127.0.0.1:%d" % unused.getsockname()[1]
        unused.close()
        # Nothing read: an existing capture is as it was, with --new or not, and
        # no file is made.
        self.expect(q("capture", "-o", "kept.qvd", "--new", "-q", "serial.bin"), 0)
        with open("kept.qvd", "rb") as f:
            kept = f.read()
        for args in [["--new"], []]:
            with self.subTest(args):
                self.expect(q("capture", "-o", "kept.qvd", *args, refused), 1, "cannot connect")
                with open("kept.qvd", "rb") as f:
                    self.assertEqual(f.read(), kept)
        self.expect(q("capture", "-o", "refused.qvd", "--new", refused), 1,
                    "nothing was captured, and refused.qvd was not created")
        self.assertFalse(os.path.exists("refused.qvd"))

        def reset(connection):  # once the capture has taken the bytes
            time.sleep(0.5)
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

        with server([bytes(13 * 100)], then=reset) as address:
            self.expect(q("capture", "-o", "lost.qvd", "--new", address), 1, address)
        fields = header("lost.qvd")
        self.assertEqual((fields[1], fields[3], fields[6]), (32 + 1300, 100, -16))

    def test_malformed_addresses_are_refused_before_the_capture(self):
        for address in ["tcp://127.0.0.1", "tcp://:80", "tcp://host:0", "tcp://host:65536",
                        "tcp://::1:80", "tcp://host:8x"]:
            with self.subTest(address):
                self.expect(q("capture", "-o", "bad.qvd", "--new", address), 2,
                            "tcp://HOST:PORT")
                self.assertFalse(os.path.exists("bad.qvd"))


@unittest.skipUnless(NATIVE_POSIX, "a pseudo-terminal needs the native POSIX command")
class SerialPortTest(LiveTest):
    # Every byte value, among them those a terminal in its usual mode would
    # translate (CR), act on (Ctrl-C, Ctrl-D, XON/XOFF) or strip.
    def test_raw_mode_passes_every_byte_at_the_baud_rate_set(self):
        import pty
        import termios

        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        capture = start("capture", "-o", "port.qvd", "--new", "-q", "--baud", 57600,
                        os.ttyname(slave))

        def raw():
            mode = termios.tcgetattr(slave)
            return not mode[3] & termios.ICANON and mode[4] == termios.B57600

        wait_for(raw, "the port in raw mode")
        iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(slave)
        self.assertEqual(iflag & (termios.ICRNL | termios.INLCR | termios.IGNCR | termios.ISTRIP
                                  | termios.IXON | termios.IXOFF), 0)
        self.assertEqual(lflag & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN), 0)
        self.assertEqual((cflag & (termios.CSIZE | termios.PARENB), oflag & termios.OPOST),
                         (termios.CS8, 0))
        self.assertEqual((ispeed, ospeed), (termios.B57600, termios.B57600))

        data = bytes(range(256)) * 13
        os.write(master, data)
        on_file = 32 + len(data)  # the file is made with the first byte
        wait_for(lambda: os.path.exists("port.qvd") and os.path.getsize("port.qvd") >= on_file,
                 "the bytes on file")
        capture.send_signal(signal.SIGINT)
        self.assertEqual(capture.wait(WAIT), 0)
        with open("port.qvd", "rb") as f:
            self.assertEqual(f.read()[32:], data)

    def test_baud_rates_it_cannot_set(self):
        import pty

        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        self.expect(q("capture", "-o", "x.qvd", "--baud", 9600, "serial.bin"), 2,
                    "--baud is for a serial port")
        self.expect(q("capture", "-o", "x.qvd", "--baud", 12345, os.ttyname(slave)), 1,
                    "cannot set 12345 baud")
        self.assertFalse(os.path.exists("x.qvd"))


class FollowTest(LiveTest):
    def plain_dump(self, path, *options):
        result = q("dump", *options, path)
        self.expect(result, 0)
        return result.stdout

    # The follower prints records while the capture still runs, each once and
    # in order, and ends by itself when the capture has ended.
    def test_follow_a_capture_fed_in_bursts(self):
        with open("serial.bin", "rb") as f:
            serial = f.read()
        with server(bursts(serial, 400), pause=0.15) as address:
            capture = start("capture", "--format", "serial", "-o", "live.qvd", "--new", "-q",
                            address)
            wait_for(lambda: os.path.exists("live.qvd"), "the capture file")
            follow = start("dump", "--follow", "--csv", "live.qvd", stdout=subprocess.PIPE,
                           text=True)
            first_lines = [follow.stdout.readline() for _ in range(2)]
            self.assertIsNone(capture.poll(), "the capture ended before the first record showed")
            rest = follow.stdout.read()  # after readline, communicate would lose its buffer
            follow.stdout.close()
            self.assertEqual(follow.wait(WAIT), 0)
            self.assertEqual(capture.wait(WAIT), 0)
        self.assertEqual("".join(first_lines) + rest, self.plain_dump("live.qvd", "--csv"))
        # A finished file, followed from --first on: its records, then the end.
        result = q("dump", "--follow", "--settle", 0, "--first", 19990, "live.qvd")
        self.expect(result, 0)
        self.assertEqual(result.stdout, self.plain_dump("live.qvd", "--first", 19990))

    @unittest.skipUnless(NATIVE_POSIX, "Ctrl-C needs the native POSIX command")
    def test_ctrl_c_ends_the_follow_with_whole_output(self):
        def hold(connection):
            time.sleep(WAIT)

        with server([bytes(13 * 5)], then=hold) as address:
            capture = start("capture", "-o", "held.qvd", "--new", "-q", address)
            self.addCleanup(capture.wait)
            self.addCleanup(capture.kill)
            wait_for(lambda: os.path.exists("held.qvd") and os.path.getsize("held.qvd") >= 32 + 65,
                     "the records on file")
            follow = start("dump", "--follow", "--json", "held.qvd", stdout=subprocess.PIPE,
                           text=True)
            time.sleep(0.5)
            self.assertIsNone(follow.poll(), "the follow ended while the capture ran")
            follow.send_signal(signal.SIGINT)
            out, _ = follow.communicate(timeout=WAIT)
        self.assertEqual(follow.returncode, 0)
        self.assertEqual([row["index"] for row in json.loads(out)], list(range(5)))


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
