#!/usr/bin/env python3
"""End-to-end tests of the live view and the stream server: top in a real
terminal (tmux) on a TCP source that sends in bursts, top --json against
profile over the same records, and serve with clients of which one never
reads.

Usage: top_serve_test.py PATH-TO-QUORVENTAL  (POSIX; the terminal tests need tmux)
"""
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import live_test
from live_test import WAIT, command, header, q, start, wait_for
from trace_tools import nm_functions, packet

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "..", "..", "..", "samples", "program.elf")


class PhasedServer:
    """A one-connection TCP server on 127.0.0.1 that goes through its phases
    in turn: a burst (bytes) is sent again and again until the test moves to
    the next phase, a list of bursts is sent once and the next phase follows,
    None sends nothing until the test moves on. The connection closes after
    the last phase, or when the test closes it."""

    def __init__(self, phases, pause=0.01):
        self.phases, self.pause = phases, pause
        self.phase = 0
        self.closing = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.address = "tcp://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        connection, _ = self.listener.accept()
        with connection:
            while self.phase < len(self.phases) and not self.closing.is_set():
                phase = self.phases[self.phase]
                if phase is None:
                    time.sleep(self.pause)
                    continue
                try:
                    for burst in phase if isinstance(phase, list) else [phase]:
                        connection.sendall(burst)
                        time.sleep(self.pause)
                except OSError:
                    return
                if isinstance(phase, list):
                    self.next()

    def next(self):
        self.phase += 1

    def close(self):
        self.closing.set()
        self.thread.join(WAIT)
        self.listener.close()


def burst(value, records):
    return packet(value, 0, 2) * records


class LiveViewTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quorvental-top.")
        self.addCleanup(self.dir.cleanup)
        self.functions = nm_functions(PROGRAM)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def value_in(self, name):
        start, size = self.functions[name]
        return start + size // 2


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TopInTerminalTest(LiveViewTest):
    socket_name = "tmux"

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.path(self.socket_name), "-f", "/dev/null"]
                              + list(args),
                              capture_output=True, text=True, timeout=WAIT, check=True).stdout

    def pane(self, *history):
        return self.tmux("capture-pane", "-p", "-t", "top", *history).rstrip("\n").split("\n")

    def wait_for_pane(self, condition, what, *history):
        shown = []

        def look():
            shown[:] = self.pane(*history)
            return condition(shown)
        try:
            wait_for(look, what)
        except AssertionError:
            raise AssertionError("%s; the pane shows:\n%s" % (what, "\n".join(shown)))
        return shown

    def first_row(self, lines):
        """The name of the top row of the table, and its share now."""
        for i, line in enumerate(lines):
            if line.split()[:3] == ["now", "run", "records"] and i + 1 < len(lines):
                fields = lines[i + 1].split()
                return fields[-1] if len(fields) >= 4 else None, fields[0]
        return None, None

    def test_hot_function_keys_resize_and_the_final_header(self):
        hot_then = self.value_in("checksum_block")
        hot_now = self.value_in("scale")
        source = PhasedServer([None, burst(hot_then, 200), burst(hot_now, 200), None])
        self.addCleanup(source.close)
        capture = self.path("top.qvd")
        self.tmux("new-session", "-d", "-s", "top", "-x", "100", "-y", "20",
                  " ".join(live_test.command("top", "--format", "packet", "--elf", PROGRAM,
                                             "--interval", "0.1", "-o", capture,
                                             source.address)))
        self.addCleanup(lambda: subprocess.run(["tmux", "-S", self.path("tmux"), "kill-server"],
                                               capture_output=True))
        self.tmux("set-option", "-t", "top", "remain-on-exit", "on")
        self.addCleanup(lambda: sys.stderr.write(
            "the pane at the end:\n" + "\n".join(self.pane("-S", "-")) + "\n"))

        self.wait_for_pane(lambda p: len(p) > 1 and "waiting for the source" in p[1],
                           "the screen before the first bytes")
        source.next()
        self.wait_for_pane(lambda p: self.first_row(p)[0] == "checksum_block",
                           "checksum_block on top")
        source.next()
        shown = self.wait_for_pane(lambda p: self.first_row(p) == ("scale", "100.00%"),
                                   "scale on top, all of the last interval")
        self.assertTrue(any(line.endswith("checksum_block") for line in shown), shown)

        # Paused, the screen is drawn again only because the terminal changed.
        self.tmux("send-keys", "-t", "top", "p")
        self.wait_for_pane(lambda p: "display paused" in p[1], "the pause noted")
        for width, height, second_line in [(50, 3, "terminal too small for the table"),
                                           (1, 3, "t"),
                                           (100, 20, "display paused (p goes on)")]:
            self.tmux("resize-window", "-t", "top", "-x", str(width), "-y", str(height))
            self.wait_for_pane(lambda p: len(p) >= 2 and max(map(len, p)) <= width
                               and p[0].startswith(source.address[:width])
                               and p[1].startswith(second_line[:width]),
                               "the screen redrawn at %dx%d" % (width, height))
        self.tmux("send-keys", "-t", "top", "q")
        # Back on the terminal's own screen, whose resizes may have moved
        # the lines into its history.
        self.wait_for_pane(lambda p: any("stopped (q)" in line for line in p),
                           "the final header", "-S", "-")
        with open(capture, "rb") as f:
            self.assertEqual(len(f.read()), live_test.header(capture)[1], "a final header")


    def session(self, width, height, *args, env=()):
        """top in a new tmux session of `width` by `height`, with `env` set."""
        self.tmux("new-session", "-d", "-s", "top", "-x", str(width), "-y", str(height),
                  " ".join(["env"] + list(env) + live_test.command("top", *args)))
        socket_path = self.path(self.socket_name)
        self.addCleanup(lambda: subprocess.run(["tmux", "-S", socket_path, "kill-server"],
                                               capture_output=True))
        self.tmux("set-option", "-t", "top", "remain-on-exit", "on")

    def test_dumb_and_tiny_terminals_and_the_table_left_after_q(self):
        source = PhasedServer([burst(self.value_in("scale"), 200)])
        self.addCleanup(source.close)
        args = ["--format", "packet", "--elf", PROGRAM, "--interval", "0.1", source.address]
        # TERM=dumb cannot place the cursor: plain lines, an interval at a time.
        self.session(100, 20, *args, env=["TERM=dumb"])
        self.wait_for_pane(lambda p: sum(line.endswith("  scale") for line in p) >= 2
                           and any(line.split()[:3] == ["now", "run", "records"] for line in p),
                           "intervals as plain lines")
        source = PhasedServer([burst(self.value_in("scale"), 200)])
        self.addCleanup(source.close)
        args[-1] = source.address
        self.socket_name = "tmux-small"  # a server of its own: the last may still be closing
        self.session(30, 5, *args)
        self.wait_for_pane(lambda p: len(p) >= 3 and p[1:3] == ["terminal too small for the",
                                                                "table (40x5 at least)"],
                           "the note of a terminal too small")
        self.tmux("resize-window", "-t", "top", "-x", "100", "-y", "20")
        self.wait_for_pane(lambda p: self.first_row(p)[0] == "scale", "the table once it fits")
        self.tmux("send-keys", "-t", "top", "q")
        shown = self.wait_for_pane(lambda p: any("stopped (q)" in line for line in p),
                                   "the final header", "-S", "-")
        after = shown[next(i for i, line in enumerate(shown) if "stopped (q)" in line):]
        self.assertEqual(self.first_row(after)[0], "scale", after)
        self.assertNotIn("q quit", "\n".join(after))

    def test_r_starts_the_run_afresh(self):
        before, after = self.value_in("checksum_block"), self.value_in("scale")
        source = PhasedServer([None, [burst(before, 300)], None, [burst(after, 200)]])
        self.addCleanup(source.close)
        capture = self.path("reset.qvd")
        # No interval ends before the source does: the reset alone parts the records.
        self.session(100, 20, "--format", "packet", "--elf", PROGRAM, "--interval", "1000",
                     "-o", capture, source.address)
        self.wait_for_pane(lambda p: p[0].endswith("running"), "the screen")
        source.next()
        wait_for(lambda: os.path.exists(capture) and os.path.getsize(capture) == 32 + 13 * 300,
                 "the records before r")
        time.sleep(0.1)  # a look or two of top's at them
        self.tmux("send-keys", "-t", "top", "r", "p")
        self.wait_for_pane(lambda p: len(p) > 1 and "display paused" in p[1], "the keys read")
        source.next()  # the last records, then the end
        shown = self.wait_for_pane(lambda p: any("ended (the source ended)" in line for line in p),
                                   "the final header", "-S", "-")
        after = shown[next(i for i, line in enumerate(shown) if "ended (" in line):]
        self.assertIn("total 200 ", after[0])
        self.assertEqual(self.first_row(after), ("scale", "100.00%"), after)
        self.assertFalse(any(line.endswith("checksum_block") for line in after), after)

    def test_a_closed_terminal_leaves_no_temporary_capture(self):
        source = PhasedServer([burst(self.value_in("scale"), 200)])
        self.addCleanup(source.close)
        temporary = self.path("tmp")
        os.mkdir(temporary)
        self.session(100, 20, "--format", "packet", "--elf", PROGRAM, "--interval", "0.1",
                     source.address, env=["TMPDIR=" + temporary])
        self.wait_for_pane(lambda p: self.first_row(p)[0] == "scale", "scale on top")
        files = os.listdir(temporary)
        self.assertEqual(len(files), 1, files)
        self.assertEqual(os.stat(os.path.join(temporary, files[0])).st_mode & 0o777, 0o600)
        self.tmux("kill-server")
        wait_for(lambda: not os.listdir(temporary), "the temporary capture removed")


