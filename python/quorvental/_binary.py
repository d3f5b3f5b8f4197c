"""Whether a library file is of the kind this Python can load, judged from its
first bytes before ctypes tries: a 32-bit DLL met by a 64-bit Python (or the
reverse) would otherwise fail deep in ctypes with an OSError that names
neither the file's kind nor the one needed."""
import struct
import sys

# PE machine types (IMAGE_FILE_MACHINE_*) and the package's words for them.
PE_MACHINES = {0x014C: "32-bit (x86)", 0x8664: "64-bit (x64)", 0xAA64: "64-bit (ARM64)"}
ELF_CLASSES = {1: "32-bit", 2: "64-bit"}


def kind(header):
    """(system, bits, description) of a library file from its first 4096
    bytes: system "windows" or "elf"; None when the bytes are neither."""
    if header[:2] == b"MZ" and len(header) >= 0x40:
        (at,) = struct.unpack_from("<I", header, 0x3C)
        if header[at:at + 4] == b"PE\0\0" and len(header) >= at + 6:
            (machine,) = struct.unpack_from("<H", header, at + 4)
            words = PE_MACHINES.get(machine, f"machine {machine:#06x}")
            bits = 32 if machine == 0x014C else 64
            return "windows", bits, f"a {words} Windows DLL"
    if header[:4] == b"\x7fELF" and len(header) > 4 and header[4] in ELF_CLASSES:
        bits = 32 * header[4]
        return "elf", bits, f"a {ELF_CLASSES[header[4]]} ELF library"
    return None


def needed(platform, bits):
    """The library that a Python of `platform` (sys.platform) and `bits`
    (pointer size) loads, as (system, description)."""
    if platform == "win32":
        folder = "x64" if bits == 64 else "x86"
        wheel = "win_amd64" if bits == 64 else "win32"
        return "windows", (f"the {bits}-bit quorvental.dll ({folder}\\bin\\quorvental.dll of the "
                           f"Windows package, or the package's {wheel} wheel)")
    if platform == "darwin":
        return "macho", "libquorvental.dylib"
    return "elf", f"a {bits}-bit libquorvental.so built for this system"


def mismatch(path, platform=sys.platform, bits=struct.calcsize("P") * 8):
    """A message when the file at `path` is a library this Python cannot load
    for its kind (system or bits); None when it may be loadable or is no known
    kind (ctypes then judges it)."""
    try:
        with open(path, "rb") as file:
            found = kind(file.read(4096))
    except OSError:
        return None
    if found is None:
        return None
    system, file_bits, description = found
    want_system, want = needed(platform, bits)
    if system == want_system and file_bits == bits:
        return None
    return (f"{path} is {description}, which this {bits}-bit Python cannot load: "
            f"it needs {want}")
