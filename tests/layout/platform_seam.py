#!/usr/bin/env python3
"""Fails when code outside the platform rooms includes an operating-system
header or opens or closes a file descriptor itself.

The library (src/, include/) asks the system only through src/platform/, and
the command (tools/quorvental/) only through tools/quorvental/platform/. Tests
and benchmarks may call the system directly: benchmarks compare with it.

Usage: platform_seam.py [ROOT]   (default: the repository this file is in)
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
CHECKED = ["src", "include", "tools/quorvental", "tools/synth"]
ALLOWED = ["src/platform", "tools/quorvental/platform", "tools/quorvental/tests",
           "tools/quorvental/lines/tests"]
SYSTEM_HEADER = re.compile(
    r"^\s*#\s*include\s*<(fcntl|unistd|windows|winsock2|ws2tcpip|io|poll|termios|netdb|"
    r"dirent|signal|pthread|sys/[\w/]+|netinet/\w+|arpa/\w+)\.h>", re.M)
DESCRIPTOR_CALL = re.compile(r"(?<![\w.:>])(?:::)?(open|close|_open|_close)\s*\(")


def sources():
    for top in CHECKED:
        for path in sorted((ROOT / top).rglob("*")):
            relative = path.relative_to(ROOT).as_posix()
            if path.suffix in (".c", ".cpp", ".h") and not any(
                    relative == a or relative.startswith(a + "/") for a in ALLOWED):
                yield relative, path.read_text(errors="replace")


def main():
    faults = []
    for relative, text in sources():
        faults += [f"{relative}: includes <{m.group(1)}.h>" for m in SYSTEM_HEADER.finditer(text)]
        code = re.sub(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\])*\"", "", text, flags=re.S)
        faults += [f"{relative}: calls {m.group(1)}()" for m in DESCRIPTOR_CALL.finditer(code)]
    for fault in faults:
        print(fault + ", which only the platform rooms may do")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
