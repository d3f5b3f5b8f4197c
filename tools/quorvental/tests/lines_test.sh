#!/usr/bin/env bash
# End-to-end tests of the source-line subcommands (dump --lines, profile
# --lines, coverage, export --callgrind, annotate, --load-base) on a program
# gcc builds here, against binutils' reading of its line table and against
# what lcov and valgrind's tools make of the files written.
#
# Usage: lines_test.sh [--smoke] [--list | --only TEST] PATH-TO-QUORVENTAL
#   --smoke   the answers against the Linux build's, and the refusals (for the .exe)
#   --list    print the names of the tests, one a line, and run none
#   --only    run the one test TEST (each is a ctest entry of its own)
#   QV_RUNNER runs the command through a launcher, e.g. QV_RUNNER=wine
set -u

# shellcheck source=harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
start_script lines "$@"

# Records per source line of the trace: lines of _start and step run, the rest
# of step and all of never_called do not; "-" is an address no function holds.
readonly COUNTS="11:5,12:3,17:2,20:4,21:6,-:2"
readonly FLAGS=(-ffreestanding -nostdlib -Wl,--build-id=none)

# Builds the programs, then from objdump's line table and nm's symbols alone
# writes the trace (packets) and what every output must say (expect.json).
make_fixture() {
  mkdir -p src && cp "$HERE/lines_program.c" src/ || fail "no source"
  gcc -g -O0 "${FLAGS[@]}" -static -no-pie -fno-pie -Wl,-Ttext=0x00400000 -o program \
    "$WORK/src/lines_program.c" &&
    gcc -O0 "${FLAGS[@]}" -static -no-pie -fno-pie -Wl,-Ttext=0x00400000 -o nodebug \
      "$HERE/lines_program.c" &&
    gcc -g -O0 "${FLAGS[@]}" -fPIE -pie -o pie "$HERE/lines_program.c" &&
    strip -o stripped program || fail "gcc could not build the programs"
  python3 - "$COUNTS" <<'PY' || fail "no fixture"
import json, os, re, subprocess, sys
sys.path.insert(0, os.environ["HERE"])
from trace_tools import nm_functions, write_packets

def line_ranges(program):
    """{line: [(start, end)]} from objdump's decoded line table."""
    rows = []
    out = subprocess.run(["objdump", "--dwarf=decodedline", program], check=True,
                         capture_output=True, text=True).stdout
    for text in out.splitlines():
        m = re.match(r"(\S+)\s+(\d+|-)\s+(0x[0-9a-f]+)", text)
        if m:
            rows.append((m.group(2), int(m.group(3), 16)))
    ranges = {}
    for (line, start), (_, end) in zip(rows, rows[1:]):
        if line != "-" and end > start:
            ranges.setdefault(int(line), []).append((start, end))
    return ranges

def build(program, base, counts, trace):
    ranges = line_ranges(program)
    functions = nm_functions(program)
    def function_of(address):
        for name, (start, size) in functions.items():
            if start <= address - base < start + size:
                return name
        return None
    values = []
    for item in counts.split(","):
        line, n = item.split(":")
        for i in range(int(n)):
            if line == "-":
                values.append(0x500000 + 4 * i)
                continue
            start, end = ranges[int(line)][i % len(ranges[int(line)])]
            values.append(base + start + (3 * i) % (end - start))
    write_packets(trace, values)
    per_line, per_function = {}, {}
    for v in values:
        f = function_of(v)
        line = next((l for l, rs in ranges.items() if any(s <= v - base < e for s, e in rs)), None)
        if line is not None:
            key = f"{line}:{f}"
            per_line[key] = per_line.get(key, 0) + 1
        if f:
            per_function[f] = per_function.get(f, 0) + 1
    return {"lines": {str(l): 0 for l in ranges}, "perLine": per_line, "perFunction": per_function,
            "functions": {n: functions[n][0] for n in functions},
            "lineOf": [next((l for l, rs in ranges.items() if any(s <= v - base < e for s, e in rs)),
                            None) for v in values]}

expect = build("program", 0, sys.argv[1], "program.bin")
expect["pie"] = build("pie", 0x10000000, sys.argv[1], "pie.bin")
json.dump(expect, open("expect.json", "w"))
PY
  q capture --format packet --new --quiet -o program.qvd program.bin &&
    q capture --format packet --new --quiet -o pie.qvd pie.bin || fail "no captures"
}

