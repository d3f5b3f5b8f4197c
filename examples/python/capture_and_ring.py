#!/usr/bin/env python3
"""A Python host of Quorvental through its C interface and ctypes.

Captures a raw sample file, reads the captured records into a list, stores
them in a ring that keeps only the newest eight and reads the ring back.
Exits with 0 when every record came back as captured.

    capture_and_ring.py --library path/to/libquorvental.so examples/data/sample_raw.bin
"""
import argparse
import ctypes
import ctypes.util
import os
import sys
import tempfile
import time

RECORD_SIZE = 16
RING_RECORDS = 8

# Constants of <quorvental/quorvental_c.h>.
TRACE_IN_FORMAT = 0
TRACE_INPUT_END = -3
TRACE_FORMAT_RAW = 0
TRACE_START_NEW_FILE = 1
TRACE_STATUS_STATE = 2
STREAM_IDLE = 0

# Callback types: plain C functions (cdecl on 32-bit Windows).
InputStreamProc = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
    ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_int32))
OutputStreamProc = ctypes.CFUNCTYPE(
    ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8))


def load_library(path):
    """Opens the library and declares the functions this host calls."""
    lib = ctypes.CDLL(path)
    i32, u32, p = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p
    pi32, pu32 = ctypes.POINTER(i32), ctypes.POINTER(u32)
    signatures = {
        "qv_stream_create": (i32, [u32, ctypes.c_char_p, u32, p]),
        "qv_stream_destroy": (None, [i32]),
        "qv_stream_get_version": (ctypes.c_int, [i32, ctypes.c_char_p]),
        "qv_stream_start_input_stream":
            (ctypes.c_int, [i32, u32, InputStreamProc, OutputStreamProc]),
        "qv_stream_status_input_stream": (ctypes.c_int, [i32, i32, InputStreamProc]),
        "qv_stream_get_current_range": (ctypes.c_int, [i32, pi32, pi32]),
        "qv_stream_get_records": (ctypes.c_int, [i32, i32, i32, p]),
        "qv_buffer_create": (i32, [u32, u32, u32, ctypes.c_char_p]),
        "qv_buffer_destroy": (None, [i32]),
        "qv_buffer_put_records": (ctypes.c_int, [i32, p, i32]),
        "qv_buffer_get_total_range": (ctypes.c_int, [i32, pi32, pi32, pu32]),
        "qv_buffer_get_records": (ctypes.c_int, [i32, i32, i32, p]),
        "qv_buffer_get_wrap_count": (ctypes.c_int, [i32]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


class Failure(Exception):
    pass


def check(result, what):
    if result != 0:
        raise Failure(f"{what} (result {result})")


def capture(lib, sample, capture_name):
    """Captures `sample` in the raw format and returns the records on file."""
    delivered = 0

    # Runs on the capture's worker thread; ctypes takes the interpreter lock for it.
    def deliver(op, count, data, out):
        nonlocal delivered
        if op == TRACE_IN_FORMAT:
            out[0] = TRACE_FORMAT_RAW
            return 0
        piece = sample[delivered:delivered + count]
        if not piece:
            return TRACE_INPUT_END
        ctypes.memmove(data, piece, len(piece))
        delivered += len(piece)
        return len(piece)

    input_proc = InputStreamProc(deliver)  # kept alive until the capture ends
    stream = lib.qv_stream_create(0, capture_name, RECORD_SIZE, None)
    if stream < 0:
        raise Failure("cannot create the stream")
    try:
        check(lib.qv_stream_start_input_stream(stream, TRACE_START_NEW_FILE, input_proc,
                                               OutputStreamProc()), "cannot start the capture")
        deadline = time.monotonic() + 10
        while lib.qv_stream_status_input_stream(stream, TRACE_STATUS_STATE,
                                                InputStreamProc()) != STREAM_IDLE:
            if time.monotonic() > deadline:
                raise Failure("the capture does not end")
            time.sleep(0.02)
        first, last = ctypes.c_int32(), ctypes.c_int32()
        check(lib.qv_stream_get_current_range(stream, first, last), "no range")
        count = last.value - first.value + 1
        print(f"captured records {first.value} to {last.value}")
        raw = ctypes.create_string_buffer(count * RECORD_SIZE)
        check(lib.qv_stream_get_records(stream, first.value, count, raw), "cannot read records")
    finally:
        lib.qv_stream_destroy(stream)  # the capture file stays
    return [raw.raw[i:i + RECORD_SIZE] for i in range(0, len(raw.raw), RECORD_SIZE)]


def ring(lib, records, ring_name):
    """Stores every record in a ring of eight and returns what the ring holds."""
    handle = lib.qv_buffer_create(0, RING_RECORDS * RECORD_SIZE, RECORD_SIZE, ring_name)
    if handle < 0:
        raise Failure("cannot create the ring")
    try:
        data = b"".join(records)
        check(lib.qv_buffer_put_records(handle, data, len(records)), "cannot store records")
        first, count, total = ctypes.c_int32(), ctypes.c_int32(), ctypes.c_uint32()
        check(lib.qv_buffer_get_total_range(handle, first, count, total), "no range")
        print(f"ring holds {count.value} of {total.value} records from slot {first.value}, "
              f"wrapped {lib.qv_buffer_get_wrap_count(handle)} times")
        raw = ctypes.create_string_buffer(count.value * RECORD_SIZE)
        check(lib.qv_buffer_get_records(handle, first.value, count.value, raw),
              "cannot read the ring")
    finally:
        lib.qv_buffer_destroy(handle)  # deletes its work file
    return [raw.raw[i:i + RECORD_SIZE] for i in range(0, len(raw.raw), RECORD_SIZE)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=ctypes.util.find_library("quorvental"),
                        help="path of libquorvental.so (or quorvental.dll)")
    parser.add_argument("sample", help="raw sample file of whole 16-byte records")
    args = parser.parse_args()
    if not args.library:
        parser.error("libquorvental not found; give --library")
    with open(args.sample, "rb") as file:
        sample = file.read()
    lib = load_library(args.library)
    version = ctypes.create_string_buffer(38)
    lib.qv_stream_get_version(-1, version)
    print(version.value.decode())

    work = tempfile.mkdtemp(prefix="quorvental_python_")
    try:
        records = capture(lib, sample, os.path.join(work, "capture.qvd").encode())
        if b"".join(records) != sample:
            raise Failure("the captured records differ from the sample")
        newest = ring(lib, records, os.path.join(work, "ring.qvd").encode())
        if newest != records[-RING_RECORDS:]:
            raise Failure("the ring does not hold the newest records")
    except Failure as failure:
        print(f"capture_and_ring.py: {failure}", file=sys.stderr)
        return 1
    finally:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)
    print(f"Python interface: {len(records)} records captured, ring OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
