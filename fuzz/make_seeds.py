#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each target reads its input with libFuzzer's FuzzedDataProvider: numbers and
flags from the end of the input, byte runs from the front. Seed mirrors that
layout, so each seed below reads as the case it names: the worked examples of
the decoders and rings, and capture files with damaged headers.
"""
import os
import struct

import dwarf_seeds

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the target consumes it
        self.rest = bytearray()

    def int_range(self, low, high, value):
        span, offset, taken = high - low, 0, []
        while offset < 64 and (span >> offset) > 0:
            offset += 8
            taken.append(0)
        result = value - low
        for i in range(len(taken) - 1, -1, -1):
            taken[i] = result & 0xFF
            result >>= 8
        self.back += bytes(taken)
        return self

    def flag(self, value):
        return self.int_range(0, 255, 1 if value else 0)

    def i32(self, value):
        return self.int_range(-(2**31), 2**31 - 1, value)

    def u32(self, value):
        return self.int_range(0, 2**32 - 1, value)

    def run(self, data):  # a byte run of the given length, from the front
        self.front += data
        return self

    def remaining(self, data):
        self.rest += data
        return self

    def write(self, target, name):
        folder = os.path.join(CORPUS, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes(self.front + self.rest + self.back[::-1]))


# --- serial trace words -------------------------------------------------------


class Bits:
    """Payload bits of trace words, fields least significant bit first."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        self.bits += [(value >> i) & 1 for i in range(count)]
        return self

    def absolute(self, value, step4=True):
        return self.put(0b0111, 4).put(value >> 1, 31).put(1 if step4 else 0, 1)

    def step(self, n=1):
        return self.put(0, n)

    def mapped(self, n=1):
        for _ in range(n):
            self.put(0b01, 2)
        return self

    def short_delta(self, delta):
        return self.put(0b0011, 4).put((delta >> 1) & 0xFF, 8)

    def long_delta(self, delta):
        return self.put(0b1011, 4).put((delta >> 1) & 0xFFFF, 16)

    def words(self):
        """Start code 0 on every word; a start code that does not match is the
        fuzzer's to find. Padded with fillers."""
        bits = self.bits + [1] * (-len(self.bits) % 58)
        out = bytearray()
        for w in range(0, len(bits), 58):
            word = 0
            for i, bit in enumerate(bits[w : w + 58]):
                word |= bit << (6 + i)
            out += struct.pack("<Q", word)
        return bytes(out)


def serial_seed(words, to_host=False, capacity=0, room=None, refused=None, answers=b"", plan=b""):
    s = Seed().flag(to_host).i32(capacity).flag(room is not None)
    if room is not None:
        s.int_range(0, 4096, room)
    s.flag(refused is not None)
    if refused is not None:
        s.int_range(0, 2**64 - 1, refused)
    s.int_range(0, 16, len(answers)).run(answers)
    s.int_range(0, 32, len(plan)).run(plan)
    return s.remaining(words)


def serial_seeds():
    known = struct.pack("<4Q", 0xFFFFF200002001C0, 0x00000200002001C0, 0x00E00200002001C0,
                        0x0000000040000C19)
    serial_seed(known).write("serial_decoder", "known_words")
    serial_seed(known, plan=bytes([1, 0x81, 1])).write("serial_decoder", "known_words_chunked")
    fields = (Bits().absolute(0x1000).step(3).mapped(4).short_delta(-6).long_delta(0x200)
              .absolute(0x1004, False).step(70).mapped(2).words())
    serial_seed(fields, answers=bytes([0, 3, 2, 1]), plan=bytes([2, 3])).write(
        "serial_decoder", "mapped_and_deltas")
    serial_seed(fields, to_host=True, capacity=65, refused=0b10, answers=bytes([1])).write(
        "serial_decoder", "to_host_refused")
    serial_seed(fields, room=100).write("serial_decoder", "file_cut_short")
    marker = Bits().absolute(0x1000).step().absolute(0xFF200200).absolute(0x2000).step(5).words()
    serial_seed(marker, plan=bytes([1])).write("serial_decoder", "end_marker")


# --- packets ------------------------------------------------------------------