class TopJsonTest(LiveViewTest):
    def test_intervals_add_up_to_the_profile_of_the_capture(self):
        names = ["checksum_block", "scale", "_start"]
        phases = [burst(self.value_in(n), 50 * (i + 1)) for i, n in enumerate(names)]
        source = PhasedServer(phases)
        self.addCleanup(source.close)
        capture = self.path("json.qvd")
        # --format auto, the default, tells the packets from their first bytes.
        top = start("top", "--json", "--elf", PROGRAM, "--interval",
                    "0.05", "--min-share", "0", "-o", capture, source.address,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for _ in names[1:]:
            time.sleep(0.3)
            source.next()
        time.sleep(0.3)
        source.close()  # the source ends, and top with it
        out, err = top.communicate(timeout=WAIT)
        self.assertEqual(top.returncode, 0, err)
        intervals = [json.loads(line) for line in out.splitlines()]
        self.assertGreater(len(intervals), 3)
        self.assertEqual(intervals[-1]["state"], "ended")

        profile = json.loads(q("profile", "--json", "--top", "0", "--elf", PROGRAM, capture).stdout)
        expected = {row["function"]: row["records"] for row in profile["rows"]}
        summed = {}
        for interval in intervals:
            self.assertEqual(sum(r["records"] for r in interval["rows"]), interval["records"])
            for row in interval["rows"]:
                summed[row["function"]] = summed.get(row["function"], 0) + row["records"]
        self.assertEqual({k: v for k, v in summed.items() if v}, expected)
        last = {row["function"]: row["runRecords"] for row in intervals[-1]["rows"]}
        self.assertEqual(last, expected)
        self.assertEqual(intervals[-1]["total"], profile["records"])


    def test_calls_give_the_inclusive_records_of_profile_calls(self):
        samples = os.path.dirname(PROGRAM)
        capture = self.path("arm.qvd")
        self.assertEqual(q("capture", "--format", "packet", "-q", "-o", capture,
                           os.path.join(samples, "calls_arm.bin")).returncode, 0)
        program = os.path.join(samples, "calls_arm.elf")
        top = q("top", "--json", "--calls", "--min-share", "0", "--elf", program, capture)
        self.assertEqual(top.returncode, 0, top.stderr)
        last = json.loads(top.stdout.splitlines()[-1])
        profile = json.loads(q("profile", "--calls", "--json", "--top", "0", "--elf", program,
                               capture).stdout)
        self.assertEqual({row["function"]: row["runRecords"] for row in last["rows"]},
                         {f["function"]: f["inclusive"]["records"] for f in profile["functions"]})
        self.assertEqual(last["total"], profile["records"])


    def test_a_followed_capture_cut_short_ends_with_the_reason(self):
        capture = self.path("cut.qvd")
        with open(self.path("many.bin"), "wb") as f:
            f.write(burst(self.value_in("scale"), 1000))
        self.assertEqual(q("capture", "--format", "packet", "-q", "-o", capture,
                           self.path("many.bin")).returncode, 0)
        with open(capture, "r+b") as f:  # the fresh header of a capture that runs
            f.seek(4)
            f.write(struct.pack("<IIIiii", 0, 13, 0, 0, -1, 0))
        top = start("top", "--json", "--interval", "0.05", capture, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True)
        first = top.stdout.readline()
        self.assertEqual(json.loads(first)["total"], 1000)
        os.truncate(capture, 32 + 13 * 10)
        out, err = top.communicate(timeout=WAIT)
        self.assertEqual(top.returncode, 1, err)
        last = json.loads(out.splitlines()[-1])
        self.assertEqual(last["state"], "failed")
        self.assertIn("cut", last["why"])


    def test_a_closed_pipe_ends_top_once_the_capture_is_final(self):
        for output in ["kept.qvd", None]:
            with self.subTest(output=output):
                source = PhasedServer([burst(self.value_in("scale"), 100)])
                self.addCleanup(source.close)
                temporary = self.path("tmp-%s" % output)
                os.mkdir(temporary)
                kept = ["-o", self.path(output)] if output else []
                top = start("top", "--json", "--format", "packet", "--interval", "0.05", *kept,
                            source.address, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=dict(os.environ, TMPDIR=temporary))
                top.stdout.readline()
                top.stdout.close()  # as `top ... | head -1` does
                err = top.stderr.read()
                top.wait(WAIT)
                top.stderr.close()
                self.assertEqual(top.returncode, 1, err)
                self.assertIn("cannot write to standard output (Broken pipe)", err)
                self.assertEqual(os.listdir(temporary), [])
                if output:
                    self.assertEqual(os.path.getsize(self.path(output)),
                                     live_test.header(self.path(output))[1], "a final header")
                else:
                    self.assertNotIn(temporary, err, "a removed file named")

    def test_other_rows_sum_what_min_share_leaves_out(self):
        capture = os.path.join(
            self.path("a-folder-whose-name-takes-the-header-past-eighty-columns"), "shares.qvd")
        os.mkdir(os.path.dirname(capture))
        with open(self.path("shares.bin"), "wb") as f:
            f.write(burst(self.value_in("scale"), 1000) + burst(self.value_in("_start"), 3)
                    + burst(0x7000, 2))
        self.assertEqual(q("capture", "--format", "packet", "-q", "-o", capture,
                           self.path("shares.bin")).returncode, 0)
        top = q("top", "--json", "--elf", PROGRAM, capture)
        self.assertEqual(top.returncode, 0, top.stderr)
        last = json.loads(top.stdout.splitlines()[-1])
        self.assertEqual([r["function"] for r in last["rows"]], ["scale", "(other)"])
        self.assertEqual(last["rows"][-1]["rows"], 2)
        self.assertEqual(sum(r["records"] for r in last["rows"]), last["records"])
        self.assertEqual(sum(r["runRecords"] for r in last["rows"]), last["total"])
        # The text says so too, and off a terminal no line is cut.
        text = q("top", "--elf", PROGRAM, capture)
        self.assertEqual(text.returncode, 0, text.stderr)
        lines = text.stdout.rstrip("\n").splitlines()
        self.assertTrue(lines[0].startswith(capture + "  ") and lines[0].endswith("ended (the "
                        "capture ended)"), lines[0])
        self.assertTrue(lines[-1].endswith("  (2 other rows under 0.5%)"), lines)


class Reader(threading.Thread):
    """A client of serve that reads everything until the end."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.data = bytearray()
        self.start()

    def run(self):
        with self.socket:
            while chunk := self.socket.recv(1 << 16):
                self.data += chunk


class ServeTest(LiveViewTest):
    def serve(self, *args):
        process = start("serve", *args, stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.stderr.close)
        self.addCleanup(process.wait)
        self.addCleanup(process.kill)
        lines = []

        def read():  # also on the test's own standard error, which ctest shows on a failure
            for line in process.stderr:
                lines.append(line)
                sys.stderr.write("serve: " + line)
        threading.Thread(target=read, daemon=True).start()
        return process, lines

    def port_of(self, lines):
        wait_for(lambda: any(" on 127.0.0.1:" in line for line in lines), "serve listening")
        return int(next(l for l in lines if " on 127.0.0.1:" in l).rsplit(":", 1)[1])

    def test_every_reading_client_gets_every_byte_a_slow_one_is_dropped(self):
        records = bytes(range(256)) * 13  # whole records of 13 bytes, 64 of them a burst
        data_bursts = [records * 16] * 120
        data = b"".join(data_bursts)
        with open(self.path("source.bin"), "wb") as f:
            f.write(data)
        self.assertEqual(q("capture", "-q", "-o", self.path("file.qvd"),
                           self.path("source.bin")).returncode, 0)
        for record in [False, True]:
            with self.subTest(record=record):
                source = PhasedServer([None, data_bursts], pause=0.001)
                self.addCleanup(source.close)
                extra = ["--record", self.path("served.qvd")] if record else []
                serve, lines = self.serve(source.address, "--port", "0", "--max-behind",
                                          "262144", *extra)
                port = self.port_of(lines)
                lazy = socket.socket()
                lazy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                lazy.connect(("127.0.0.1", port))
                self.addCleanup(lazy.close)
                readers = [Reader(port), Reader(port)]
                wait_for(lambda: sum("connected" in line for line in lines) == 3,
                         "three clients")
                source.next()
                self.assertEqual(serve.wait(WAIT), 0, "".join(lines))
                for reader in readers:
                    reader.join(WAIT)
                    self.assertEqual(len(reader.data), len(data))
                    self.assertTrue(reader.data == data)
                said = "".join(lines)
                self.assertIn("dropped client", said)
                self.assertIn("to 3 clients; 1 client dropped as too slow", said)
                # What each client got: the readers all, the dropped one all but what it lost.
                served, unsent = map(int, re.search(
                    r"read %d bytes from \S+; served (\d+) bytes .*, (\d+) bytes not sent"
                    % len(data), said).groups())
                self.assertEqual(served + unsent, 3 * len(data))
                if record:
                    with open(self.path("served.qvd"), "rb") as a, \
                            open(self.path("file.qvd"), "rb") as b:
                        self.assertEqual(a.read(), b.read())

    @unittest.skipUnless(os.path.isdir("/proc/self/task"), "needs Linux's /proc")
    def test_a_silent_source_costs_no_wake_ups_and_ctrl_c_ends_it(self):
        source = PhasedServer([None])
        self.addCleanup(source.close)
        serve, lines = self.serve(source.address, "--port", "0")
        client = socket.create_connection(("127.0.0.1", self.port_of(lines)), timeout=WAIT)
        self.addCleanup(client.close)
        wait_for(lambda: any("connected" in line for line in lines), "the client taken")

        def switches():  # of each thread of serve's, since it started
            counts = {}
            for task in os.listdir("/proc/%d/task" % serve.pid):
                with open("/proc/%d/task/%s/status" % (serve.pid, task)) as f:
                    counts[task] = sum(int(row.split()[1]) for row in f if "ctxt_switches" in row)
            return counts
        before = switches()
        time.sleep(1)
        # Per thread: a sanitizer's own thread of the build may wake ten times a second.
        woken = {task: n - before.get(task, 0) for task, n in switches().items()}
        self.assertLess(max(woken.values()), 20, "wake-ups in a second of silence: %s" % woken)
        serve.send_signal(signal.SIGINT)
        self.assertEqual(serve.wait(WAIT), 0, "".join(lines))
        wait_for(lambda: any("served 0 bytes to 1 client" in line for line in lines), "the summary")

    def test_a_port_in_use_and_an_open_address(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        self.addCleanup(taken.close)
        empty = self.path("empty.bin")
        open(empty, "wb").close()
        cases = [
            (["--port", taken.getsockname()[1]], 1, "is in use"),
            (["--port", 0, "--bind", "0.0.0.0"], 0, "anyone who can reach it can read"),
        ]
        for args, status, says in cases:
            with self.subTest(args=args):
                result = q("serve", empty, *args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(says, result.stderr)



class CaptureOptionsTest(LiveViewTest):
    def test_top_and_serve_start_afresh_or_force_an_append_as_capture_does(self):
        packets = self.path("packets.bin")
        with open(packets, "wb") as f:
            f.write(b"".join(packet(i, 0, 2) for i in range(64)))
        runs = {"top": ["top", "--json", "-o"], "serve": ["serve", "--port", "0", "--record"]}
        for name, run in runs.items():
            for remedy, status, record_size in [([], 1, 4), (["--new"], 0, 13),
                                                (["--force"], 0, 4)]:
                with self.subTest(name=name, remedy=remedy):
                    output = self.path(name + ".qvd")
                    self.assertEqual(q("capture", "-q", "--new", "-o", output, "--format", "raw",
                                       "--record-size", "4", packets).returncode, 0)
                    with open(packets, "rb") as source:
                        result = subprocess.run(
                            command(*run, output, "--format", "packet", *remedy, "-"),
                            stdin=source, capture_output=True, text=True, timeout=WAIT)
                    self.assertEqual(result.returncode, status, result.stderr)
                    if status:
                        self.assertIn("--new starts the file afresh, --force appends anyway",
                                      result.stderr)
                    self.assertEqual(header(output)[2], record_size)


if __name__ == "__main__":
    live_test.BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
