import io
import time
import warnings

import numpy as np
import pytest

import quorvental as qv
from conftest import packets

VALUES = np.arange(100, 140, dtype=np.uint32)
EXTRAS = VALUES * 3
KINDS = np.where(np.arange(40) % 5 == 4, 1, 2)  # every fifth packet makes no record
PACKETS = packets(VALUES, KINDS, EXTRAS)
KEPT = KINDS == 2


def uneven_chunks(data, sizes=(1, 31, 45, 7, 0, 100)):
    """Chunks cutting packets anywhere, with an empty chunk (nothing yet) among them."""
    position, k = 0, 0
    while position < len(data):
        size = sizes[k % len(sizes)]
        yield data[position:position + size]
        position += size
        k += 1


SOURCES = {
    "bytes": lambda data: data,
    "memoryview of a numpy array": lambda data: memoryview(np.frombuffer(data, np.uint8)),
    "binary file": io.BytesIO,
    "chunks": uneven_chunks,
}


@pytest.mark.parametrize("source", SOURCES.values(), ids=SOURCES.keys())
def test_capture_takes_every_kind_of_source_in_whole_packets(source):
    trace = qv.capture(source(PACKETS), "run.qvd", format="packet-ext")
    assert trace.header.format == 3 and trace.header.status == 0
    records = trace.records
    assert records.dtype == qv.RECORD_DTYPE
    np.testing.assert_array_equal(records["value"], VALUES[KEPT])
    np.testing.assert_array_equal(records["extra"], EXTRAS[KEPT])
    assert (records["kind"] == 15).all() and (records["reserved"] == 0).all()


def test_stream_appends_reads_ranges_and_counts():
    with qv.Stream("run.qvd") as stream:
        assert stream.record_range() == range(0)
        stream.start(packets([1, 2, 3]), mode="w", format="packet")
        assert stream.wait(timeout=10)
        stream.start(packets([4, 5]), format=2)  # appended
        stream.wait()
        assert stream.record_range() == range(0, 5)
        assert stream.input_count == 2 * 32
        assert stream.record_count == (32 + 5 * 13) // 13  # the file, header included
        np.testing.assert_array_equal(stream.read_records(1, 4)["value"], [2, 3, 4])
        assert stream.read_records(5, 5).shape == (0,)
        with pytest.raises(IndexError) as caught:  # a RangeError
            stream.read_records(3, 6)
        assert caught.value.code == -4
        with pytest.raises(ValueError):
            stream.read_records(1, 0)
        with pytest.raises(OverflowError):
            stream.read_records(1 << 31, (1 << 31) + 1)  # never cut to 32 bits
        stream.delete_file()
        assert stream.record_range() == range(0)


def test_serial_capture_matches_the_command_and_counts_trace_words(command, tmp_path):
    command("synth", "--format", "serial", "-o", "trace.bin", "--records", 3000)
    command("capture", "--format", "serial", "-o", "reference.qvd", "--new", "-q", "trace.bin")
    data = (tmp_path / "trace.bin").read_bytes()
    reference = qv.open_capture("reference.qvd")
    with qv.Stream("run.qvd") as stream:
        stream.start(data, mode="w", format="serial")
        stream.wait()
        assert stream.input_count == len(data) // 8
    ours = qv.open_capture("run.qvd")
    assert ours.header == reference.header
    np.testing.assert_array_equal(ours.records, reference.records)


def test_address_map_sees_rewrites_and_refuses_addresses(command, tmp_path):
    command("synth", "--format", "serial", "-o", "trace.bin", "--records", 3000)
    data = (tmp_path / "trace.bin").read_bytes()
    plain = qv.capture(data, "plain.qvd", format="serial").records["value"]
    seen = []

    def identity(address):
        seen.append(address)
        return address

    np.testing.assert_array_equal(
        qv.capture(data, "same.qvd", format="serial", address_map=identity).records["value"],
        plain)
    assert seen and seen[0] in plain

    moved = qv.capture(data, "moved.qvd", format="serial",
                       address_map=lambda address: address + 0x100).records["value"]
    first = np.flatnonzero(moved != plain)[0]
    assert plain[first] == seen[0] and moved[first] == seen[0] + 0x100

    asked = []
    refused = qv.capture(data, "refused.qvd", format="serial",
                         address_map=lambda address: asked.append(address))
    assert len(asked) == 2 * len(seen)  # a refusal is asked once more
    assert refused.records["value"][first] != plain[first]