def packet_bytes(kind, value, extra=0):
    return (b"\x11" * 8 + struct.pack("<I", kind) + b"\x22" * 4 + struct.pack("<I", value) +
            b"\x33" * 4 + struct.pack("<I", extra) + b"\x44" * 4)


def packet_seed(chunks, extended=False, to_host=False, capacity=0, room=None, refused=None):
    s = Seed().flag(extended).flag(to_host).i32(capacity).flag(room is not None)
    if room is not None:
        s.int_range(0, 2048, room)
    s.flag(refused is not None)
    if refused is not None:
        s.int_range(0, 2**64 - 1, refused)
    for chunk in chunks:
        s.int_range(0, 15, 1).int_range(0, 600, len(chunk)).run(chunk)
    return s


def packet_seeds():
    twenty = b"".join(packet_bytes(2, 0x100 + i, i) for i in range(20))
    mixed = packet_bytes(2, 258, 3) + packet_bytes(1, 7) + packet_bytes(258, 9)
    packet_seed([twenty, mixed + b"\x02" * 17]).write("packet_decoder", "file_batches")
    packet_seed([twenty[:12 * 32], mixed], extended=True, to_host=True, capacity=65,
                refused=0b10).write("packet_decoder", "to_host_refused")
    packet_seed([twenty], to_host=True, capacity=1000).write("packet_decoder", "large_capacity")
    packet_seed([twenty], extended=True, room=100).write("packet_decoder", "file_cut_short")


# --- capture files --------------------------------------------------------------


def header(fmt, total, size, count, first, last, status=0, marker=0x01000000):
    return struct.pack("<iIIIiiiI", fmt, total, size, count, first, last, status, marker)


def capture_seed(file_bytes, requests, capture=None, record_size=13):
    s = Seed().flag(record_size == 13)
    if record_size != 13:
        s.u32(record_size)
    s.int_range(0, 7, 0 if capture is not None else 1)
    s.int_range(0, 256, len(capture or b"")).run(capture or b"")
    s.int_range(0, 8, len(requests))
    for start, count in requests:
        s.i32(start)
        small = -2 <= count <= 64
        s.flag(small)
        if small:
            s.int_range(-2, 64, count)
        else:
            s.i32(count)
    return s.remaining(file_bytes)


def capture_seeds():
    records = bytes(range(130))
    good = header(2, 162, 13, 10, 0, 9) + records
    capture_seed(good, [(0, 10), (5, 6), (-1, 1), (2, 1), (0, 0)]).write("capture_file", "ten_records")
    capture_seed(good, [(0, 10), (9, 1)], capture=bytes(range(40))).write("capture_file", "appended")
    short = header(2, 9999, 13, 99, 0, 98) + records[:20]
    capture_seed(short, [(0, 99), (1, 1), (0, 2)]).write("capture_file", "shorter_than_claimed")
    capture_seed(good[:20], [(0, 1), (0, 0)], capture=b"abc").write("capture_file", "partial_header")
    zero = header(0, 50, 0, 0, 0, 5) + records[:18]
    capture_seed(zero, [(0, 6), (2, 2)], capture=b"x" * 7).write("capture_file", "record_size_zero")
    absurd = header(7, 0xFFFFFFF0, 0xFFFFFFFF, 3, -5, 0x7FFFFFFF) + records
    capture_seed(absurd, [(-5, 2), (0x7FFFFFFF, 1), (-2147483648, 2147483647), (0, -1)],
                 capture=b"y" * 30).write("capture_file", "absurd_header")


# --- the capture-file reader ---------------------------------------------------

VERDICT_TABLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                             "tests", "data", "capture_verdicts.txt")


def reader_number(seed, value):
    small = -2 <= value <= 64
    seed.flag(small)
    return seed.int_range(-2, 64, value) if small else seed.int_range(-(2**63), 2**63 - 1, value)


def reader_seed(file_bytes, reads, growth=b"", room=200):
    s = Seed().int_range(0, 300, room)
    s.int_range(0, 64, len(growth)).run(growth)
    s.int_range(0, 8, len(reads))
    for start, count in reads:
        reader_number(s, start)
        reader_number(s, count)
    return s.remaining(file_bytes)


