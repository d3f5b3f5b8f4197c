"""quorvental.read_itm: the command's ITM decoder as a numpy structured array,
one for one with dump --trace itm --json."""
import json

import numpy as np
import pytest

import quorvental

# A PC sample, enter exception 44, a timestamp of 300 (tc 0), a 2-byte write
# to port 3, a sleeping core's sample, a GTS1 with wrap and clock change.
STREAM = bytes([0x17, 0x18, 0x02, 0x00, 0x08, 0x0E, 0x2C, 0x10, 0xC0, 0xAC, 0x02,
                0x1A, 0xEF, 0xBE, 0x15, 0x00, 0x94, 0x81, 0x80, 0x80, 0x60])


def test_packets_match_the_json_dump(tmp_path, command):
    path = tmp_path / "swo.bin"
    path.write_bytes(STREAM)
    packets = quorvental.read_itm(path, command=command.path)
    assert packets.dtype == quorvental.ITM_PACKET_DTYPE and packets.dtype.itemsize == 32
    lines = [json.loads(line) for line in command("dump", "--trace", "itm", "--json",
                                                  path).splitlines()]
    assert [quorvental.ITM_KINDS[k] for k in packets["kind"]] == [p["kind"] for p in lines]
    assert list(packets["position"]) == [p["position"] for p in lines]
    assert list(packets["time"]) == [p.get("time", -1) for p in lines]
    sample, enter, stamp, write, sleep, gts = packets
    assert sample["value"] == 0x08000218 and sample["time"] == 300
    assert enter["id"] == 44 and enter["flavour"] == 1
    assert stamp["value"] == 300
    assert (write["id"], write["size"], write["value"]) == (3, 2, 0xBEEF)
    assert sleep["flavour"] == 1 and sleep["time"] == -1
    assert gts["flags"] == 3 and gts["value"] == 1


def test_a_failed_decode_raises_with_the_commands_message(tmp_path, command):
    with pytest.raises(RuntimeError, match="missing.bin"):
        quorvental.read_itm(tmp_path / "missing.bin", tpiu=1, command=command.path)