def test_output_callback_gets_every_record_as_record_arrays():
    deliveries = []
    with qv.Stream("unused.qvd") as stream:
        stream.start(PACKETS, output=deliveries.append, format="packet-ext")
        stream.wait()
        assert stream.record_range() == range(0)  # no file was written
    assert all(d.dtype == qv.RECORD_DTYPE and 0 < len(d) <= 16 for d in deliveries)
    np.testing.assert_array_equal(np.concatenate(deliveries)["value"], VALUES[KEPT])


def test_raw_input_goes_to_the_output_in_whole_records():
    deliveries = []
    with pytest.warns(UserWarning, match="2 bytes"):
        with qv.Stream("unused.qvd", record_size=16) as stream:
            stream.start(uneven_chunks(bytes(range(50)), (7, 0, 30)), output=deliveries.append,
                         format="raw")
            stream.wait()
    assert all(d.dtype == np.uint8 and d.shape[1:] == (16,) for d in deliveries)
    np.testing.assert_array_equal(np.concatenate(deliveries).reshape(-1), range(48))


class Boom(Exception):
    pass


def failing_chunks():
    yield packets([1, 2])
    raise Boom("source failed")


def refusing_output(records):
    raise Boom("output failed")


def refusing_map(address):
    raise Boom("map failed")


def test_an_exception_in_the_source_stops_the_capture_and_comes_back_from_wait():
    with qv.Stream("run.qvd") as stream:
        stream.start(failing_chunks(), mode="w", format="packet")
        with pytest.raises(Boom, match="source failed"):
            stream.wait()
        assert stream.record_range() == range(0, 2)  # the records before it stay
        assert stream.wait()  # raised once
    assert qv.open_capture("run.qvd").header.status == qv.CALLBACK_FAILED


def test_an_exception_in_the_output_refuses_the_delivery_and_stops():
    with qv.Stream("unused.qvd") as stream:
        stream.start(iter([PACKETS] + [b""] * 10000), output=refusing_output, format="packet")
        with pytest.raises(Boom, match="output failed"):
            stream.wait(timeout=20)


def test_an_exception_in_the_address_map_comes_back_from_wait(command, tmp_path):
    command("synth", "--format", "serial", "-o", "trace.bin", "--records", 3000)
    data = (tmp_path / "trace.bin").read_bytes()
    with pytest.raises(Boom, match="map failed"):
        qv.capture(data, "run.qvd", format="serial", address_map=refusing_map)
    with pytest.raises(TypeError):  # a mapped address must be an integer
        qv.capture(data, "run.qvd", format="serial", address_map=lambda address: "here")


def live_source():
    while True:
        yield b""  # nothing yet


def test_a_live_capture_runs_until_stopped():
    with qv.Stream("run.qvd") as stream:
        stream.start(live_source(), mode="w", format="raw")
        assert stream.state in (qv.STREAM_RUNNING, qv.STREAM_STARTING)
        assert not stream.wait(timeout=0.05)
        with pytest.raises(RuntimeError):
            stream.start(b"more", format="raw")
        stream.stop()
        assert stream.wait(timeout=0) and stream.state == qv.STREAM_IDLE
        assert stream.record_range() == range(0)


def test_a_stream_left_running_is_ended_when_closed():
    stream = qv.Stream("run.qvd")
    stream.start(live_source(), mode="w", format="raw")
    stream.close()
    with pytest.raises(qv.NoObjectError):
        stream.state


