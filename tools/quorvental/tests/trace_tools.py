#!/usr/bin/env python3
"""Helpers of cli_test.sh that the shell does badly: probe packets, ELF files,
and reading back what waveform tools make of an exported VCD.

  packets OUT FORMAT VALUE...        32-byte packets (format 2, or 3 with the
                                     index as extra) that decode to VALUE...
  weighted PROGRAM SPEC OUT EXPECT   a packet trace whose values lie in the
                                     program's functions (from nm) in the
                                     proportions of SPEC ("name:records,...",
                                     a name "-" for an address no function
                                     holds); EXPECT gets the expected symbol
                                     of each record and records per function
  elf OUT BITS ORDER MACHINE         a small ELF file (BITS 32|64, ORDER
                                     little|big) with the symbol table below
  vcd FILE                           the records in a VCD, as dump --csv
                                     prints them (value,kind,extra)
  sigrok-csv FILE                    the same from sigrok-cli's CSV output of a
                                     VCD of one-bit signals
"""
import json
import re
import struct
import subprocess
import sys


def packet(value, extra, fmt):
    words = [0] * 8
    words[2] = 2  # the packet kind that makes a record
    words[4] = value & 0xFFFFFFFF
    words[6] = extra & 0xFFFFFFFF if fmt == 3 else 0
    return struct.pack("<8I", *words)


def write_packets(path, values, fmt=2):
    with open(path, "wb") as out:
        for i, v in enumerate(values):
            out.write(packet(v, i * 3, fmt))


def nm_functions(program):
    """Sized text symbols of PROGRAM as nm (binutils) lists them."""
    out = subprocess.run(["nm", "-S", "--defined-only", program], check=True,
                         capture_output=True, text=True).stdout
    functions = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW":
            functions[parts[3]] = (int(parts[0], 16), int(parts[1], 16))
    return functions


def weighted(program, spec, out_path, expect_path):
    functions = nm_functions(program)
    values, symbols, counts = [], [], {}
    outside = max(start + size for start, size in functions.values()) + 0x10000
    for item in spec.split(","):
        name, records = item.rsplit(":", 1)
        counts[name] = int(records)
        for i in range(int(records)):
            if name == "-":
                values.append(outside + 4 * i)
                symbols.append("")
                continue
            start, size = functions[name]
            offset = (i * 4) % size  # sweeps the function, never past its end
            values.append(start + offset)
            symbols.append(f"{name}+0x{offset:X}")
    # Interleaved as a program would run them, not function by function.
    order = sorted(range(len(values)), key=lambda i: (i * 7919) % len(values))
    write_packets(out_path, [values[i] for i in order])
    with open(expect_path, "w") as out:
        json.dump({"symbols": [symbols[i] for i in order], "counts": counts,
                   "functions": {n: list(r) for n, r in functions.items()}}, out)


# name, value, size, type (2 function, 1 object), binding (0 local, 1 global,
# 2 weak), section (0 undefined)
ELF_SYMBOLS = [
    ("outer", 0x1000, 0x100, 2, 1, 1),
    ("inner", 0x1040, 0x20, 2, 0, 1),  # inside outer: wins there
    ("weak_alias", 0x1200, 0x40, 2, 2, 1),
    ("strong", 0x1200, 0x40, 2, 1, 1),  # the same range: the global name
    ("nosize", 0x1300, 0, 2, 1, 1),
    ("table", 0x1400, 0x40, 1, 1, 1),
    ("extern_fn", 0, 0x10, 2, 1, 0),
    ("_ZN5trace6filterEii", 0x1500, 0x30, 2, 1, 1),
    ("thumb_fn", 0x1601, 0x20, 2, 1, 1),  # bit 0 set: Thumb code on ARM
]


