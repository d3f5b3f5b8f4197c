#!/usr/bin/env python3
"""Helpers of calls_test.sh: real instruction traces turned into packet traces,
and what callgrind files say of calls.

  lackey LOG OUT         the instructions of valgrind's lackey log (--trace-mem=yes,
                         lines "I  ADDR,SIZE") as a packet trace
  qemu LOG OUT           the instructions of qemu's -d exec,nochain log (-singlestep)
  waypoints IN OUT       of a packet trace, only the records that do not follow the
                         one before them in the code (SIZES says how long each
                         instruction is: a JSON {address: length}; made by the
                         lackey and qemu steps as OUT.sizes.json); and as
                         OUT.every.bin, IN up to OUT's last record: the run that
                         OUT tells of
  calls CALLGRIND        JSON {caller: {callee: calls}} of a callgrind file
"""
import json
import re
import struct
import sys

from trace_tools import write_packets


def lackey(log, out):
    values, sizes = [], {}
    with open(log) as f:
        for line in f:
            if line.startswith("I "):
                address, size = line[2:].strip().split(",")
                values.append(int(address, 16))
                sizes[values[-1]] = int(size)
    write_packets(out, values)
    json.dump(sizes, open(out + ".sizes.json", "w"))


def qemu(log, out):
    """qemu-arm -singlestep -d exec,nochain: one "Trace ...: [.../ADDR/...]" line
    per instruction run."""
    values = []
    pattern = re.compile(r"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/")
    with open(log) as f:
        for line in f:
            m = pattern.match(line)
            if m:
                values.append(int(m.group(1), 16))
    write_packets(out, values)
    # A Thumb-2 instruction is 2 or 4 bytes: the step to the next record, where
    # it follows on.
    sizes = {}
    for a, b in zip(values, values[1:]):
        if b - a in (2, 4):
            sizes.setdefault(a, b - a)
    json.dump(sizes, open(out + ".sizes.json", "w"))


def read_packets(path):
    data = open(path, "rb").read()
    return [struct.unpack_from("<I", data, i + 16)[0] for i in range(0, len(data), 32)]


def waypoints(trace, out):
    sizes = {int(k): v for k, v in json.load(open(trace + ".sizes.json")).items()}
    values = read_packets(trace)
    kept = [i for i, v in enumerate(values)
            if i == 0 or v != values[i - 1] + sizes.get(values[i - 1], -1)]
    write_packets(out, [values[i] for i in kept])
    write_packets(out + ".every.bin", values[:kept[-1] + 1])


def calls(path):
    """Calls per caller and callee, names uncompressed, as callgrind writes them."""
    names, result, fn, cfn = {}, {}, None, None

    def name(text):
        m = re.match(r"\((\d+)\)(?: (.*))?$", text.strip())
        if not m:
            return text.strip()
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names[m.group(1)]

    for line in open(path):
        if line.startswith("fn="):
            fn = name(line[3:])
        elif line.startswith("cfn="):
            cfn = name(line[4:])
        elif line.startswith("calls="):
            n = int(line[6:].split()[0])
            result.setdefault(fn, {})
            result[fn][cfn] = result[fn].get(cfn, 0) + n
    print(json.dumps(result, sort_keys=True))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"lackey": lackey, "qemu": qemu, "waypoints": waypoints, "calls": calls}[command](*args)
