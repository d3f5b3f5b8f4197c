#!/usr/bin/env python3
"""The ITM subcommands end to end on a TPIU stream made here: top --trace itm
--tpiu 1 on a live TCP stream, as a probe server sends it (the PC samples per
range; with --exceptions a row per exception, its own time in timestamp
cycles); profile --exceptions --json, export --trace-events and itm --port on
the same bytes in a file.

Usage: itm_live_test.py PATH-TO-QUORVENTAL  (QV_RUNNER=wine for the .exe)
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BINARY = None
RUNNER = os.environ.get("QV_RUNNER", "").split()
WAIT = 60


def frames(source, data):
    """`data` of TPIU source `source` in frames of one ID byte and 14 data
    bytes, an even byte's low bit in the frame's last byte."""
    out = bytearray()
    # Filled up with one-byte packets that change nothing: the stimulus page 0.
    data = bytes(data) + b"\x08" * (-len(data) % 14)
    for at in range(0, len(data), 14):
        chunk, aux = data[at:at + 14], 0
        frame = bytearray([source << 1 | 1])
        for i, b in enumerate(chunk):
            position = i + 1
            if position % 2 == 0:
                aux |= (b & 1) << (position // 2)
                b &= 0xFE
            frame.append(b)
        frame.append(aux)
        out += frame
    return bytes(out)


def pc_sample(pc):
    return bytes([0x17]) + pc.to_bytes(4, "little")


def exception(number, event):
    return bytes([0x0E, number & 0xFF, (number >> 8) | event << 4])


def timestamp(delta):  # the long form, for any delta below 2^14
    return bytes([0xC0, 0x80 | (delta & 0x7F), delta >> 7])


def stream():
    """1000 PC samples (600 at 0x1000, 400 at 0x2000) and 50 runs of
    exception 44 of 30 cycles with exception 15 of 10 nested in it, in
    TPIU frames with another source between."""
    itm = bytearray()
    for i in range(1000):
        itm += pc_sample(0x1000 if i % 5 < 3 else 0x2000)
        if i % 20 == 0:
            itm += exception(44, 1) + timestamp(100)
            itm += exception(15, 1) + timestamp(10)   # 44 ran 10
            itm += exception(15, 2) + timestamp(10)   # 15 ran 10
            itm += exception(44, 3) + timestamp(0)
            itm += exception(44, 2) + timestamp(10)   # 44 ran 10 more
            itm += exception(0, 3) + timestamp(0)
    out = bytearray()
    for at in range(0, len(itm), 140):
        out += frames(1, itm[at:at + 140]) + frames(2, b"\x55" * 28)
    return bytes(out)


def serve(data, chunk=997, pause=0.01):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def run():
        connection, _ = listener.accept()
        for at in range(0, len(data), chunk):
            connection.sendall(data[at:at + chunk])
            time.sleep(pause)
        connection.close()
        listener.close()

    threading.Thread(target=run, daemon=True).start()
    return "tcp://127.0.0.1:%d" % listener.getsockname()[1]


class ItmLiveTest(unittest.TestCase):
    def top(self, *options):
        run = self.q("top", "--trace", "itm", "--tpiu", "1", "--json", "--interval", "0.05",
                       "--min-share", "0", *options, serve(stream()))
        intervals = [json.loads(line) for line in run.stdout.splitlines()]
        self.assertEqual(intervals[-1]["state"], "ended", run.stdout)
        return intervals[-1]

    def rows(self, last):
        return {row["function"] or "%#x-%#x" % (row["start"], row["end"]): row["runRecords"]
                for row in last["rows"]}

    def test_pc_samples_per_range(self):
        last = self.top()
        rows = self.rows(last)
        self.assertEqual(rows, {"0x1000-0x1100": 600, "0x2000-0x2100": 400}, last)

    def q(self, *args):
        run = subprocess.run(RUNNER + [BINARY] + list(args), capture_output=True, text=True,
                             timeout=WAIT, cwd=self.tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quorvental-itm.")
        self.tmp = self.dir.name
        with open(os.path.join(self.tmp, "swo.bin"), "wb") as f:
            f.write(stream() + frames(1, b"\x01H\x01i"))  # "Hi" on port 0

    def tearDown(self):
        self.dir.cleanup()

    def test_profile_exceptions_json(self):
        out = self.q("profile", "--exceptions", "--trace", "itm", "--tpiu", "1", "--json",
                       "swo.bin").stdout
        rows = {r["number"]: r for r in json.loads(out)["exceptions"]}
        self.assertEqual(rows[44], {"number": 44, "irq": 28, "name": None, "entries": 50,
                                    "total": 1000, "max": 20, "inclusive": 1500})
        self.assertEqual(rows[15], {"number": 15, "irq": None, "name": "SysTick",
                                    "entries": 50, "total": 500, "max": 10, "inclusive": 500})

    def test_export_and_ports(self):
        self.q("export", "--trace-events", "--trace", "itm", "--tpiu", "1", "-o", "t.json",
                 "swo.bin")
        with open(os.path.join(self.tmp, "t.json")) as f:
            events = json.load(f)["traceEvents"]
        slices = [e for e in events if e["ph"] in "BE" and e.get("tid") == 1]
        self.assertEqual(len(slices), 200)
        self.assertEqual([e["ph"] for e in slices[:4]], ["B", "B", "E", "E"])
        self.assertEqual(slices[0]["name"], "exception 44")
        self.assertEqual(slices[1]["name"], "SysTick")
        self.assertEqual(slices[2]["ts"] - slices[1]["ts"], 10)
        self.assertEqual(sum(e["ph"] == "C" for e in events), 1000)
        self.assertEqual(self.q("itm", "--tpiu", "1", "swo.bin").stdout, "Hi")

    def test_a_raw_capture_reads_as_the_plain_file(self):
        # A record a frame: the capture holds every byte.
        self.q("capture", "--format", "raw", "--record-size", "16", "-q", "-o", "swo.qvd",
               "swo.bin")
        dump = ["dump", "--trace", "itm", "--tpiu", "1", "--json"]
        self.assertEqual(self.q(*dump, "swo.qvd").stdout, self.q(*dump, "swo.bin").stdout)
        self.q("synth", "--format", "serial", "-o", "serial.bin", "--records", "100")
        self.q("capture", "--format", "serial", "-q", "-o", "serial.qvd", "serial.bin")
        run = subprocess.run(RUNNER + [BINARY] + dump + ["serial.qvd"], capture_output=True,
                             text=True, timeout=WAIT, cwd=self.tmp)
        self.assertEqual(run.returncode, 1)
        self.assertIn("not the bytes of an ITM stream", run.stderr)

    def test_exceptions_own_time(self):
        rows = self.rows(self.top("--exceptions"))
        self.assertEqual(rows, {"SysTick (exception 15)": 50 * 10,
                                "(exception 44, IRQ 28)": 50 * 20}, rows)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
