#!/usr/bin/env python3
"""A Python host of Quorvental through the quorvental package.

Captures a raw sample file, opens the capture file as numpy records, stores
them in a ring that keeps only the newest eight and reads the ring back.
Exits with 0 when every record came back as captured.

    QUORVENTAL_LIBRARY=path/to/libquorvental.so capture_and_ring.py examples/data/sample_raw.bin

Without the package installed, the package in python/ of the repository is used.
"""
import argparse
import os
import sys
import tempfile

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import numpy as np  # noqa: E402
import quorvental  # noqa: E402

RECORD_SIZE = 16
RING_RECORDS = 8


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sample", help="raw sample file of whole 16-byte records")
    args = parser.parse_args()
    with open(args.sample, "rb") as file:
        sample = np.frombuffer(file.read(), dtype=np.uint8).reshape(-1, RECORD_SIZE)
    print(quorvental.version())

    with tempfile.TemporaryDirectory(prefix="quorvental_python_") as work:
        with open(args.sample, "rb") as file:
            trace = quorvental.capture(file, os.path.join(work, "capture.qvd"), format="raw",
                                       record_size=RECORD_SIZE)
        with trace:
            print(f"captured records {trace.header.first} to {trace.header.last}")
            if not np.array_equal(trace.records, sample):
                print("capture_and_ring.py: the captured records differ from the sample",
                      file=sys.stderr)
                return 1
            with quorvental.TraceBuffer(RING_RECORDS * RECORD_SIZE, RECORD_SIZE,
                                        os.path.join(work, "ring.qvd")) as ring:
                ring.put(trace.records)
                slots = ring.slot_range()  # half-open, as Python's ranges
                print(f"ring holds {len(ring)} of {ring.total} records from slot {slots.start}, "
                      f"wrapped {ring.wrap_count} times")
                newest = np.asarray(ring)  # oldest first
            if not np.array_equal(newest, sample[-RING_RECORDS:]):
                print("capture_and_ring.py: the ring does not hold the newest records",
                      file=sys.stderr)
                return 1
    print(f"Python interface: {len(sample)} records captured, ring OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
