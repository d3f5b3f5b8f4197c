#!/usr/bin/env python3
"""quorvental dump --trace etm --snapshot DIR on OpenCSD's own snapshots
(etm_data/: juno_r1_1, six ETMv4 sources; TC2, ETMv3.5 and PTM sources):
the instruction ranges and exceptions of each trace ID are those of Debian's
trc_pkt_lister -decode, one for one (skipped where trc_pkt_lister is
missing); --id chooses one source; bad snapshots get a clear message.
QV_RUNNER runs the command (wine), where the build has no ETM decoding."""
import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, 'etm_data')
ISA = {'A64': 'a64', 'A32': 'a32', 'T32': 't32'}
RANGE = re.compile(r'Idx:\d+; ID:([0-9a-f]+); OCSD_GEN_TRC_ELEM_INSTR_RANGE\(exec range=0x([0-9a-f]+):'
                   r'\[0x([0-9a-f]+)\] num_i\((\d+)\) last_sz\(\d\) \(ISA=(\w+)\)')
EXCEPTION = re.compile(r'Idx:\d+; ID:([0-9a-f]+); OCSD_GEN_TRC_ELEM_EXCEPTION\(.*excep num \((0x[0-9a-f]+)\)')


def run(*args):
    runner = os.environ.get('QV_RUNNER', '').split()
    return subprocess.run(runner + [sys.argv[1]] + list(args), capture_output=True, text=True)


def ours(snapshot, *more):
    result = run('dump', '--trace', 'etm', '--snapshot', snapshot, '--json', *more)
    assert result.returncode == 0, result.stderr
    return [json.loads(line) for line in result.stdout.splitlines()], result.stderr


def per_id(elements):
    """Per trace ID, its ranges (start, end, instructions, isa) and exception numbers in order."""
    ranges, exceptions = collections.defaultdict(list), collections.defaultdict(list)
    for e in elements:
        if e['kind'] == 'range':
            ranges[e['id']].append((e['start'], e['end'], e['instructions'], e['isa']))
        elif e['kind'] == 'exception':
            exceptions[e['id']].append(e['number'])
    return dict(ranges), dict(exceptions)


def oracle(snapshot):
    # It writes its log file (trc_pkt_lister.ppl) into its working folder.
    with tempfile.TemporaryDirectory() as tmp:
        text = subprocess.run(['trc_pkt_lister', '-ss_dir', snapshot, '-decode', '-no_time_print'],
                              capture_output=True, text=True, cwd=tmp).stdout
    ranges, exceptions = collections.defaultdict(list), collections.defaultdict(list)
    for m in RANGE.finditer(text):
        ranges[int(m[1], 16)].append((int(m[2], 16), int(m[3], 16), int(m[4]), ISA.get(m[5], m[5])))
    for m in EXCEPTION.finditer(text):
        exceptions[int(m[1], 16)].append(int(m[2], 16))
    return dict(ranges), dict(exceptions)


def check_oracle():
    for name, ids in (('juno_r1_1', {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}),
                      ('TC2', {0x10, 0x11, 0x12, 0x13, 0x14})):
        snapshot = os.path.join(DATA, name)
        elements, _ = ours(snapshot)
        sources = {e['id']: e for e in elements if e['kind'] == 'source'}
        assert ids <= set(sources), (name, sorted(sources))
        ranges, exceptions = per_id(elements)
        want_ranges, want_exceptions = oracle(snapshot)
        assert want_ranges, f'{name}: trc_pkt_lister gave no ranges'
        assert ranges.keys() == want_ranges.keys(), (name, ranges.keys(), want_ranges.keys())
        for trace_id, want in want_ranges.items():
            got = ranges[trace_id]
            first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), None)
            assert got == want, (name, hex(trace_id), len(got), len(want), first)
        assert exceptions == want_exceptions, (name, exceptions, want_exceptions)
        check_profile(snapshot, want_ranges)
        print(f'{name}: {sum(map(len, ranges.values()))} ranges and '
              f'{sum(map(len, exceptions.values()))} exceptions over {len(ranges)} IDs as '
              f'trc_pkt_lister decodes them')


def check_profile(snapshot, want_ranges):
    """profile --trace etm counts every instruction of the ranges, each A64/A32
    one at its own address: the busiest 256-byte range holds what the oracle's
    ranges put there."""
    result = run('profile', '--trace', 'etm', '--snapshot', snapshot, '--json', '--top', '0')
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    everything = [r for ranges in want_ranges.values() for r in ranges]
    assert report['records'] == sum(r[2] for r in everything), report['records']
    top = report['rows'][0]
    inside = 0
    for start, end, count, isa in everything:
        if isa == 't32':
            inside += count if top['start'] <= start < top['end'] else 0
        else:
            inside += sum(top['start'] <= a < top['end'] for a in range(start, end, 4))
    assert top['records'] == inside, (top, inside)


