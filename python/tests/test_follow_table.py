"""The table of follow scenarios (tests/data/follow_scenarios.txt) through the
package's follower: the library's (qv_follow_*), as CaptureFile.follow uses
it, one look at a time, each look's answer and records checked as the
library's and the command's tests check them."""
import os
import shutil
import struct

import pytest

from quorvental import _library as c
from quorvental import _lock
from quorvental.capture_file import _Follower
from quorvental.errors import FileError

TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "tests", "data", "follow_scenarios.txt")
RECORD_SIZE = 13
EVENTS = {c.QV_FOLLOW_RECORDS: "records", c.QV_FOLLOW_ENDED: "ended",
          c.QV_FOLLOW_UNFINISHED: "unfinished", c.QV_FOLLOW_WAITING: "waiting"}


def _scenarios():
    scenarios = []
    with open(TABLE) as table:
        for line in table:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            op, _, argument = line.partition(" ")
            if op == "scenario":
                name, *options = argument.split()
                settings = dict(option.split("=") for option in options)
                scenarios.append((name, int(settings.get("settle", 3600000)),
                                  int(settings.get("from", 0)), []))
            else:
                scenarios[-1][3].append((op, argument.strip()))
    return [pytest.param(*scenario[1:], id=scenario[0]) for scenario in scenarios]


def record_bytes(capture, index):
    return bytes([capture]) + struct.pack("<I", index) + bytes([capture]) * 8


class ScenarioFile:
    """The scenario's capture file, written as captures write one."""

    def __init__(self, path):
        self.path, self.lock, self.capture, self.records, self.format = path, None, 0, 0, 0

    def do(self, op, argument):
        getattr(self, "_" + op)(argument)

    def _lock(self, _):
        self.lock = _lock.take(self.path)
        assert isinstance(self.lock, int)

    def _unlock(self, _):
        _lock.release(self.lock)
        self.lock = None

    def _start(self, argument):
        self.capture, self.records, self.format = self.capture + 1, 0, int(argument)
        with open(self.path, "wb"):
            pass
        self._header(0)

    def _append(self, argument):
        with open(self.path, "ab") as file:
            for _ in range(int(argument)):
                file.write(record_bytes(self.capture, self.records))
                self.records += 1

    def _finish(self, _):
        self._header(32 + self.records * RECORD_SIZE)

    def _cut(self, argument):
        with open(self.path, "ab") as file:
            file.truncate(int(argument))

    def _replace(self, _):
        shutil.copyfile(self.path, self.path + ".new")
        os.replace(self.path + ".new", self.path)

    def _header(self, total_length):
        count = self.records if total_length else 0
        header = struct.pack("<iIIIiiiI", self.format, total_length, RECORD_SIZE, count, 0,
                             count - 1, 0, 0x01000000)
        with open(self.path, "r+b") as file:
            file.write(header)


def _look(follower):
    """One look: (event name, reason, records delivered as bytes)."""
    try:
        answer, available = follower.next(0)
        if answer != c.QV_FOLLOW_RECORDS:
            return EVENTS[answer], follower.reason(), b""
        return "records", "", follower.read(available).tobytes()
    except FileError as error:
        event = "started_afresh" if "started the file afresh" in str(error) else "failed"
        return event, str(error), b""


@pytest.mark.parametrize("settle, start, steps", _scenarios())
def test_every_scenario_of_the_table(settle, start, steps, tmp_path):
    file = ScenarioFile(str(tmp_path / "followed.qvd"))
    during = []

    def lock(path):
        for op, argument in during:
            file.do(op, argument)
        during.clear()
        held = _lock.held(path)
        return -1 if held is None else int(held)

    follower = _Follower(file.path, start, settle / 1000, lock)
    delivered, first_capture = 0, None
    try:
        for number, (op, argument) in enumerate(steps, 1):
            where = f"step {number} ({op} {argument})"
            if op == "during":
                during.extend(tuple((part.strip() + " ").split(" ", 1)) for part in
                              argument.split(","))
                during[:] = [(o, a.strip()) for o, a in during]
                continue
            if op != "look":
                file.do(op, argument)
                continue
            expected, _, rest = argument.partition(" ")
            event, reason, records = _look(follower)
            assert event == expected, f"{where}: answered {event} ({reason})"
            if expected == "records":
                assert len(records) == int(rest) * RECORD_SIZE, where
            else:
                assert rest in reason, where
            for offset in range(0, len(records), RECORD_SIZE):
                first_capture = first_capture or records[offset]
                wanted = record_bytes(first_capture, start + delivered)
                assert records[offset:offset + RECORD_SIZE] == wanted, \
                    f"{where}: record {start + delivered} is not the first capture's"
                delivered += 1
    finally:
        follower.close()
        _lock.release(file.lock)
