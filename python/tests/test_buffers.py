import os
import subprocess
import sys

import numpy as np
import pytest

import quorvental as qv

RINGS = [qv.TraceBuffer, qv.LargeTraceBuffer]


def records(values):
    out = np.zeros(len(values), dtype=qv.RECORD_DTYPE)
    out["value"] = values
    out["kind"] = 15
    out["extra"] = np.asarray(values) * 2
    return out


@pytest.mark.parametrize("ring_class", RINGS)
def test_a_ring_keeps_the_newest_records_oldest_first(ring_class):
    with ring_class(8 * 13, 13, "ring.qvd") as ring:
        assert ring.slot_range() == range(0) and ring.get_all().shape == (0,) and len(ring) == 0
        ring.put(records(range(5)))
        assert ring.slot_range() == range(0, 5) and ring.wrap_count == 0
        ring.put(records(range(5, 20)).tobytes())  # bytes work as well
        assert ring.slot_range() == range(4, 12) and len(ring) == ring.capacity == 8
        assert ring.total == 20 and ring.wrap_count == 2
        newest = ring.get_all()
        assert newest.dtype == qv.RECORD_DTYPE
        np.testing.assert_array_equal(newest, records(range(12, 20)))
        np.testing.assert_array_equal(ring.read_slots(6, 10)["value"], [14, 15, 16, 17])  # across
        slots = ring.slot_range()
        np.testing.assert_array_equal(ring.read_slots(slots.start, slots.stop), newest)
        with pytest.raises(qv.RangeError):
            ring.read_slots(8, 9)
        ring.reset()
        assert (ring.slot_range(), ring.total) == (range(0), 0)


@pytest.mark.parametrize("ring_class", RINGS)
def test_records_of_other_sizes_are_rows_of_bytes(ring_class):
    rows = np.arange(30, dtype=np.uint8).reshape(10, 3)
    with ring_class(4 * 3, 3) as ring:
        ring.put(rows)
        got = ring.get_all()
    assert got.dtype == np.uint8 and got.shape == (4, 3)
    np.testing.assert_array_equal(got, rows[-4:])


@pytest.mark.parametrize("ring_class", RINGS)
@pytest.mark.parametrize("bad, error", [
    (b"12345", ValueError), ("text", TypeError), (np.zeros(7, np.uint8), ValueError)])
def test_only_whole_records_are_stored(ring_class, bad, error):
    with ring_class(4 * 13, 13) as ring:
        with pytest.raises(error):
            ring.put(bad)
        assert ring.total == 0


@pytest.mark.parametrize("ring_class", [qv.TraceBuffer, qv.LargeTraceBuffer])
def test_work_files_go_with_the_ring_unless_kept(ring_class, tmp_path):
    with ring_class(4 * 13, 13) as ring:
        private = os.path.dirname(ring.path)
        assert os.path.exists(ring.path) and private != str(tmp_path)
        assert os.listdir(private) == [os.path.basename(ring.path)]
    assert not os.path.exists(private)  # the folder goes with the ring
    assert os.listdir(tmp_path) == []
    with ring_class(4 * 13, 13, tmp_path / "kept.qvd", keep_file=True):
        pass
    assert (tmp_path / "kept.qvd").stat().st_size == 4 * 13
    with pytest.raises(qv.NoObjectError) as caught:
        len(ring)
    assert caught.value.code == -1


RING_OWNER = """
import sys, numpy as np, quorvental as qv
ring = qv.TraceBuffer(4 * 13, 13)
ring.put(np.full(4 * 13, int(sys.argv[1]), np.uint8))
print("stored", flush=True)
sys.stdin.readline()
print(sorted(set(ring.get_all().view(np.uint8).tolist())))
"""


def test_rings_of_two_processes_in_one_folder_keep_their_own_records(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(qv.__file__)))
    run = [sys.executable, "-c", RING_OWNER]
    first = subprocess.Popen(run + ["1"], cwd=tmp_path, env=env, text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert first.stdout.readline() == "stored\n"
    second = subprocess.run(run + ["2"], cwd=tmp_path, env=env, input="\n", text=True,
                            capture_output=True, check=True)
    assert second.stdout.splitlines()[-1] == "[2]"
    out, _ = first.communicate("\n", timeout=30)
    assert out.splitlines()[-1] == "[1]"


def test_a_ring_whose_file_cannot_be_made_raises(tmp_path):
    with pytest.raises(qv.QuorventalError, match="missing"):
        qv.TraceBuffer(4 * 13, 13, tmp_path / "missing" / "ring.qvd")


def test_the_large_ring_counts_past_32_bits(tmp_path):
    size = (5 << 30) // 13 * 13  # a sparse work file of 5 GiB
    with qv.LargeTraceBuffer(size, 13, tmp_path / "large.qvd") as ring:
        ring.put(records([1, 2, 3]))
        assert (ring.slot_range(), ring.total) == (range(0, 3), 3)
        np.testing.assert_array_equal(ring.read_slots(1, 3)["value"], [2, 3])
        with pytest.raises(OverflowError):
            ring.read_slots(0, 1 << 32)


def test_limit_notifications_and_turning_them_off():
    calls = []
    with qv.TraceBuffer(4 * 13, 13) as ring:
        ring.on_limit(3, lambda *args: calls.append(args))
        ring.put(records(range(7)))
        ring.put(records([7]))
        assert calls == [(3, 4, 7), (0, 4, 8)]
        ring.on_limit(None)
        ring.put(records(range(10)))
        assert len(calls) == 2


def test_an_exception_in_the_limit_callback_comes_back_from_put():
    def fail(first, count, total):
        raise KeyError(total)

    with qv.TraceBuffer(4 * 13, 13) as ring:
        ring.on_limit(2, fail)
        with pytest.raises(KeyError):
            ring.put(records(range(3)))
        assert ring.total == 3  # the records were stored
        ring.put(records([]))  # no call: the exception was raised once
        with pytest.raises(TypeError):
            ring.on_limit(2, None)