def check_one_id():
    elements, _ = ours(os.path.join(DATA, 'TC2'), '--id', '0x13')
    assert {e['id'] for e in elements} == {0x13}, {e['id'] for e in elements}
    sources = [e for e in elements if e['kind'] == 'source']
    assert [(s['protocol'], s['core_type']) for s in sources] == [('ptm', 'Cortex-A15')], sources
    assert any(e['kind'] == 'range' and e['isa'] == 't32' for e in elements)
    assert sum(e['kind'] == 'trace-on' for e in elements) > 0


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    assert old in text, (path, old)
    with open(path, 'w') as f:
        f.write(text.replace(old, new))


# Each bad snapshot: how it is made from a copy of TC2, and what the message says.
BAD = [
    ('no snapshot.ini', lambda d: os.remove(os.path.join(d, 'snapshot.ini')),
     'snapshot.ini: cannot be read'),
    ('a missing device file', lambda d: os.remove(os.path.join(d, 'device_6.ini')),
     'device_6.ini: cannot be read'),
    ('an unknown core', lambda d: edit(os.path.join(d, 'cpu_3.ini'), 'Cortex-A15', 'Cortex-Z9'),
     "core cpu_3 has the unknown type 'Cortex-Z9'"),
    ('an unknown protocol', lambda d: edit(os.path.join(d, 'device_5.ini'), 'ETM3.5', 'XTM9'),
     "source ETM_0 has the unknown type 'XTM9'"),
    ('a missing buffer', lambda d: os.remove(os.path.join(d, 'cstrace.bin')),
     'cstrace.bin: cannot be read'),
    ('a missing memory image', lambda d: os.remove(os.path.join(d, 'kernel_dump.bin')),
     'kernel_dump.bin: cannot be read'),
    ('a register that is no number', lambda d: edit(os.path.join(d, 'device_5.ini'),
                                                    '=0x410CF250', '=nine'),
     "register ETMIDR is not a number: 'nine'"),
]


def check_bad_input(decodes):
    with tempfile.TemporaryDirectory() as tmp:
        for what, damage, message in BAD:
            snapshot = os.path.join(tmp, what.replace(' ', '_'))
            shutil.copytree(os.path.join(DATA, 'TC2'), snapshot)
            damage(snapshot)
            result = run('dump', '--trace', 'etm', '--snapshot', snapshot, '--json')
            assert result.returncode == 1, (what, result)
            if decodes or 'buffer' not in what and 'memory' not in what:
                assert message in result.stderr, (what, result.stderr)
        result = run('dump', '--trace', 'etm', '--snapshot', os.path.join(DATA, 'TC2'), '--json',
                     '--id', '0x40')
        assert result.returncode == 1 and 'no source has trace ID 0x40' in result.stderr, result
        assert '0x13 (PTM_0)' in result.stderr, result.stderr
        if not decodes:
            return
        # A trace ID register that contradicts the trace: its source is named.
        wrong = os.path.join(tmp, 'wrong_id')
        shutil.copytree(os.path.join(DATA, 'TC2'), wrong)
        edit(os.path.join(wrong, 'device_8.ini'), '=0x00000013', '=0x00000033')
        _, warnings = ours(wrong)
        assert 'source PTM_0 (trace ID 0x33) gave no instructions' in warnings, warnings
        # A buffer cut inside a frame: the whole frames are decoded, the rest named.
        cut = os.path.join(tmp, 'cut')
        shutil.copytree(os.path.join(DATA, 'TC2'), cut)
        os.truncate(os.path.join(cut, 'cstrace.bin'), 5000)
        elements, warnings = ours(cut)
        assert 'its 5000 bytes end 8 bytes into a frame' in warnings, warnings
        assert any(e['kind'] == 'range' for e in elements)
        # Noise in the middle of a buffer: its errors said with their positions,
        # and decoding goes on after it.
        noisy = os.path.join(tmp, 'noisy')
        shutil.copytree(os.path.join(DATA, 'juno_r1_1'), noisy)
        with open(os.path.join(noisy, 'cstrace.bin'), 'r+b') as f:
            f.seek(20000)
            f.write(bytes((i * 97 + 13) % 256 for i in range(4000)))
        elements, warnings = ours(noisy)
        assert re.search(r'\d+ decode errors? in the trace', warnings), warnings
        assert 'the decoder stopped at byte 2' in warnings, warnings
        assert any(e['kind'] == 'range' and e['position'] > 24000 for e in elements)


def main():
    result = run('dump', '--trace', 'etm', '--snapshot', os.path.join(DATA, 'TC2'), '--json')
    decodes = result.returncode == 0
    if not decodes:
        assert 'ETM decoding is not in this build' in result.stderr, result.stderr
    check_bad_input(decodes)
    if not decodes:
        print('this build has no ETM decoding, and says so')
        return 0
    check_one_id()
    if shutil.which('trc_pkt_lister') is None:
        print('trc_pkt_lister is missing (libopencsd-bin): the oracle is skipped')
        return SKIP
    check_oracle()
    return 0


if __name__ == '__main__':
    sys.exit(main())