test_dump_and_profile_lines() {
  expect 0 dump --csv --elf program --lines program.qvd
  python3 - out.txt expect.json <<'PY' || fail "dump --lines differs from objdump's lines"
import csv, json, os, sys
rows = list(csv.DictReader(open(sys.argv[1])))
want = [f"lines_program.c:{l}" if l else "" for l in json.load(open(sys.argv[2]))["lineOf"]]
got = [os.path.basename(r["line"]) for r in rows]
sys.exit(0 if got == want else f"got {got}, want {want}")
PY
  expect 0 dump --json --elf program --lines --count 1 program.qvd
  contains out.txt "lines_program.c:11"
  expect 0 profile --lines --elf program --json --top 0 program.qvd
  python3 - out.txt expect.json <<'PY' || fail "profile --lines differs from the trace"
import json, sys
d, want = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))["perLine"]
got = {f"{r['line']}:{r['function']}": r["records"] for r in d["rows"]}
assert got == want, (got, want)
assert d["records"] == 22 and d["withoutLine"] == 2, d
PY
  # The table's header stands over its columns, and fits the terminal's width.
  local columns
  for columns in 200 40; do
    COLUMNS=$columns q profile --lines --elf program program.qvd >table.txt ||
      fail "profile --lines failed"
    python3 - table.txt "$columns" <<'PY' || fail "profile --lines at $columns columns"
import sys
lines = open(sys.argv[1]).read().splitlines()
assert max(map(len, lines)) <= int(sys.argv[2]), lines
header, row = lines[1], lines[2]
for column in ("line", "function"):
    at = header.index(column)
    assert row[at] != " " and row[at - 2:at] == "  ", (column, header, row)
PY
  done
}

test_coverage_tracefile() {
  expect 0 coverage --elf program program.qvd program.qvd -o twice.info
  contains out.txt "twice.info: 5 of"
  python3 - twice.info expect.json <<'PY' || fail "the tracefile differs from the trace"
import json, re, sys
text, want = open(sys.argv[1]).read(), json.load(open(sys.argv[2]))
lines = {int(l): 2 * sum(n for k, n in want["perLine"].items() if k.split(":")[0] == l)
         for l in want["lines"]}
got = {int(m[0]): int(m[1]) for m in re.findall(r"^DA:(\d+),(\d+)$", text, re.M)}
assert got == lines, (got, lines)
assert f"LF:{len(lines)}\n" in text and f"LH:{sum(1 for n in lines.values() if n)}\n" in text
fnda = {m[1]: int(m[0]) for m in re.findall(r"^FNDA:(\d+),(.*)$", text, re.M)}
assert fnda == {f: 2 * want["perFunction"].get(f, 0) for f in want["functions"]}, fnda
assert "FNF:3\nFNH:2\n" in text and text.endswith("end_of_record\n"), text
PY
  genhtml -q -o html twice.info >genhtml.txt 2>&1 || fail "genhtml failed: $(head -c 400 genhtml.txt)"
  grep -qi warning genhtml.txt && fail "genhtml warned: $(head -c 400 genhtml.txt)"
  [[ -f html/index.html ]] || fail "genhtml wrote no index.html"
  lcov --summary twice.info >summary.txt 2>&1 || fail "lcov --summary failed"
  grep -qi warning summary.txt && fail "lcov --summary warned: $(head -c 400 summary.txt)"
  contains summary.txt "lines......: "
}

