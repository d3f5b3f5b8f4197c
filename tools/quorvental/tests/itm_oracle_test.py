#!/usr/bin/env python3
"""The real Cortex-M3 capture (an STM32F105's SWO pin, sampled by a logic
analyser) decoded by quorvental dump --trace itm --tpiu 1 and by sigrok's
arm_tpiu and arm_itm decoders: the packets, the software ports' text, the
exception events and the PC samples are the same, one for one. Skipped (77)
where sigrok-cli is missing. QV_RUNNER runs the command (wine)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def find_capture():
    """QV_ARM_CAPTURE, or shared/data's capture beside a folder above this one."""
    if os.environ.get('QV_ARM_CAPTURE'):
        return os.environ['QV_ARM_CAPTURE']
    here = os.path.dirname(os.path.abspath(__file__))
    while True:
        path = os.path.join(here, 'shared', 'data', 'arm_trace', 'stm32f105', 'trace_example.sr')
        if os.path.exists(path) or os.path.dirname(here) == here:
            return path
        here = os.path.dirname(here)


CAPTURE = find_capture()
# sigrok's names of the fixed exceptions; others are "IRQ n" with n = number - 16.
FIXED = {0: 'Thread', 1: 'Reset', 2: 'NMI', 3: 'HardFault', 4: 'MemManage', 5: 'BusFault',
         6: 'UsageFault', 11: 'SVCall', 12: 'Debug Monitor', 14: 'PendSV', 15: 'SysTick'}
EVENTS = {'enter': 'Enter', 'exit': 'Exit', 'return': 'Resume'}
PRINTABLE = set(b'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'
                b'!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~ \t\n\r\x0b\x0c')
# The ITM stream's byte at which the PC sample that sigrok splits starts.
SPLIT_SAMPLE = 1190


def sigrok(*args):
    return subprocess.run(['sigrok-cli', '-i', CAPTURE] + list(args), check=True,
                          capture_output=True).stdout


def oracle():
    """sigrok's annotations: the packets it shows one each, and per port the
    software text (joined) and the other writes."""
    lines = sigrok('-P', 'uart:rx=SWO:baudrate=8000000,arm_tpiu:stream=1,arm_itm',
                   '-A', 'arm_itm=trace:software:dwt_event:dwt_watchpoint:dwt_exc:dwt_pc')
    packets, text, values = [], {}, {}
    for line in lines.decode().splitlines():
        ann = line.split(': ', 1)[1]
        m = re.fullmatch(r'(\d+): "(.*)"', ann, re.S)
        if m:
            text[int(m[1])] = text.get(int(m[1]), '') + m[2]
            continue
        m = re.fullmatch(r'(\d+): (0x[0-9a-f]+)', ann)
        if m:
            values.setdefault(int(m[1]), []).append(m[2])
            continue
        packets.append(ann)
    return packets, text, values


def ours(command, swo):
    # A relative name: the Windows build takes a leading / for an option's.
    run = subprocess.run(command + ['dump', '--trace', 'itm', '--tpiu', '1', '--json',
                                    os.path.basename(swo)],
                         check=True, capture_output=True, cwd=os.path.dirname(swo))
    assert run.stderr == b'', run.stderr
    return [json.loads(line) for line in run.stdout.decode().splitlines()]


def as_sigrok(p):
    """A packet in sigrok's words; None for what it shows no line for."""
    kind = p['kind']
    if kind == 'pc-sample':
        return 'PC: 0x%08x' % p['pc'] if 'pc' in p else 'Unhandled hardware: 15 00'
    if kind == 'exception':
        n = p['number']
        return '%s: %s' % (EVENTS[p['event']], FIXED.get(n, 'IRQ %d' % (n - 16)))
    if kind == 'overflow':
        return 'Overflow'
    if kind == 'data':
        c, what, v = p['comparator'], p['what'], p['value']
        if what == 'address':
            return 'Watchpoint %d: address 0x????%04x' % (c, v)
        if what == 'pc':
            return 'Watchpoint %d: PC 0x%08x' % (c, v)
        return 'Watchpoint %d: %s data 0x%08x' % (c, what.capitalize(), v)
    if kind in ('sync', 'software'):
        return None
    raise AssertionError('the capture has no %s packets to compare: %r' % (kind, p))