def test_a_stream_closed_from_its_own_source_finishes_its_capture(tmp_path):
    stream = qv.Stream(str(tmp_path / "own.qvd"))

    def closing_source():
        yield PACKETS[:64]
        stream.close()  # on the capture's thread, inside its input callback

    stream.start(closing_source(), mode="w", format="packet-ext")
    header = None
    for _ in range(400):  # the capture finishes after the host has let go
        try:
            header = qv.open_capture(tmp_path / "own.qvd").header
            if header.record_count:
                break
        except qv.FileError:  # the header is final only at the end
            pass
        time.sleep(0.01)
    assert header.record_count == int(KEPT[:2].sum()) and header.status == 0
    with pytest.raises(qv.NoObjectError):
        stream.state


def test_raw_records_of_other_sizes():
    trace = qv.capture(iter([bytes(range(20)), bytes(range(20, 50))]), "raw.qvd", format="raw",
                       record_size=16)
    assert (trace.header.total_length, trace.header.record_count) == (32 + 50, 3)
    with qv.Stream("raw.qvd", record_size=16) as stream:
        records = stream.read_records(0, 3)
    assert records.dtype == np.uint8 and records.shape == (3, 16)
    np.testing.assert_array_equal(records.reshape(-1), list(range(48)))
    np.testing.assert_array_equal(trace.records, records)


def test_input_that_ends_inside_a_packet_is_left_over_with_a_warning():
    with pytest.warns(UserWarning, match="8 bytes that make no whole unit of 32"):
        trace = qv.capture(packets([1, 2]) + b"12345678", "run.qvd", format="packet")
    assert len(trace) == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        qv.capture(packets([1, 2]), "whole.qvd", format="packet")


def test_records_of_another_size_than_the_streams_are_refused():
    qv.capture(bytes(range(64)), "raw.qvd", format="raw", record_size=16)
    with qv.Stream("raw.qvd", record_size=4) as stream:
        assert stream.record_range() == range(0, 4)
        with pytest.raises(qv.FileError):
            stream.read_records(0, 4)  # the file counts 16-byte records


def test_values_kept_on_the_stream():
    with qv.Stream(None) as stream:
        assert stream.path == f"qvst_{stream.handle}.qvd"
        assert stream.sync_value == 0xFFFFFFFF
        stream.sync_value = 5
        assert stream.sync_value == 5
        assert stream.inform_value == 0
        stream.inform_value = 7
        assert stream.inform_value == 7
        with pytest.raises(OverflowError):
            stream.inform_value = -1


def test_pacing_defaults_to_unpaced_and_checks_the_mode():
    with qv.Stream("run.qvd") as stream:
        assert stream.pacing == qv.PACING_WHEN_IDLE
        stream.pacing = qv.PACING_EVERY_READ
        assert stream.pacing == qv.PACING_EVERY_READ
        with pytest.raises(qv.ParamError) as caught:
            stream.pacing = 2
        assert caught.value.code == -6 and stream.pacing == qv.PACING_EVERY_READ


@pytest.mark.parametrize("format, error", [
    ("packets", ValueError), ("", ValueError), (True, TypeError), (2.0, TypeError),
    (1 << 31, OverflowError)])
def test_bad_formats_are_refused_before_anything_starts(format, error, tmp_path):
    with pytest.raises(error):
        qv.capture(b"", "run.qvd", format=format)
    assert not (tmp_path / "run.qvd").exists()


@pytest.mark.parametrize("source", ["text", 42, None])
def test_sources_that_are_no_bytes_are_refused(source):
    with qv.Stream("run.qvd") as stream, pytest.raises(TypeError):
        stream.start(source, format="raw")


def test_a_file_that_cannot_be_created_is_a_file_error(tmp_path):
    with qv.Stream(tmp_path / "missing" / "run.qvd") as stream:
        with pytest.raises(qv.FileError) as caught:
            stream.start(b"data", format="raw")
        assert caught.value.code == -5 and stream.state == qv.STREAM_IDLE