# A program built with relative source names (the sample's, -fdebug-prefix-map)
# gets absolute SF: paths from where they start, so genhtml runs from anywhere.
test_coverage_source_paths() {
  local root
  root=$(cd "$HERE/../../.." && pwd)
  q capture --format packet --new --quiet -o sample.qvd "$root/samples/program.bin" ||
    fail "capture of the sample failed"
  expect 0 coverage --elf "$root/samples/program.elf" sample.qvd -o rooted.info --source-dir "$root"
  contains rooted.info "SF:$root/tools/quorvental/tests/trace_program.c"
  mkdir -p elsewhere
  (cd elsewhere && genhtml -q -o html ../rooted.info >genhtml.txt 2>&1) ||
    fail "genhtml away from the sources failed: $(head -c 400 elsewhere/genhtml.txt)"
  expect 0 coverage --elf "$root/samples/program.elf" sample.qvd -o here.info
  contains here.info "SF:$PWD/tools/quorvental/tests/trace_program.c"
}

test_callgrind_agrees_with_profile() {
  expect 0 export --callgrind --elf program program.qvd -o callgrind.out
  callgrind_annotate --auto=yes --show-percs=no --threshold=100 --context=1000 callgrind.out \
    >annotated.txt 2>&1 || fail "callgrind_annotate failed: $(head -c 400 annotated.txt)"
  python3 - annotated.txt expect.json <<'PY' || fail "callgrind_annotate differs from profile"
import json, re, sys
text, want = open(sys.argv[1]).read(), json.load(open(sys.argv[2]))
functions = {m[1]: int(m[0].replace(",", "")) for m in
             re.findall(r"^\s*([\d,]+)\s+\S*lines_program\.c:(\S+)$", text, re.M)}
assert functions == want["perFunction"], functions
assert re.search(r"^\s*2\s+\?\?\?:\(no function\)$", text, re.M), "the records of no function"
source = text.split("-- Auto-annotated source:")[1].split("\n\n", 1)[1].split("\n---")[0]
per_line = {}
for number, row in enumerate(source.splitlines(), 1):
    count = row.split()[0] if row.strip() else "."
    if count != ".":
        per_line[number] = int(count.replace(",", ""))
expected = {}
for key, n in want["perLine"].items():
    expected[int(key.split(":")[0])] = expected.get(int(key.split(":")[0]), 0) + n
assert per_line == expected, (per_line, expected)
PY
}

test_annotate() {
  expect 0 annotate --elf program program.qvd step
  contains out.txt "step (0x"
  contains out.txt "         5   50.00%     11  int step(int x) {"
  contains out.txt "         0    0.00%     13      sink += x;"
  # Lines without code are left out, a gap shown once.
  grep -q "} else {" out.txt && fail "annotate shows a line without code"
  [[ $(grep -c '^ *\.\.\.$' out.txt) == 2 ]] || fail "annotate does not mark the gaps: $(cat out.txt)"
  # A line number of billions: the lines with code, not every one before it.
  sed 's|^    sink += x;|#line 2147483000\n    sink += x;|' src/lines_program.c >far.c &&
    gcc -g -O0 "${FLAGS[@]}" -static -no-pie -fno-pie -Wl,-Ttext=0x00400000 -o far far.c ||
    fail "gcc could not build far"
  QV_RUNNER="timeout 60 ${QV_RUNNER:-}" expect 0 annotate --elf far program.qvd step
  contains out.txt "         5   50.00%     11  int step(int x) {"
  contains out.txt "  2147483000  "
  (($(wc -l <out.txt) < 20)) || fail "annotate of far shows $(wc -l <out.txt) lines"
  # Without the source at hand: the ranges of each line; --source-dir finds it.
  mv src hidden
  expect 0 annotate --elf program program.qvd step
  contains out.txt "src/lines_program.c is not readable"
  contains out.txt "         5   50.00%  $WORK/src/lines_program.c:11  0x"
  expect 0 annotate --elf program program.qvd step --source-dir hidden
  mv hidden src
  contains out.txt "     12    if (x > 2) {"
  expect 1 annotate --elf program program.qvd no_such_function
  contains err.txt "no_such_function: no function of that name"
}