def table_files():
    """The files of the verdict table, by name, as its header describes them."""
    with open(VERDICT_TABLE) as table:
        for line in table:
            if not line.strip() or line.startswith("#"):
                continue
            name, *fields = line.split(maxsplit=12)
            length = int(fields[8])
            words = [int(word, 0) for word in fields[:8]]
            body = bytes(i % 256 for i in range(max(length - 32, 0)))
            yield name, (header(*words) + body)[:length]


def reader_seeds():
    reads = [(0, 3), (1, 2), (-1, 1), (0, -1), (2**63 - 1, 1), (3, 0), (0, 2**62)]
    for name, file_bytes in table_files():
        reader_seed(file_bytes, reads).write("capture_reader", name)
    fresh = header(2, 0, 13, 0, 0, -1) + bytes(20)
    reader_seed(fresh, [(0, 1), (1, 1)], growth=bytes(range(19))).write("capture_reader",
                                                                          "growing")
    reader_seed(b"", [(0, 0)], growth=header(2, 45, 13, 1, 0, 0) + bytes(13), room=3).write(
        "capture_reader", "header_arrives")


# --- rings ----------------------------------------------------------------------


def ring_seed(plain, capacity, record, ops, spare=0):
    s = Seed().flag(plain).int_range(1, 9, capacity).int_range(1, 16, record)
    s.int_range(0, record - 1, spare)
    for op in ops:
        kind = op[0]
        if kind == "store":
            s.int_range(0, 7, 0).int_range(0, 3 * capacity + 1, op[1])
            budget = op[2] if len(op) > 2 else None
            s.flag(budget is not None)
            if budget is not None:
                s.int_range(0, op[1] * record, budget)
        elif kind == "read":
            s.int_range(0, 7, 2).int_range(-1, capacity, op[1]).int_range(0, capacity + 1, op[2])
            s.flag(False)
        elif kind == "reset":
            s.int_range(0, 7, 4)
        elif kind == "refused":
            s.int_range(0, 7, 5).int_range(0, 3, 1)
            if plain:
                s.int_range(-(2**31), -1, -1)
        elif kind == "limit":
            s.int_range(0, 7, 6).flag(True).int_range(-2, 2 * capacity, op[1])
    return s


def ring_seeds():
    worked = [("store", 3), ("read", 0, 3), ("store", 3), ("read", 2, 4), ("read", 3, 2),
              ("read", 1, 2), ("reset",), ("store", 4), ("read", 3, 2), ("store", 1), ("reset",),
              ("store", 10), ("read", 2, 4), ("refused",)]
    for plain in (True, False):
        name = "plain" if plain else "large"
        ring_seed(plain, 4, 5, worked).write("ring", name + "_worked_example")
        ring_seed(plain, 4, 3, [("store", 2), ("store", 3, 4), ("read", 0, 3), ("store", 9, 20),
                                ("read", 0, 4)], spare=2).write("ring", name + "_full_disk")
    ring_seed(True, 4, 5, [("limit", 3), ("store", 7), ("store", 1), ("reset",), ("store", 3),
                           ("limit", 0), ("store", 1)]).write("ring", "plain_limit")
    ring_seed(True, 1, 1, [("store", 1), ("read", 0, 1), ("store", 3), ("read", 0, 1)]).write(
        "ring", "plain_capacity_one")


# --- programs -------------------------------------------------------------------


