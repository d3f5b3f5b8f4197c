#!/usr/bin/env python3
"""top --trace itm --tpiu 1 on a live TCP stream of TPIU frames, as a probe
server sends them: the PC samples per range, and with --exceptions a row per
exception, its own time in timestamp cycles.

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
    data = bytes(data) + bytes(-len(data) % 14)  # zero bytes: ITM's sync padding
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
        with tempfile.TemporaryDirectory(prefix="quorvental-itm.") as tmp:
            run = subprocess.run(RUNNER + [BINARY, "top", "--trace", "itm", "--tpiu", "1",
                                           "--json", "--interval", "0.05", "--min-share", "0"]
                                 + list(options) + [serve(stream())],
                                 capture_output=True, text=True, timeout=WAIT, cwd=tmp)
        self.assertEqual(run.returncode, 0, run.stderr)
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

    def test_exceptions_own_time(self):
        rows = self.rows(self.top("--exceptions"))
        self.assertEqual(rows, {"SysTick (exception 15)": 50 * 10,
                                "(exception 44, IRQ 28)": 50 * 20}, rows)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main()
