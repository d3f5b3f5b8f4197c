import dataclasses
import os
import subprocess
import sys

import numpy as np
import pytest

import quorvental as qv
from conftest import packets

GOOD = qv.CaptureHeader(format=2, total_length=32 + 3 * 13, record_size=13, record_count=3,
                        first=0, last=2, status=0, marker=0x01000000)


def write_capture(path, header, body=None):
    if body is None:
        body = bytes(range(header.total_length - 32))
    path.write_bytes(header.to_bytes() + body)
    return path


def test_a_capture_opens_with_its_header_and_mapped_records():
    qv.capture(packets([7, 8, 9]), "run.qvd", format="packet")
    with qv.open_capture("run.qvd") as trace:
        assert trace.header == GOOD
        assert isinstance(trace.records, np.memmap) and not trace.records.flags.writeable
        np.testing.assert_array_equal(trace.records["value"], [7, 8, 9])
        assert len(trace) == 3


def test_header_layout_is_eight_little_endian_words(tmp_path):
    raw = bytes.fromhex("03000000" "a2000000" "0d000000" "0a000000"
                        "00000000" "09000000" "f9ffffff" "00000001")
    header = qv.CaptureHeader.from_bytes(raw)
    assert header == qv.CaptureHeader(3, 162, 13, 10, 0, 9, -7, 0x01000000)
    assert header.to_bytes() == raw
    foreign = dataclasses.replace(header, marker=0x12345678)
    assert qv.CaptureHeader.from_bytes(foreign.to_bytes()) == foreign
    with pytest.raises(ValueError):
        qv.CaptureHeader.from_bytes(raw[:31])


def test_a_failed_capture_and_unfinished_files_still_open(tmp_path):
    failed = qv.open_capture(write_capture(tmp_path / "a.qvd", dataclasses.replace(GOOD, status=-7)))
    assert failed.header.status == -7 and failed.verdict == "finished"
    assert "status is -7" in failed.reason
    # A capture appending to the file is running: every whole record on file
    # opens, as the command reads them, not the partial one behind them.
    longer = qv.open_capture(write_capture(tmp_path / "b.qvd", GOOD, bytes(range(3 * 13 + 20))))
    assert len(longer) == 4 and longer.verdict == "unfinished"
    assert longer.records[3]["value"] == int.from_bytes(bytes(range(39, 43)), "little")
    # One running on a new file: its fresh header counts no record yet.
    fresh = dataclasses.replace(GOOD, total_length=0, record_count=0, last=-1)
    running = qv.open_capture(write_capture(tmp_path / "c.qvd", fresh, bytes(39)))
    assert len(running) == 3 and "has not finished" in running.reason
    assert qv.examine_capture(tmp_path / "c.qvd").extent == 3


def test_records_of_another_size_are_rows_of_bytes(tmp_path):
    raw = dataclasses.replace(GOOD, format=0, record_size=4, total_length=32 + 10,
                              record_count=2, last=1)
    records = qv.open_capture(write_capture(tmp_path / "raw.qvd", raw)).records
    assert records.shape == (2, 4) and records.dtype == np.uint8
    np.testing.assert_array_equal(records.reshape(-1), range(8))


def test_an_empty_capture_has_no_records(tmp_path):
    empty = dataclasses.replace(GOOD, total_length=32, record_count=0, last=-1)
    trace = qv.open_capture(write_capture(tmp_path / "empty.qvd", empty))
    assert trace.records.shape == (0,) and trace.records.dtype == qv.RECORD_DTYPE


DAMAGED = {
    "foreign marker": (dict(marker=0x12345678), "not a header that a capture wrote"),
    "no record size": (dict(record_size=0), "recordSize is 0"),
    "decoded records of 16 bytes": (dict(record_size=16, total_length=32 + 48),
                                    r"records of format 2 \(packet\) are 13 bytes"),
    "counts without a length": (dict(total_length=0), "recordCount is 3"),
    "length below the header": (dict(total_length=20), "less than the header"),
    "count against length": (dict(record_count=4), "recordCount is 4"),
    "first": (dict(first=1), "first is 1"),
    "last": (dict(last=7), "last is 7"),
}


@pytest.mark.parametrize("change, reason", DAMAGED.values(), ids=DAMAGED.keys())
def test_a_damaged_or_foreign_header_is_a_file_error_with_the_reason(change, reason, tmp_path):
    path = write_capture(tmp_path / "bad.qvd", dataclasses.replace(GOOD, **change), bytes(39))
    with pytest.raises(qv.FileError, match=reason) as caught:
        qv.open_capture(path, strict=True)
    assert caught.value.code == -5


@pytest.mark.parametrize("content, reason", [
    (b"", "too short"), (GOOD.to_bytes()[:31], "too short"),
    (GOOD.to_bytes() + bytes(30), "cut off")])
def test_short_files_are_file_errors(content, reason, tmp_path):
    (tmp_path / "short.qvd").write_bytes(content)
    with pytest.raises(qv.FileError, match=reason):
        qv.open_capture(tmp_path / "short.qvd", strict=True)


def test_a_missing_file_is_a_file_error(tmp_path):
    with pytest.raises(qv.FileError, match="missing.qvd"):
        qv.open_capture(tmp_path / "missing.qvd")


def test_a_2_gb_capture_opens_without_reading_its_records(tmp_path):
    count = (2 << 30) // 13
    big = dataclasses.replace(GOOD, total_length=32 + count * 13, record_count=count,
                              last=count - 1)
    path = tmp_path / "big.qvd"
    with open(path, "wb") as file:  # sparse: only the header and the last record hold data
        file.write(big.to_bytes())
        file.seek(32 + (count - 1) * 13)
        file.write(bytes.fromhex("2a000000" "0f" "05000000" "00000000"))
    trace = qv.open_capture(path)
    assert len(trace) == count
    assert tuple(trace.records[-1]) == (42, 15, 5, 0)
    assert trace.records[count // 2]["value"] == 0
    trace.close()


def test_capture_files_are_judged_by_the_library_and_need_it(tmp_path):
    write_capture(tmp_path / "run.qvd", GOOD)
    script = ("import quorvental as qv\n"
              "try:\n    qv.open_capture('run.qvd')\n"
              "except qv.LibraryNotFoundError as e:\n    print(e)\n")
    env = dict(os.environ, QUORVENTAL_LIBRARY=str(tmp_path / "nothing.so"))
    env["PYTHONPATH"] = os.path.dirname(os.path.dirname(qv.__file__))
    out = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path, check=True,
                         capture_output=True, text=True).stdout
    assert "nothing.so" in out


@pytest.mark.parametrize("cut, remedy", [
    (6, "quorvental recover --trim cut.qvd makes the header count them and cuts off the 6 bytes "
        "behind them, a partial record"),
    (0, "quorvental recover cut.qvd makes the header count them")])
def test_a_cut_off_file_warns_once_and_names_recover(cut, remedy):
    qv.capture(packets(range(100)), "run.qvd", format="packet", mode="w")
    with open("run.qvd", "rb") as whole, open("cut.qvd", "wb") as part:
        part.write(whole.read(32 + 74 * 13 + cut))
    with pytest.warns(UserWarning) as caught:
        with qv.open_capture("cut.qvd") as trace:
            assert len(trace) == 74
    assert [str(w.message) for w in caught] == [
        f"cut.qvd: the file is {(100 - 74) * 13 - cut} bytes shorter than totalLength "
        f"({32 + 100 * 13}): it was cut off. The file holds 74 whole records, the header counts "
        f"100. Reading them; {remedy}."]