def write_elf(path, bits, order, machine):
    e = ">" if order == "big" else "<"
    strtab = b"\0"
    syms = [b"\0" * (24 if bits == 64 else 16)]
    for name, value, size, kind, bind, shndx in ELF_SYMBOLS:
        offset = len(strtab)
        strtab += name.encode() + b"\0"
        info = bind << 4 | kind
        if bits == 64:
            syms.append(struct.pack(e + "IBBHQQ", offset, info, 0, shndx, value, size))
        else:
            syms.append(struct.pack(e + "IIIBBH", offset, value, size, info, 0, shndx))
    symtab = b"".join(syms)
    shstrtab = b"\0.text\0.symtab\0.strtab\0.shstrtab\0"
    ehsize, shentsize = (64, 64) if bits == 64 else (52, 40)
    body = symtab + strtab + shstrtab
    symtab_at = ehsize
    strtab_at = symtab_at + len(symtab)
    shstrtab_at = strtab_at + len(strtab)
    shoff = (ehsize + len(body) + 7) & ~7
    # name, type, flags, addr, offset, size, link, info, align, entsize
    sections = [
        (0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
        (1, 8, 6, 0x1000, ehsize, 0x1000, 0, 0, 16, 0),  # .text, no bits in the file
        (7, 2, 0, 0, symtab_at, len(symtab), 3, 1, 8, len(syms[0])),
        (15, 3, 0, 0, strtab_at, len(strtab), 0, 0, 1, 0),
        (23, 3, 0, 0, shstrtab_at, len(shstrtab), 0, 0, 1, 0),
    ]
    ident = b"\x7fELF" + bytes([2 if bits == 64 else 1, 2 if order == "big" else 1, 1]) + b"\0" * 9
    word = "Q" if bits == 64 else "I"
    header = ident + struct.pack(e + "HHI" + word * 3 + "IHHHHHH", 2, machine, 1, 0x1000, 0,
                                 shoff, 0, ehsize, 0, 0, shentsize, len(sections), 4)
    table = b"".join(struct.pack(e + "II" + word * 4 + "II" + word * 2, *s) for s in sections)
    with open(path, "wb") as out:
        out.write(header + body + b"\0" * (shoff - ehsize - len(body)) + table)


def vcd_records(path):
    """Records as dump --csv prints them, from value, kind and extra vectors or
    their one-bit signals (value_0 ...), at each time step of the file."""
    fields = {}  # identifier -> (field, bit or None)
    current = {"value": 0, "kind": 0, "extra": 0}
    lines = []
    times = []
    with open(path) as vcd:
        tokens = vcd.read().split("\n")
    in_header = True
    for line in tokens:
        line = line.strip()
        if in_header:
            m = re.match(r"\$var\s+\S+\s+(\d+)\s+(\S+)\s+(\S+)", line)
            if m:
                name = m.group(3)
                bit = None
                if "_" in name and m.group(1) == "1":
                    name, bit = name.rsplit("_", 1)
                    bit = int(bit)
                fields[m.group(2)] = (name, bit)
            if line.startswith("$enddefinitions"):
                in_header = False
            continue
        if line.startswith("#"):
            times.append(int(line[1:]))
            if len(times) > 1:
                lines.append(dict(current))
            continue
        if not line or line.startswith("$"):
            continue
        if line[0] in "bB":
            bits, ident = line[1:].split()
            value = int(bits, 2)
        else:
            value, ident = int(line[0]), line[1:]
        name, bit = fields[ident]
        if bit is None:
            current[name] = value
        else:
            current[name] = current[name] & ~(1 << bit) | value << bit
    for r in lines:
        print(f"0x{r['value']:08X},{r['kind']},0x{r['extra']:08X}")


def sigrok_records(path):
    names = None
    for line in open(path):
        line = line.strip()
        if line.startswith("; Channels"):
            names = line.split(":", 1)[1].split(", ")
            names = [n.strip() for n in names]
            continue
        if not line or line[0] in ";M" or line.startswith("logic"):
            continue
        r = {"value": 0, "kind": 0, "extra": 0}
        for name, bit in zip(names, line.split(",")):
            field, index = name.rsplit("_", 1)
            r[field] |= int(bit) << int(index)
        print(f"0x{r['value']:08X},{r['kind']},0x{r['extra']:08X}")


def main(argv):
    command = argv[1]
    if command == "packets":
        write_packets(argv[2], [int(v, 0) for v in argv[4:]], int(argv[3]))
    elif command == "weighted":
        weighted(*argv[2:6])
    elif command == "elf":
        write_elf(argv[2], int(argv[3]), argv[4], int(argv[5]))
    elif command == "vcd":
        vcd_records(argv[2])
    elif command == "sigrok-csv":
        sigrok_records(argv[2])
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv)
