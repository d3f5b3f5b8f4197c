#!/usr/bin/env python3
"""Following a format-1 capture: the records a second a capture writes to its
file against those a follower (CaptureFile.follow) hands to Python meanwhile.

The trace is the one of the C++ capture benchmark (bench/capture_bench.cpp):
the first 2 MiB of `quorvental synth --format serial --records 6291456 --seed
43`, 32 times over, which decodes to 2.2 GB of records. A capture writes it
unpaced into a new file, from memory through a Stream of this process (or,
with --writer command, as `quorvental capture` in a process of its own),
while a thread of this process follows the file from its first record to the
capture's end. Then a follower reads the finished file alone, which is how
fast follow() can go at all. Each measurement is the fastest of --runs.

    QUORVENTAL_LIBRARY=build/release/src/libquorvental.so \\
    QUORVENTAL_COMMAND=build/release/tools/quorvental/quorvental \\
        /usr/bin/python3 python/bench/follow_bench.py

Without the environment variables the release build's library and command
are used. Prints one line per run and the table row.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))  # the package as it stands in the tree
RELEASE = os.path.join(ROOT, "build", "release")
os.environ.setdefault("QUORVENTAL_LIBRARY", os.path.join(RELEASE, "src", "libquorvental.so"))
COMMAND = os.environ.get("QUORVENTAL_COMMAND") or os.path.join(RELEASE, "tools", "quorvental",
                                                               "quorvental")

import quorvental  # noqa: E402
from quorvental import _lock  # noqa: E402

PATTERN_BYTES = 2 << 20
PATTERN_RECORDS = PATTERN_BYTES // 8 * 24  # as the C++ benchmark asks the generator
SEED = 43


def trace(folder, repeat):
    """The benchmark trace: the generator's first 2 MiB, `repeat` times."""
    path = os.path.join(folder, "pattern.bin")
    subprocess.run([COMMAND, "synth", "--format", "serial", "--records", str(PATTERN_RECORDS),
                    "--seed", str(SEED), "-o", path], check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as file:
        pattern = file.read()[:PATTERN_BYTES].ljust(PATTERN_BYTES, b"\0")
    return pattern * repeat


class Follower(threading.Thread):
    """Follows `path` from record 0 once `ready` says the capture writes it."""

    def __init__(self, path, ready, block):
        super().__init__(daemon=True)
        self.path, self.ready, self.block = path, ready, block
        self.records, self.last, self.error = 0, None, None

    def run(self):
        try:
            self.ready()
            for records in quorvental.open_capture(self.path).follow(timeout=5,
                                                                      chunksize=self.block):
                self.records += len(records)
                self.last = time.monotonic()  # the last record is in Python's hands
        except BaseException as error:  # pylint: disable=broad-except
            self.error = error


def _when_written(path):
    """Waits until a capture holds `path` and has written its fresh header."""
    while not (_lock.held(path) and os.path.getsize(path) >= 32):
        time.sleep(0.0005)


def capture_in_stream(path, data):
    """Starts the capture on a thread of its own (the start returns only after
    the worker's set-up, by when a short capture may be over) and returns a
    wait() for its end."""
    stream = quorvental.Stream(path)
    started = threading.Thread(target=stream.start, args=(data,),
                               kwargs={"new": True, "format": "serial"})
    started.start()

    def wait():
        started.join()
        stream.wait()
        stream.close()
    return wait


def capture_in_command(path, data_file):
    """Starts `quorvental capture` of the data file; returns a wait() for its end."""
    process = subprocess.Popen([COMMAND, "capture", "--format", "serial", "--new", "--quiet",
                                "-o", path, data_file])

    def wait():
        if process.wait() != 0:
            raise RuntimeError(f"quorvental capture failed ({process.returncode})")
    return wait


def followed_run(folder, data, data_file, writer, block, followed=True):
    """One capture into a new file, followed unless not `followed`: its
    records, the seconds it took, when the follower had the last record, and
    the file."""
    path = os.path.join(folder, "follow.qvd")
    if os.path.exists(path):
        os.remove(path)
    # Every capture starts with no dirty pages left by the one before, which
    # the kernel would otherwise throttle it to write back.
    os.sync()
    start = time.monotonic()
    if writer == "stream":
        wait = capture_in_stream(path, data)
    else:
        wait = capture_in_command(path, data_file)
    if not followed:
        wait()
        return None, time.monotonic() - start, None, path
    follower = Follower(path, lambda: _when_written(path), block)
    follower.start()
    wait()
    written = time.monotonic()
    follower.join()
    if follower.error is not None:
        raise follower.error
    header = quorvental.examine_capture(path).header
    if follower.records != header.record_count:
        raise RuntimeError(f"followed {follower.records} of {header.record_count} records")
    return header.record_count, written - start, follower.last - start, path


def alone_run(path, block):
    start = time.monotonic()
    count = 0
    for records in quorvental.open_capture(path).follow(timeout=0, chunksize=block):
        count += len(records)
    return count, time.monotonic() - start


def report(count, runs, writer, mib):
    """The rates in records a second, and the table's two rows: the follower
    during the run with the fastest followed capture, and the fastest follower
    alone against the fastest followed capture. Their ratios are speed-ups (records/s of the
    follower over the capture's)."""
    write, follow, _, _ = min(runs)
    alone = min(run[2] for run in runs)
    unfollowed = min(run[3] for run in runs)
    lags = [1000 * (run[1] - run[0]) for run in runs]
    rate = lambda seconds: count / seconds / 1e6  # noqa: E731
    print(f"capture ({writer}): {rate(write):.1f} M records/s; follower during it: "
          f"{rate(follow):.1f} M records/s ({write / follow:.2f}x, lag {min(lags):.1f} to "
          f"{max(lags):.1f} ms); follower alone: {rate(alone):.1f} M records/s "
          f"({write / alone:.2f}x); capture without a follower: {rate(unfollowed):.1f} M "
          "records/s")
    capture = f"the format-1 capture ({'quorvental capture' if writer == 'command' else 'Stream'})"
    print(f"| follow() during {capture}, to its last record vs the capture, records/s | "
          f"{mib} MiB of words | {rate(follow):.1f} M/s | {rate(write):.1f} M/s | "
          f"{write / follow:.2f}x | none | - |")
    print(f"| follow() of the finished file vs {capture} writing it, records/s | "
          f"{mib} MiB of words | {rate(alone):.1f} M/s | {rate(write):.1f} M/s | "
          f"{write / alone:.2f}x | >= 1.00x | {'yes' if alone <= write else 'NO'} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=32, help="2 MiB patterns (default 32)")
    parser.add_argument("--runs", type=int, default=3, help="runs; the fastest counts")
    parser.add_argument("--writer", choices=("stream", "command"), default="stream")
    parser.add_argument("--block", type=int, default=1 << 18, help="follow()'s chunksize")
    parser.add_argument("--dir", help="scratch folder (default: a temporary one)")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="quorvental_follow_", dir=args.dir)
    try:
        data = trace(folder, args.repeat)
        data_file = os.path.join(folder, "input.bin")
        with open(data_file, "wb") as file:
            file.write(data)
        runs = []
        for run in range(args.runs):
            count, write, follow, path = followed_run(folder, data, data_file, args.writer,
                                                      args.block)
            _, alone = alone_run(path, args.block)
            unfollowed = followed_run(folder, data, data_file, args.writer, args.block,
                                      followed=False)[1]
            os.remove(path)
            print(f"run {run + 1}: {count} records; written in {write:.3f} s, the last one "
                  f"followed at {follow:.3f} s (lag {1000 * (follow - write):.1f} ms), the "
                  f"finished file followed alone in {alone:.3f} s; written unfollowed in "
                  f"{unfollowed:.3f} s")
            runs.append((write, follow, alone, unfollowed))
        report(count, runs, args.writer, len(data) >> 20)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