test_programs_without_lines_and_pie() {
  expect 1 coverage --elf nodebug program.qvd -o x.info
  contains err.txt "nodebug: holds no line information"
  expect 1 profile --lines --elf stripped program.qvd
  contains err.txt "stripped: holds no function symbols"
  expect 1 dump --lines --elf program.qvd program.qvd
  contains err.txt "not an ELF file"
  expect 2 dump --lines program.qvd
  expect 2 export --callgrind program.qvd -o x.out
  contains err.txt "--callgrind needs --elf"
  # A position-independent program loaded at 0x10000000.
  expect 0 profile --lines --elf pie --load-base 0x10000000 --json --top 0 pie.qvd
  python3 - out.txt expect.json <<'PY' || fail "profile --lines --load-base differs"
import json, sys
d, want = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))["pie"]["perLine"]
assert {f"{r['line']}:{r['function']}": r["records"] for r in d["rows"]} == want, d["rows"]
PY
  expect 0 profile --elf pie pie.qvd
  contains err.txt "--load-base says where it was loaded"
  expect 0 dump --csv --elf pie --load-base 0x10000000 --count 1 pie.qvd
  contains out.txt ",step+0x"
}

# The Windows build (QV_NATIVE set: its smoke tests) against the Linux one:
# the same lines, profiles, coverage, callgrind profiles, annotations and
# refusals, byte for byte, of a DWARF 5 program (built here, also with its
# DWARF compressed in ELF's and GNU's way, and the sample) and a DWARF 3 one
# (the ARM sample).
test_same_answers_as_the_linux_build() {
  [[ -n ${QV_NATIVE:-} ]] || return 0
  local samples="$HERE/../../../samples" args
  cp "$samples/program.elf" "$samples/program.bin" "$samples/calls_arm.elf" \
    "$samples/calls_arm.bin" . &&
    q capture --format packet --new --quiet -o sample.qvd program.bin &&
    q capture --format packet --new --quiet -o arm.qvd calls_arm.bin || fail "no sample captures"
  objcopy --compress-debug-sections=zlib program gz &&
    objcopy --compress-debug-sections=zlib-gnu program gz_gnu || fail "no compressed programs"
  # Their rows are the program's (the first line names the program).
  q profile --lines --elf program program.qvd | sed 1d >plain.txt &&
    q profile --lines --elf gz_gnu program.qvd | sed 1d >gz.txt && cmp -s plain.txt gz.txt ||
    fail "the compressed program's lines differ from the program's: $(diff plain.txt gz.txt | head -c 300)"
  for args in "dump --lines --elf gz program.qvd" "profile --lines --elf gz_gnu program.qvd"; do
    # shellcheck disable=SC2086
    same_output $args
  done
  same_output -o x.info coverage --elf gz program.qvd
  for args in "dump --elf program --lines program.qvd" "dump --csv --elf program --lines program.qvd" \
    "dump --json --elf program.elf --lines --count 50 sample.qvd" \
    "profile --lines --elf program program.qvd" "profile --lines --json --elf program.elf sample.qvd" \
    "profile --lines --elf calls_arm.elf arm.qvd" "annotate --elf program program.qvd step" \
    "annotate --elf program.elf sample.qvd scale --source-dir $HERE/../../.." \
    "profile --lines --elf pie --load-base 0x10000000 pie.qvd" \
    "profile --lines --elf nodebug program.qvd" "profile --lines --elf stripped program.qvd"; do
    # shellcheck disable=SC2086
    same_output $args
  done
  same_output -o x.info coverage --elf program program.qvd
  same_output -o x.info coverage --elf calls_arm.elf arm.qvd
  same_output -o x.out export --callgrind --elf program program.qvd
  same_output -o x.out export --callgrind --elf program.elf sample.qvd
  # Inline scopes, of gcc's DWARF 5 and clang's (indexed strings, addresses
  # and range lists), and of the ARM samples' DWARF 4 and 5, over a trace of
  # every byte of their code.
  cp "$HERE/../../../fuzz/corpus/elf_image/inline_arm_"* . || fail "no ARM programs of inline scopes"
  gcc -O2 -gdwarf-5 "${FLAGS[@]}" -static -no-pie -fno-pie -o inline_gcc "$HERE/inline_program.c" &&
    clang -O2 -gdwarf-5 "${FLAGS[@]}" -static -fno-pie -o inline_clang "$HERE/inline_program.c" ||
    fail "no programs of inline scopes"
  local program
  for program in inline_gcc inline_clang inline_arm_thumb_dwarf5 inline_arm_dwarf4; do
    python3 - "$program" <<'PY' || fail "no trace of $program"
import os, sys
sys.path.insert(0, os.environ["HERE"])
from trace_tools import nm_functions, write_packets
program = sys.argv[1]
values = [start + i for start, size in nm_functions(program).values() for i in range(size)]
write_packets(program + ".bin", values)
PY
    q capture --format packet --new --quiet -o "$program.qvd" "$program.bin" || fail "no capture"
    same_output profile --inline --elf "$program" "$program.qvd"
    same_output profile --inline --lines --json --top 0 --elf "$program" "$program.qvd"
  done
}

