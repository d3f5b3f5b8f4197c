#!/usr/bin/env python3
"""Fails when a room includes a room above it, or a room beside it.

A room is a folder of the command (tools/quorvental/ROOM/, and main.cpp as the
room "main") or of the library (src/ROOM/, and in src/capture/ each folder:
capture/stream, capture/file, capture/decoders). The
floors below list them top floor down; rooms on one floor are beside each
other and include neither one another. An include reaches a room on a lower
floor only; two rooms that include each other are therefore always a fault.

An include that still climbs is allowed only by a line in ALLOWED, with the
reason; an allowance that no include needs any more is a fault too, so the
table shrinks as the rooms are mended.

Usage: rooms.py [ROOT]   (default: the repository this file is in)
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])

# The command, top floor down. itm/ (a trace kind's decoding and reports) sits
# beside calls/: live/ shows its exception statistics, and it reads programs
# through symbols/ and program/. etm/ (ETM/PTM through OpenCSD) is a trace kind
# beside it. imports/ (the tracers' logs) is used only by
# commands/ and uses no room.
COMMAND = [
    ["main"],
    ["commands"],
    ["outputs"],
    ["live"],
    ["calls", "itm", "etm"],
    ["hits"],
    ["symbols"],
    ["program"],
    ["lines", "capture", "imports"],
    ["elf", "capture_file", "sources"],
    ["util", "platform"],
]

# The library, top floor down: the interfaces, then the stream that runs a
# capture (beside the buffers), the capture file, the decoders and the record
# they make, the frame and the platform.
LIBRARY = [
    ["api"],
    ["capture/stream", "buffers"],
    ["capture/file"],
    ["capture/decoders"],
    ["frame"],
    ["platform"],
]

# (including file, included file): why the include still climbs. None does.
ALLOWED: dict = {}

TREES = [("tools/quorvental", COMMAND), ("src", LIBRARY)]
INCLUDE_ROOTS = ["tools/quorvental", "tools/quorvental/lines", "src", "include"]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def room_of(relative):
    """The tree and room of a file, or None for tests and files outside."""
    for top, floors in TREES:
        if not relative.startswith(top + "/"):
            continue
        parts = relative[len(top) + 1:].split("/")
        if "tests" in parts:
            return None
        if len(parts) == 1:
            return top, "main" if top == "tools/quorvental" else parts[0]
        if top == "src" and parts[0] == "capture" and len(parts) > 2:
            return top, "capture/" + parts[1]
        return top, parts[0]
    return None


def floor_of(top, room):
    floors = dict(TREES)[top]
    return next((i for i, floor in enumerate(floors) if room in floor), None)


def resolve(path, name):
    """The file an include names: beside the includer first, then the roots."""
    for folder in [path.parent] + [ROOT / r for r in INCLUDE_ROOTS]:
        candidate = folder / name
        if candidate.is_file():
            return candidate.resolve().relative_to(ROOT.resolve()).as_posix()
    return None


def includes():
    for top, _ in TREES:
        for path in sorted((ROOT / top).rglob("*")):
            if path.suffix not in (".c", ".cpp", ".h"):
                continue
            relative = path.relative_to(ROOT).as_posix()
            if room_of(relative) is None:
                continue
            for match in INCLUDE.finditer(path.read_text(errors="replace")):
                target = resolve(path, match.group(1))
                if target is not None and room_of(target) is not None:
                    yield relative, target


def allowance(source, target):
    return next((key for key in ALLOWED
                 if source.startswith(key[0]) and target.startswith(key[1])), None)


def main():
    faults, used = [], set()
    for source, target in includes():
        (top, room), (target_top, target_room) = room_of(source), room_of(target)
        if top != target_top or room == target_room:
            continue
        here, there = floor_of(top, room), floor_of(top, target_room)
        for name, floor in ((room, here), (target_room, there)):
            if floor is None:
                faults.append(f"{top}/{name}/ is a room that the floors of rooms.py do not list")
        if here is None or there is None or there > here:
            continue
        key = allowance(source, target)
        if key is not None:
            used.add(key)
            continue
        where = "beside" if there == here else "above"
        faults.append(f"{source} includes {target}, in {target_room}/, a room {where} {room}/")
    faults += [f"rooms.py allows {a} -> {b}, which no include needs any more"
               for a, b in ALLOWED if (a, b) not in used]
    for fault in sorted(set(faults)):
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