def software(packets):
    text, values = {}, {}
    for p in packets:
        if p['kind'] != 'software':
            continue
        port, v, size = p['port'], p['value'], p['size']
        if size == 1 and v in PRINTABLE:
            text[port] = text.get(port, '') + chr(v)
        else:
            values.setdefault(port, []).append('0x%0*x' % (2 * size, v))
    return text, values


def flame_matches_the_samples(command, swo, packets):
    """plot --flame of the PC samples: a bar per function, together as many
    samples as the stream holds of the core at work, each bar as many as
    profile counts in that function."""
    elf = os.path.join(os.path.dirname(CAPTURE), 'trace_example.elf')
    shutil.copy(elf, os.path.dirname(swo))
    common = ['--trace', 'itm', '--tpiu', '1', '--elf', 'trace_example.elf']

    def run(*args):
        return subprocess.run(command + list(args), check=True, capture_output=True,
                              cwd=os.path.dirname(swo)).stdout.decode()
    run('plot', '--flame', *common, '-o', 'flame.svg', 'swo.bin')
    with open(os.path.join(os.path.dirname(swo), 'flame.svg')) as f:
        bars = {m[1]: int(m[2]) for m in re.finditer(r'<title>(\S+) \((\d+) samples', f.read())}
    at_work = sum(p['kind'] == 'pc-sample' and 'pc' in p for p in packets)
    assert sum(bars.values()) == at_work, (bars, at_work)
    rows = json.loads(run('profile', *common, '--json', '--top', '0', 'swo.bin'))['rows']
    assert bars == {r['function']: r['records'] for r in rows}, (bars, rows)
    assert 'bubble_sort' in bars, bars


def main():
    command = [os.path.abspath(sys.argv[1])] + sys.argv[2:]
    if os.environ.get('QV_RUNNER'):
        command = os.environ['QV_RUNNER'].split() + command
    if not shutil.which('sigrok-cli') or not os.path.exists(CAPTURE):
        print('skipped: no sigrok-cli, or no capture at', CAPTURE)
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        swo = os.path.join(tmp, 'swo.bin')
        with open(swo, 'wb') as f:
            f.write(sigrok('-P', 'uart:rx=SWO:baudrate=8000000', '-B', 'uart=rx'))
        packets = ours(command, swo)
        flame_matches_the_samples(command, swo, packets)
    want_packets, want_text, want_values = oracle()
    # sigrok starts a packet afresh when its bytes are more than 16 byte times
    # apart on the wire. Once in this capture, seven frames of another TPIU
    # source come between a PC sample's first two bytes and its last three:
    # sigrok drops the first two and reads the rest as a write of 0x0800 to
    # port 0. The stream itself holds the PC sample.
    split = [p for p in packets if p['kind'] == 'pc-sample' and p['position'] == SPLIT_SAMPLE]
    assert [p.get('pc') for p in split] == [0x080002f6], split
    packets = [p for p in packets if p not in split]
    packets.append({'kind': 'software', 'port': 0, 'value': 0x0800, 'size': 2})
    got_packets = [s for s in map(as_sigrok, packets) if s is not None]
    for i, (got, want) in enumerate(zip(got_packets, want_packets)):
        assert got == want, 'packet %d: ours %r, sigrok %r' % (i, got, want)
    assert len(got_packets) == len(want_packets), (len(got_packets), len(want_packets))
    got_text, got_values = software(packets)
    assert got_text == want_text, (got_text, want_text)
    assert got_values == want_values, (got_values, want_values)
    kinds = {p['kind'] for p in packets}
    assert {'pc-sample', 'exception', 'software', 'data', 'overflow'} <= kinds, kinds
    print('ok: %d packets, %d shown by sigrok, ports %s' %
          (len(packets), len(want_packets), sorted(want_text)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