# A program built with -gsplit-dwarf keeps DWARF 5 skeleton units, which name
# its line programs: its lines are the program's, in both builds.
test_split_dwarf_lines() {
  gcc -g -gdwarf-5 -gsplit-dwarf -O0 "${FLAGS[@]}" -static -no-pie -fno-pie \
    -Wl,-Ttext=0x00400000 -o split "$WORK/src/lines_program.c" || fail "no -gsplit-dwarf program"
  expect 0 profile --lines --elf program program.qvd
  sed 1d out.txt >plain.txt
  expect 0 profile --lines --elf split program.qvd
  sed 1d out.txt | cmp -s plain.txt - ||
    fail "the -gsplit-dwarf program's lines differ: $(sed 1d out.txt | diff plain.txt - | head -c 300)"
  [[ -z ${QV_NATIVE:-} ]] || same_output dump --lines --elf split program.qvd
}

# Programs whose line table points into a string section that is malformed:
# libdw would read past the section's end, so every reader of lines refuses
# them with the section's name.
test_malformed_string_sections() {
  python3 - program <<'PY' || fail "no malformed programs"
import struct, subprocess, sys
program = sys.argv[1]
for section in (".debug_line_str", ".debug_str"):
    subprocess.run(["objcopy", f"--dump-section={section}=section.bin", program], check=True)
    data = bytearray(open("section.bin", "rb").read())
    data[-1] = ord("x")  # the last string loses its zero byte
    open("section.bin", "wb").write(data)
    subprocess.run(["objcopy", f"--update-section={section}=section.bin", program,
                    f"unterminated{section}"], check=True)
# .debug_line_str said to be larger than the file.
elf = bytearray(open(program, "rb").read())
shoff, = struct.unpack_from("<Q", elf, 0x28)
shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
def header(i):
    return shoff + i * shentsize
names_at, = struct.unpack_from("<Q", elf, header(shstrndx) + 0x18)
for i in range(shnum):
    name, = struct.unpack_from("<I", elf, header(i))
    if elf[names_at + name:].startswith(b".debug_line_str\0"):
        struct.pack_into("<Q", elf, header(i) + 0x20, len(elf))
open("past_the_end", "wb").write(elf)
PY
  for args in "profile --lines" "dump --lines" "coverage -o x.info" "export --callgrind -o x.out" \
    "annotate"; do
    # shellcheck disable=SC2086
    expect 1 $args --elf unterminated.debug_line_str program.qvd $([[ $args == annotate ]] && echo step)
    contains err.txt "unterminated.debug_line_str: its section .debug_line_str does not end its last string"
  done
  expect 1 profile --lines --elf unterminated.debug_str program.qvd
  contains err.txt "its section .debug_str does not end its last string"
  expect 1 profile --lines --elf past_the_end program.qvd
  contains err.txt "its section .debug_line_str cannot be read"
  [[ ! -e x.info && ! -e x.out ]] || fail "a refused program left an output"
}

export HERE
if ((smoke)); then
  ((listing)) || make_fixture
  run_test test_same_answers_as_the_linux_build
  run_test test_split_dwarf_lines
  run_test test_malformed_string_sections
else
  ((listing)) || make_fixture
  for t in test_dump_and_profile_lines test_coverage_tracefile test_coverage_source_paths \
    test_callgrind_agrees_with_profile \
    test_annotate test_programs_without_lines_and_pie test_split_dwarf_lines \
    test_malformed_string_sections; do
    run_test "$t"
  done
fi
finish "all source-line checks passed"