def program_seeds():
    """The source-line tests' program as gcc builds it (DWARF 5 and 4,
    compressed in ELF's and GNU's way), and one whose .debug_line_str lacks
    its last zero byte."""
    import subprocess
    import tempfile
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source = os.path.join(root, "tools", "quorvental", "tests", "lines_program.c")
    folder = os.path.join(CORPUS, "program_reader")
    os.makedirs(folder, exist_ok=True)
    flags = ["-ffreestanding", "-nostdlib", "-static", "-no-pie", "-fno-pie", "-O0",
             "-Wl,--build-id=none", "-Wl,-Ttext=0x00400000", f"-fdebug-prefix-map={root}=."]
    with tempfile.TemporaryDirectory() as work:
        def build(name, *extra):
            out = os.path.join(folder, name)
            subprocess.run(["gcc", *flags, *extra, "-o", out, source], check=True)
            return out
        build("dwarf5", "-g")
        build("dwarf4", "-gdwarf-4")
        build("compressed", "-g", "-gz")
        build("compressed_gnu", "-g", "-gz=zlib-gnu")
        strings = os.path.join(work, "line_str")
        subprocess.run(["objcopy", f"--dump-section=.debug_line_str={strings}",
                        build("unterminated_line_str", "-g")], check=True)
        data = bytearray(open(strings, "rb").read())
        data[-1] = ord("x")
        open(strings, "wb").write(data)
        subprocess.run(["objcopy", f"--update-section=.debug_line_str={strings}",
                        os.path.join(folder, "unterminated_line_str")], check=True)
    # The Windows build's own readers take the same programs, and the ARM
    # sample's DWARF 3.
    import shutil
    own = os.path.join(CORPUS, "elf_image")
    os.makedirs(own, exist_ok=True)
    for name in ("dwarf4", "dwarf5", "compressed", "compressed_gnu", "unterminated_line_str"):
        shutil.copy(os.path.join(folder, name), own)
    shutil.copy(os.path.join(root, "samples", "calls_arm.elf"), os.path.join(own, "arm_dwarf3"))


def inline_seeds():
    """The program of inline scopes as gcc, clang and arm-none-eabi-gcc build it
    (DWARF 5's indexed strings, addresses and range lists by clang; Thumb and
    ARM code), for the Windows build's reader of .debug_info; the reader's
    test compares the ARM ones with libdw (the x86-64 ones it builds itself)."""
    import subprocess
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source = os.path.join(root, "tools", "quorvental", "tests", "inline_program.c")
    folder = os.path.join(CORPUS, "elf_image")
    flags = ["-O2", "-ffreestanding", "-nostdlib", "-static", "-Wl,--build-id=none",
             f"-fdebug-prefix-map={root}=."]
    for name, compiler, extra in (
            ("inline_gcc_dwarf5", "gcc", ["-gdwarf-5", "-no-pie", "-fno-pie"]),
            ("inline_clang_dwarf5", "clang", ["-gdwarf-5", "-fno-pie"]),
            ("inline_arm_thumb_dwarf5", "arm-none-eabi-gcc",
             ["-gdwarf-5", "-mthumb", "-mcpu=cortex-m3"]),
            ("inline_arm_dwarf4", "arm-none-eabi-gcc", ["-gdwarf-4", "-marm"])):
        subprocess.run([compiler, *flags, *extra, "-o", os.path.join(folder, name), source],
                       check=True)


def call_walk_seeds():
    """Machine byte, code length / 4, code, then 16-bit record offsets."""
    def seed(name, machine, code, offsets):
        code = code + bytes(-len(code) % 4)
        data = bytes([machine, len(code) // 4]) + code + b"".join(struct.pack("<H", o) for o in offsets)
        os.makedirs(os.path.join(CORPUS, "call_walk"), exist_ok=True)
        open(os.path.join(CORPUS, "call_walk", name), "wb").write(data)
    # x86-64: f0 calls f2 (call rel32 at 0, target 0x10), which returns; a jmp back.
    x86 = bytes.fromhex("e80b000000" "90" "ebf8") + bytes(8) + bytes.fromhex("90c3") + bytes(14)
    seed("x86_64_call_return", 0, x86, [0, 0x10, 0x11, 5, 6, 0])
    seed("x86_64_waypoints", 4, x86, [0, 0x10, 5, 0, 0x10])
    # Thumb (second half of ARM code): bl to the last function, bx lr there.
    thumb = bytes(16) + bytes.fromhex("00f004f8" "00bf" "fee7") + bytes(6) + bytes.fromhex("7047") + bytes(4)
    seed("thumb_bl_bx", 2, thumb, [16, 28, 20, 22, 22, 0x2000])
    # AArch64: bl +8, nop, ret.
    a64 = bytes.fromhex("02000094" "1f2003d5" "c0035fd6" "1f2003d5")
    seed("aarch64_bl_ret", 3, a64, [0, 8, 4, 0xFFFF])


if __name__ == "__main__":
    serial_seeds()
    packet_seeds()
    capture_seeds()
    reader_seeds()
    ring_seeds()
    program_seeds()
    inline_seeds()
    call_walk_seeds()
    dwarf_seeds.write(CORPUS)
