"""Crafted programs for the fuzz targets of the program readers: small ELF
files whose DWARF holds every form and line-program opcode the command's
readers decode (so that the fuzzers start from inputs that reach each), and
the faults once found in them (a block length that wrapped the offset round,
an extended opcode that ran past its program, a line number that overflowed,
units whose abbreviation tables overlap).

Each program has one function, f, at 0x1000 (0x40 bytes of code), so that
the readers go on to its lines and inline scopes.
"""
import os
import struct

TEXT_ADDRESS = 0x1000
TEXT_SIZE = 0x40

# Forms.
ADDR, BLOCK2, BLOCK4, DATA2, DATA4, DATA8, STRING, BLOCK, BLOCK1, DATA1 = (
    0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b)
FLAG, SDATA, STRP, UDATA, REF_ADDR, REF1, REF2, REF4, REF8, REF_UDATA = (
    0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15)
INDIRECT, SEC_OFFSET, EXPRLOC, FLAG_PRESENT, STRX, ADDRX, REF_SUP4, STRP_SUP = (
    0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d)
DATA16, LINE_STRP, REF_SIG8, IMPLICIT_CONST, LOCLISTX, RNGLISTX, REF_SUP8 = (
    0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24)
STRX1, STRX2, STRX3, STRX4, ADDRX1, ADDRX2, ADDRX3, ADDRX4 = range(0x25, 0x2d)
GNU_ADDR_INDEX, GNU_STR_INDEX, GNU_REF_ALT, GNU_STRP_ALT = 0x1f01, 0x1f02, 0x1f20, 0x1f21

# Tags and attributes.
COMPILE_UNIT, SUBPROGRAM, INLINED, VARIABLE, TYPE_UNIT = 0x11, 0x2e, 0x1d, 0x34, 0x41
# DECLARATION_OF (0x47): a definition's link to the entry that declared it.
NAME, STMT_LIST, LOW_PC, HIGH_PC, COMP_DIR, ABSTRACT_ORIGIN, DECLARATION_OF = (
    0x03, 0x10, 0x11, 0x12, 0x1b, 0x31, 0x47)
ENTRY_PC, RANGES, STR_OFFSETS_BASE, ADDR_BASE, RNGLISTS_BASE, GNU_ADDR_BASE = (
    0x52, 0x55, 0x72, 0x73, 0x74, 0x2133)
LOCATION, CONST_VALUE = 0x02, 0x1c


def uleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def sleb(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        done = (value == 0 and not byte & 0x40) or (value == -1 and byte & 0x40)
        out.append(byte | (0 if done else 0x80))
        if done:
            return bytes(out)


def le(value, width):
    return (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")


def abbreviation(code, tag, children, forms):
    """forms: (attribute, form) or (attribute, IMPLICIT_CONST, value)."""
    out = uleb(code) + uleb(tag) + bytes([1 if children else 0])
    for attribute in forms:
        out += uleb(attribute[0]) + uleb(attribute[1])
        if attribute[1] == IMPLICIT_CONST:
            out += sleb(attribute[2])
    return out + b"\0\0"


def unit(version, entries, abbrev_offset=0, unit_type=1, dwarf64=False, extra=b""):
    """A unit's header (32- or 64-bit DWARF), 8-byte addresses, then `entries`.
    `extra`: a split or skeleton unit's id, or a type unit's signature and offset."""
    offset = le(abbrev_offset, 8 if dwarf64 else 4)
    if version >= 5:
        rest = le(version, 2) + bytes([unit_type, 8]) + offset + extra + entries
    else:
        rest = le(version, 2) + offset + bytes([8]) + entries
    if dwarf64:
        return b"\xff\xff\xff\xff" + le(len(rest), 8) + rest
    return le(len(rest), 4) + rest


# --- line programs ---------------------------------------------------------------

STANDARD_LENGTHS = [0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1]


def set_address(address):
    return b"\0" + uleb(9) + b"\x02" + le(address, 8)


END_SEQUENCE = b"\0" + uleb(1) + b"\x01"


def every_opcode(opcode_base):
    """A program that uses every opcode: each standard one, the extended ones
    (end_sequence, set_address, define_file, set_discriminator, one unknown),
    special opcodes, and an opcode past DWARF's twelve that the header
    declares (two operands)."""
    program = set_address(TEXT_ADDRESS)
    program += b"\x01"                        # copy
    program += b"\x02" + uleb(2)              # advance_pc
    program += b"\x03" + sleb(3) + b"\x01"    # advance_line, copy
    program += b"\x04" + uleb(2)              # set_file
    program += b"\x05" + uleb(7)              # set_column
    program += b"\x06\x07"                    # negate_stmt, set_basic_block
    program += b"\x08"                        # const_add_pc
    program += b"\x09" + le(4, 2)             # fixed_advance_pc
    program += b"\x0a\x0b"                    # set_prologue_end, set_epilogue_begin
    program += b"\x0c" + uleb(1)              # set_isa
    program += b"\x0d" + uleb(5) + uleb(6)    # declared by the header
    program += b"\0" + uleb(8) + b"\x03" + b"b.c\0" + bytes(3)  # define_file
    program += b"\0" + uleb(2) + b"\x04" + uleb(3)           # set_discriminator
    program += b"\0" + uleb(3) + b"\x80\x01\x02"             # an unknown extended opcode
    program += bytes([opcode_base + 20, opcode_base + 1])    # special opcodes
    program += b"\x04" + uleb(1) + b"\x03" + sleb(6) + bytes([opcode_base + 14 * 2])
    program += b"\x02" + uleb(4) + END_SEQUENCE
    return program


def line_program_v4(opcodes, version=4, dwarf64=False, files=(b"a.c", b"b.c")):
    lengths = STANDARD_LENGTHS + [2]
    header = bytes([1]) + (bytes([1]) if version >= 4 else b"") + bytes([1])
    header += struct.pack("b", -5) + bytes([14, len(lengths) + 1]) + bytes(lengths)
    header += b"src\0\0"
    for index, name in enumerate(files):
        header += name + b"\0" + uleb(index % 2) + uleb(0) + uleb(0)
    header += b"\0"
    width = 8 if dwarf64 else 4
    rest = le(version, 2) + le(len(header), width) + header + opcodes
    if dwarf64:
        return b"\xff\xff\xff\xff" + le(len(rest), 8) + rest
    return le(len(rest), 4) + rest


def line_program_v5(opcodes, line_str_offsets):
    """Directories and files of DWARF 5: paths as line_strp and string,
    directory indexes as udata, and an MD5 (data16) per file."""
    lengths = STANDARD_LENGTHS + [2]
    header = bytes([1, 1, 1]) + struct.pack("b", -5) + bytes([14, len(lengths) + 1])
    header += bytes(lengths)
    header += bytes([1]) + uleb(1) + uleb(LINE_STRP)            # directory format
    header += uleb(2) + le(line_str_offsets[0], 4) + le(line_str_offsets[1], 4)
    header += bytes([3]) + uleb(1) + uleb(STRING) + uleb(2) + uleb(UDATA) + uleb(5) + uleb(DATA16)
    header += uleb(2)
    header += b"a.c\0" + uleb(0) + bytes(16)
    header += b"b.c\0" + uleb(1) + bytes(16)
    rest = le(5, 2) + bytes([8, 0]) + le(len(header), 4) + header + opcodes
    return le(len(rest), 4) + rest


# --- ELF ---------------------------------------------------------------------------


def elf(sections):
    """A 64-bit little-endian x86-64 executable: .text with f, the sections
    given (name, bytes), a symbol table, and one loadable segment."""
    strtab = b"\0f\0"
    symtab = bytes(24) + struct.pack("<IBBHQQ", 1, 0x12, 0, 1, TEXT_ADDRESS, TEXT_SIZE)
    all_sections = [(".text", b"\x90" * TEXT_SIZE, 1, 0x6, TEXT_ADDRESS, 0, 0)]
    all_sections += [(name, data, 1, 0, 0, 0, 0) for name, data in sections]
    symtab_index = len(all_sections) + 1
    all_sections += [(".symtab", symtab, 2, 0, 0, symtab_index + 1, 24),
                     (".strtab", strtab, 3, 0, 0, 0, 0)]
    names = b"\0"
    name_offsets = []
    for section in all_sections + [(".shstrtab",)]:
        name_offsets.append(len(names))
        names += section[0].encode() + b"\0"
    all_sections.append((".shstrtab", names, 3, 0, 0, 0, 0))
    body = bytearray()
    placed = []
    start = 64 + 56
    for section in all_sections:
        placed.append(start + len(body))
        body += section[1]
    table = start + len(body)
    count = len(all_sections) + 1
    out = bytearray(b"\x7fELF\x02\x01\x01" + bytes(9))
    out += struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, TEXT_ADDRESS, 64, table, 0, 64, 56, 1, 64,
                       count, count - 1)
    out += struct.pack("<IIQQQQQQ", 1, 5, placed[0], TEXT_ADDRESS, TEXT_ADDRESS, TEXT_SIZE,
                       TEXT_SIZE, 0x1000)
    out += body + bytes(64)
    for (name, data, kind, flags, address, link, entry_size), name_offset, offset in zip(
            all_sections, name_offsets, placed):
        out += struct.pack("<IIQQQQIIQQ", name_offset, kind, flags, address, offset, len(data),
                           link, 0, 1, entry_size)
    return bytes(out)


# --- the programs ------------------------------------------------------------------


def every_form_dwarf5():
    """A DWARF 5 unit whose variable holds one attribute of each form, and
    inlined subroutines named through indexed strings, origins, declarations,
    with ranges from addresses, indexes and every kind of range list."""
    strings = b"\0f\0g\0h\0src\0"
    line_strings = b"/work\0src\0"
    str_offsets = le(4 + 4 * 3, 4) + le(5, 2) + le(0, 2) + le(1, 4) + le(3, 4) + le(5, 4)
    addresses = le(4 + 8 * 3, 4) + le(5, 2) + bytes([8, 0])
    addresses += le(TEXT_ADDRESS, 8) + le(TEXT_ADDRESS + 0x10, 8) + le(TEXT_ADDRESS + 0x20, 8)
    lists = b"\x03" + uleb(0) + uleb(4)                       # startx_length
    lists += b"\x02" + uleb(1) + uleb(2)                      # startx_endx
    lists += b"\x01" + uleb(0) + b"\x04" + uleb(0x30) + uleb(0x34)  # base_addressx, offset_pair
    lists += b"\x05" + le(TEXT_ADDRESS, 8) + b"\x04" + uleb(0x34) + uleb(0x38)
    lists += b"\x06" + le(TEXT_ADDRESS + 0x38, 8) + le(TEXT_ADDRESS + 0x3a, 8)  # start_end
    lists += b"\x07" + le(TEXT_ADDRESS + 0x3a, 8) + uleb(2) + b"\x00"       # start_length
    rnglists_body = le(5, 2) + bytes([8, 0]) + le(1, 4) + le(4, 4) + lists
    rnglists = le(len(rnglists_body), 4) + rnglists_body
    every = [(0x3a00 + i, form) for i, form in enumerate(
        [ADDR, BLOCK2, BLOCK4, DATA2, DATA4, DATA8, STRING, BLOCK, BLOCK1, DATA1, FLAG, SDATA,
         STRP, UDATA, REF_ADDR, REF1, REF2, REF4, REF8, REF_UDATA, INDIRECT, SEC_OFFSET, EXPRLOC,
         FLAG_PRESENT, STRX, ADDRX, REF_SUP4, STRP_SUP, DATA16, LINE_STRP, REF_SIG8, LOCLISTX,
         RNGLISTX, REF_SUP8, STRX1, STRX2, STRX3, STRX4, ADDRX1, ADDRX2, ADDRX3, ADDRX4,
         GNU_ADDR_INDEX, GNU_STR_INDEX, GNU_REF_ALT, GNU_STRP_ALT])]
    every.append((CONST_VALUE, IMPLICIT_CONST, -7))
    values = (le(TEXT_ADDRESS, 8) + le(2, 2) + b"\1\2" + le(1, 4) + b"\3" + le(2, 2) + le(3, 4)
              + le(4, 8) + b"text\0" + uleb(1) + b"\5" + b"\1\6" + b"\7" + b"\1" + sleb(-3)
              + le(1, 4) + uleb(300) + le(0, 4) + b"\0" + le(0, 2) + le(0, 4) + le(0, 8)
              + uleb(0) + uleb(DATA1) + b"\x2a" + le(0, 4) + uleb(2) + b"\x9c\x9f" + uleb(1)
              + uleb(0) + le(0, 4) + le(0, 4) + bytes(16) + le(0, 4) + le(9, 8) + uleb(0)
              + uleb(0) + le(0, 8) + b"\0" + le(1, 2) + le(2, 3) + le(0, 4) + b"\0" + le(1, 2)
              + le(2, 3) + le(0, 4) + uleb(0) + uleb(1) + le(0, 4) + le(0, 4))
    abbrev = abbreviation(1, COMPILE_UNIT, True, [
        (NAME, STRX1), (COMP_DIR, LINE_STRP), (STMT_LIST, SEC_OFFSET), (LOW_PC, ADDRX),
        (STR_OFFSETS_BASE, SEC_OFFSET), (ADDR_BASE, SEC_OFFSET), (RNGLISTS_BASE, SEC_OFFSET)])
    abbrev += abbreviation(2, SUBPROGRAM, False, [(NAME, STRX1), (LOW_PC, ADDR), (HIGH_PC, DATA4)])
    abbrev += abbreviation(3, VARIABLE, False, every)
    abbrev += abbreviation(4, INLINED, True, [(ABSTRACT_ORIGIN, REF4), (LOW_PC, ADDRX),
                                              (HIGH_PC, DATA4)])
    abbrev += abbreviation(5, INLINED, False, [(ABSTRACT_ORIGIN, REF_UDATA), (RANGES, RNGLISTX)])
    abbrev += abbreviation(6, SUBPROGRAM, False, [(DECLARATION_OF, REF2)])
    abbrev += abbreviation(7, INLINED, False, [(ABSTRACT_ORIGIN, REF1), (ENTRY_PC, ADDRX2),
                                               (LOW_PC, ADDRX1), (HIGH_PC, ADDR)])
    abbrev += abbreviation(8, INLINED, False, [(NAME, STRX), (RANGES, SEC_OFFSET)])
    abbrev += b"\0"
    header_size = 4 + 2 + 2 + 4 + 8  # a skeleton-sized header: see `extra`
    die1 = uleb(1) + b"\0" + le(0, 4) + le(0, 4) + uleb(0) + le(8, 4) + le(8, 4) + le(12, 4)
    subprogram_at = header_size + len(die1)
    die2 = uleb(2) + b"\1" + le(TEXT_ADDRESS, 8) + le(TEXT_SIZE, 4)
    declaration_at = subprogram_at + len(die2)
    die6 = uleb(6) + le(subprogram_at, 2)
    entries = die1 + die2 + die6 + uleb(3) + values
    entries += uleb(4) + le(subprogram_at, 4) + uleb(1) + le(8, 4)
    entries += uleb(5) + uleb(declaration_at) + uleb(0) + b"\0"
    entries += uleb(7) + bytes([declaration_at]) + le(2, 2) + b"\2" + le(TEXT_ADDRESS + 0x28, 8)
    entries += uleb(8) + uleb(2) + le(16, 4) + b"\0"
    info = unit(5, entries, unit_type=4, extra=le(0x1234, 8))  # a skeleton unit
    line = line_program_v5(every_opcode(14), [0, 6])
    return elf([(".debug_abbrev", abbrev), (".debug_info", info), (".debug_line", line),
                (".debug_str", strings), (".debug_line_str", line_strings),
                (".debug_str_offsets", str_offsets), (".debug_addr", addresses),
                (".debug_rnglists", rnglists)])


def every_form_dwarf4():
    """DWARF 4 and 3 units: GNU's indexed forms, .debug_ranges with a base
    address, a reference into the next unit, 64-bit DWARF, and line programs
    of versions 4 and 3 with every opcode."""
    strings = b"\0f\0g\0"
    addresses = le(TEXT_ADDRESS, 8) + le(TEXT_ADDRESS + 0x10, 8)
    ranges = le(~0, 8) + le(TEXT_ADDRESS, 8) + le(0, 8) + le(4, 8) + le(8, 8) + le(12, 8)
    ranges += bytes(16)
    abbrev = abbreviation(1, COMPILE_UNIT, True, [
        (NAME, STRING), (COMP_DIR, STRP), (STMT_LIST, DATA4), (LOW_PC, ADDR),
        (GNU_ADDR_BASE, SEC_OFFSET)])
    abbrev += abbreviation(2, INLINED, False, [(NAME, STRP), (RANGES, SEC_OFFSET)])
    abbrev += abbreviation(3, INLINED, False, [(ABSTRACT_ORIGIN, REF_ADDR), (LOW_PC, GNU_ADDR_INDEX),
                                               (HIGH_PC, UDATA)])
    abbrev += abbreviation(4, SUBPROGRAM, False, [(NAME, STRP), (LOCATION, EXPRLOC)])
    abbrev += abbreviation(5, INLINED, False, [(NAME, INDIRECT), (LOW_PC, ADDR), (HIGH_PC, ADDR)])
    abbrev += abbreviation(6, INLINED, False, [(ABSTRACT_ORIGIN, REF8), (LOW_PC, ADDR),
                                               (HIGH_PC, DATA8)])
    abbrev += b"\0"
    line = line_program_v4(every_opcode(14))
    line_v3 = line_program_v4(set_address(TEXT_ADDRESS) + b"\x01\x02" + uleb(8) + END_SEQUENCE,
                              version=3, dwarf64=True)
    first = uleb(1) + b"u\0" + le(1, 4) + le(0, 4) + le(TEXT_ADDRESS, 8) + le(0, 4)
    first += uleb(2) + le(3, 4) + le(0, 4)
    # The second unit, 64-bit DWARF of version 3: its offsets take 8 bytes.
    second_unit_at = len(unit(4, first + uleb(3) + le(0, 4) + uleb(1) + uleb(4) + b"\0"))
    second = uleb(1) + b"v\0" + le(1, 8) + le(len(line), 4) + le(0, 8) + le(0, 8)
    named_at = 23 + len(second)  # in its unit
    first += uleb(3) + le(second_unit_at + named_at, 4) + uleb(1) + uleb(4) + b"\0"
    info = unit(4, first)
    assert len(info) == second_unit_at
    second += uleb(4) + le(3, 8) + uleb(2) + b"\x9c\x9f"
    second += uleb(5) + uleb(STRING) + b"h\0" + le(TEXT_ADDRESS, 8) + le(TEXT_ADDRESS + 2, 8)
    second += uleb(6) + le(named_at, 8) + le(TEXT_ADDRESS, 8) + le(2, 8) + b"\0"
    info += unit(3, second, dwarf64=True)
    return elf([(".debug_abbrev", abbrev), (".debug_info", info), (".debug_line", line + line_v3),
                (".debug_str", strings), (".debug_addr", addresses), (".debug_ranges", ranges)])


def unit_kinds():
    """DWARF 5's other units (type, partial, split compile and type) and
    DWARF 2's, each with the entry the readers take their lines from."""
    abbrev = abbreviation(1, COMPILE_UNIT, False, [(STMT_LIST, SEC_OFFSET)]) + b"\0"
    abbrev_v2 = len(abbrev)
    abbrev += abbreviation(1, COMPILE_UNIT, True, [(STMT_LIST, DATA4)])
    abbrev += abbreviation(2, INLINED, False, [(NAME, STRING), (LOW_PC, ADDR), (HIGH_PC, ADDR)])
    abbrev += b"\0"
    info = unit(5, uleb(1) + le(0, 4), unit_type=2, extra=le(7, 8) + le(0, 4))
    info += unit(5, uleb(1) + le(0, 4), unit_type=3)
    info += unit(5, uleb(1) + le(0, 4), unit_type=5, extra=le(8, 8))
    info += unit(5, uleb(1) + le(0, 4), unit_type=6, extra=le(9, 8) + le(0, 4))
    info += unit(2, uleb(1) + le(0, 4) + uleb(2) + b"f\0" + le(TEXT_ADDRESS, 8)
                 + le(TEXT_ADDRESS + 8, 8) + b"\0", abbrev_offset=abbrev_v2)
    line = line_program_v4(set_address(TEXT_ADDRESS) + b"\x01\x02" + uleb(8) + END_SEQUENCE,
                           version=2)
    return elf([(".debug_abbrev", abbrev), (".debug_info", info), (".debug_line", line)])


def block_length_wrap():
    """A block whose ULEB128 length is 2^64 - 11: added to the offset, it
    once came back to the entry's start."""
    abbrev = abbreviation(1, COMPILE_UNIT, True, [])
    abbrev += abbreviation(2, INLINED, False, [(LOCATION, BLOCK)]) + b"\0"
    info = unit(4, uleb(1) + uleb(2) + uleb(2**64 - 11) + bytes(8))
    return elf([(".debug_abbrev", abbrev), (".debug_info", info)])


def lines_unit_elf(line_section):
    abbrev = abbreviation(1, COMPILE_UNIT, False, [(STMT_LIST, SEC_OFFSET)]) + b"\0"
    return elf([(".debug_abbrev", abbrev), (".debug_info", unit(4, uleb(1) + le(0, 4))),
                (".debug_line", line_section)])


def extended_length_wrap():
    """An extended opcode at a program's end whose length, read past the
    program, once wrapped the offset back to the opcode."""
    program = line_program_v4(set_address(TEXT_ADDRESS) + b"\x01\x02" + uleb(4) + b"\0")
    return lines_unit_elf(program + uleb(2**64 - 11) + line_program_v4(END_SEQUENCE))


def advance_line_overflow():
    """advance_line by 2^63 - 1, then by 2: a signed 64-bit line overflowed."""
    opcodes = set_address(TEXT_ADDRESS) + b"\x03" + sleb(2**63 - 1) + b"\x03" + sleb(2) + b"\x01"
    return lines_unit_elf(line_program_v4(opcodes + b"\x02" + uleb(4) + END_SEQUENCE))


def overlapping_abbreviations(units=300):
    """Units at each abbreviation of one table without an end, from its start
    on and from its end back: the tables overlap."""
    abbrev = b""
    offsets = []
    for code in range(1, units + 1):
        offsets.append(len(abbrev))
        abbrev += abbreviation(code, COMPILE_UNIT, False, [])
    order = list(range(1, units + 1, 2)) + list(range(units, 0, -2))
    info = b"".join(unit(4, uleb(code), abbrev_offset=offsets[code - 1]) for code in order)
    return elf([(".debug_abbrev", abbrev), (".debug_info", info)])


SEEDS = {
    "crafted_every_form_dwarf5": every_form_dwarf5,
    "crafted_every_form_dwarf4": every_form_dwarf4,
    "crafted_unit_kinds": unit_kinds,
    "crafted_block_length_wrap": block_length_wrap,
    "crafted_extended_length_wrap": extended_length_wrap,
    "crafted_advance_line_overflow": advance_line_overflow,
    "crafted_overlapping_abbreviations": overlapping_abbreviations,
}


def write(corpus):
    for target in ("elf_image", "program_reader"):
        folder = os.path.join(corpus, target)
        os.makedirs(folder, exist_ok=True)
        for name, make in SEEDS.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(make())
