#!/usr/bin/env bash
# End-to-end tests of `quorvental import` on real tracers' logs: valgrind's
# lackey on a static x86-64 program (the capture must be the one that the
# packet route of calls_test.sh makes, from a file and from a pipe alike), and
# qemu-aarch64 on a static AArch64 program whose calls are known by
# construction (skipped where Debian's gcc-aarch64-linux-gnu or qemu-user is
# missing); qemu-x86_64 on a PIE loaded above 4 GiB, in 64-bit records; and
# the logs that are refused, leaving no capture behind.
#
# Usage: import_test.sh [--list | --only TEST] PATH-TO-QUORVENTAL
set -u

# shellcheck source=harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
start_script import "$@"
readonly TOOLS="$HERE/calls_tools.py"

have() { command -v "$1" >/dev/null 2>&1; }

make_x86_log() {
  gcc -g -O0 -static -no-pie -fno-pie -o x86 "$HERE/calls_data/calls_x86.c" ||
    fail "gcc could not build the program"
  valgrind --tool=lackey --trace-mem=yes --log-fd=3 ./x86 3>lackey.txt 2>/dev/null
}

test_lackey_file_and_pipe() {
  make_x86_log
  expect 0 import --from lackey lackey.txt -o file.qvd
  contains out.txt "$(grep -c '^I ' lackey.txt) records from $(wc -l <lackey.txt) lines"
  # The same capture as the packet route's, record for record.
  python3 "$TOOLS" lackey lackey.txt x86.bin || fail "no packet trace of the log"
  q capture --format packet --new --quiet -o packets.qvd x86.bin || fail "capture failed"
  cmp -s file.qvd packets.qvd || fail "the import differs from the packet route's capture"
  valgrind --tool=lackey --trace-mem=yes --log-fd=9 ./x86 9>&1 >/dev/null 2>/dev/null |
    q import --from lackey - -o pipe.qvd >/dev/null || fail "the import from a pipe failed"
  cmp -s file.qvd pipe.qvd || fail "the import from a pipe differs from the one from a file"
  expect 0 profile --calls --elf x86 pipe.qvd
  contains out.txt "a trace of every instruction"
}

test_qemu_aarch64_calls() {
  if ! have aarch64-linux-gnu-gcc || ! have qemu-aarch64; then
    echo "  (skipped: gcc-aarch64-linux-gnu or qemu-user is not installed)"
    return 0
  fi
  aarch64-linux-gnu-gcc -O1 -g -static -o a64 "$HERE/import_data/calls_aarch64.c" ||
    fail "aarch64-linux-gnu-gcc could not build the program"
  qemu-aarch64 -singlestep -d exec,nochain -D qemu.txt ./a64 || fail "qemu-aarch64 failed"
  expect 0 import --from qemu qemu.txt -o a64.qvd
  expect 0 profile --calls --json --top 0 --elf a64 a64.qvd
  python3 - out.txt <<'PY' || fail "the calls are not the program's"
import json, sys
functions = {f["function"]: f for f in json.load(open(sys.argv[1]))["functions"]}
def callees(name):
    return {c["function"]: c["calls"] for c in functions[name]["callees"]}
assert callees("main") == {"work": 1, "fib": 1}, callees("main")
assert callees("work") == {"leaf": 6}, callees("work")
assert callees("fib") == {"fib": 24}, callees("fib")
PY
}

# Each refused log: a clear message, and no capture file.
test_refused_logs() {
  make_x86_log
  head -c 1000 lackey.txt >cut.txt
  printf 'Trace 0: 0x7f0000000100 [0000000000000000/%016x/00000000/00000201]\n' \
    0x401000 0x4002820ba0 >wide.txt
  printf 'hello\n' >text.txt
  local cases=(
    "lackey cut.txt|is cut off in the middle of line"
    "qemu lackey.txt|line 1 is not of a qemu -d exec,nochain log"
    "lackey text.txt|line 1 is not of a lackey --trace-mem=yes log: \"hello\""
    "qemu wide.txt|line 2: the address 0x4002820ba0 is wider than 32 bits, and the capture's records hold the 32-bit addresses of the log's first lines; import with --wide"
    "lackey /dev/null|the log has no instruction lines"
  )
  local c
  for c in "${cases[@]}"; do
    read -r tracer log <<<"${c%%|*}"
    expect 1 import --from "$tracer" "$log" -o refused.qvd
    contains err.txt "${c#*|}"
    [[ ! -e refused.qvd ]] || fail "a refused $log left a capture"
  done
  [[ -z $(find . -name '.refused*') ]] || fail "a refused import left its temporary file"
  expect 2 import --from lackey lackey.txt -o -
  contains err.txt "-o -: a capture is written to a file"
  [[ ! -e - ]] || fail "-o - made a file named -"
}

# A dynamic PIE traced with -v -v -v: the import writes the module map, and
# profile names the functions of the program and of libc from it, each placed
# where the program's own symbol table says (moved by its bias) and counted as
# the log's instructions in its range.
test_lackey_modules_profile() {
  gcc -O2 -g -o dyn "$HERE/import_data/modules.c" || fail "gcc could not build the program"
  valgrind --tool=lackey --trace-mem=yes -v -v -v --log-fd=3 ./dyn 3>lackey.txt >/dev/null 2>&1
  expect 0 import --from lackey lackey.txt -o dyn.qvd
  contains dyn.qvd.maps "$PWD/dyn"
  contains dyn.qvd.maps "libc.so.6"
  expect 0 profile --json --top 0 dyn.qvd
  nm -S --defined-only dyn >nm.txt || fail "nm failed"
  python3 - out.txt nm.txt lackey.txt dyn.qvd.maps "$PWD/dyn" <<'PY' || fail "the profile is wrong"
import collections, sys
rows = __import__("json").load(open(sys.argv[1]))["rows"]
named = collections.defaultdict(list)
for r in rows:
    named[r["function"]].append(r)
# libc's aliases: one name of each stands for its function.
for names in (["main"], ["cmp"], ["qsort"], ["qsort_r"], ["snprintf", "__snprintf"],
              ["printf", "_IO_printf"], ["_dl_start"]):
    assert any(named[n] and named[n][0]["records"] > 0 for n in names), names
links = {f[3]: int(f[0], 16) for f in (l.split() for l in open(sys.argv[2])) if len(f) == 4}
prog = next(l.split() for l in open(sys.argv[4]) if l.split()[-1] == sys.argv[5])
bias = int(prog[0].split("-")[0], 16) - int(prog[2], 16)  # its code's file offset is its link address
addresses = collections.Counter(int(l[3:].split(",")[0], 16)
                                for l in open(sys.argv[3]) if l.startswith("I  "))
for name in ("main", "cmp"):
    row = named[name][0]
    assert row["start"] == links[name] + bias, (name, hex(row["start"]), hex(links[name]))
    count = sum(n for a, n in addresses.items() if row["start"] <= a < row["end"])
    assert row["records"] == count, (name, row["records"], count)
PY
  # The bad maps and modules, each refused with its reason.
  printf '1000-3000 r-xp 0 00:00 0 /a\n2fff-4000 r-xp 0 00:00 0 /b\n' >overlap.maps
  expect 1 profile --maps overlap.maps dyn.qvd
  contains err.txt "the map's modules overlap: /a [0x1000, 0x3000) and /b [0x2fff, 0x4000)"
  expect 1 profile --maps /dev/null --module ./missing.so@0x1000 dyn.qvd
  contains err.txt "./missing.so: cannot open"
  expect 1 profile --maps /dev/null --module ./dyn@0x10000 --module ./dyn@0x10100 dyn.qvd
  contains err.txt "overlap"
  if have aarch64-linux-gnu-gcc; then
    aarch64-linux-gnu-gcc -O1 -g -static -o a64 "$HERE/import_data/calls_aarch64.c" ||
      fail "aarch64-linux-gnu-gcc could not build the program"
    expect 1 profile --module ./a64@0x70000000 dyn.qvd
    contains err.txt "a module for AArch64, in a map of x86-64 code"
  fi
  expect 2 profile --elf dyn --maps dyn.qvd.maps dyn.qvd
}

# 64-bit addresses: a dynamic PIE built as gcc builds by default, which qemu
# loads at 0x4000000000 and valgrind at 0x108000. Its per-function counts are
# the same from both tracers, and from the lackey log imported narrow and wide.
test_wide_addresses() {
  if ! have qemu-x86_64; then
    echo "  (skipped: qemu-user is not installed)"
    return 0
  fi
  gcc -O2 -g -o wide "$HERE/import_data/wide_x86.c" || fail "gcc could not build the program"
  qemu-x86_64 -singlestep -d exec,nochain -D qemu.txt ./wide >/dev/null || fail "qemu failed"
  valgrind --tool=lackey --trace-mem=yes --log-fd=3 ./wide 3>lackey.txt >/dev/null 2>&1
  expect 0 import --from qemu qemu.txt -o qemu.qvd
  contains out.txt "with 64-bit addresses"
  q import --from lackey --quiet lackey.txt -o narrow.qvd || fail "the narrow import failed"
  q import --from lackey --quiet --wide lackey.txt -o wide.qvd || fail "the wide import failed"
  local run
  for run in "0x4000000000 qemu" "0x108000 narrow" "0x108000 wide"; do
    read -r base name <<<"$run"
    q profile --json --top 0 --elf wide --load-base "$base" "$name.qvd" >"$name.json" 2>/dev/null ||
      fail "profile failed on $name.qvd"
  done
  python3 - <<'PY' || fail "the per-function counts differ"
import json, struct
def counts(name):
    rows = json.load(open(name + ".json"))["rows"]
    return {r["function"]: r["records"] for r in rows if "function" in r}
def layout(name):
    format_, _, size = struct.unpack_from("<iII", open(name + ".qvd", "rb").read())
    return format_, size
assert layout("qemu") == (64, 8) and layout("wide") == (64, 8), layout("qemu")
assert layout("narrow") == (2, 13), layout("narrow")
qemu, narrow, wide = counts("qemu"), counts("narrow"), counts("wide")
assert qemu == narrow == wide, (qemu, narrow, wide)
assert qemu["leaf"] == 2 * 10 and qemu["fib"] > 1000, qemu
PY
}

# --first/--count on every analysis subcommand: the window of a capture gives
# what a capture of only those records gives (one imported from only their
# lines of the log).
test_windows_of_every_analysis() {
  gcc -g -O0 -static -no-pie -fno-pie -o x86 "$HERE/calls_data/calls_x86.c" ||
    fail "gcc could not build the program"
  valgrind --tool=lackey --trace-mem=yes --log-fd=3 ./x86 3>lackey.txt 2>/dev/null
  q import --from lackey --quiet lackey.txt -o x.qvd || fail "the import failed"
  mkdir part && grep '^I ' lackey.txt | sed -n '20001,26000p' >part/lackey.txt &&
    (cd part && q import --from lackey --quiet lackey.txt -o x.qvd) || fail "no part of the log"
  mkdir whole && cp x.qvd whole/
  local runs=(
    "profile --elf ../x86 x.qvd"
    "profile --lines --elf ../x86 x.qvd"
    "profile --calls --elf ../x86 x.qvd"
    "annotate --elf ../x86 x.qvd work"
    "annotate --asm --elf ../x86 x.qvd work"
    "coverage --elf ../x86 x.qvd -o -"
    "plot --flame --elf ../x86 x.qvd -o -"
  )
  local run
  for run in "${runs[@]}"; do
    # shellcheck disable=SC2086
    (cd part && q $run >../part.txt 2>&1) || fail "$run failed on the part"
    # shellcheck disable=SC2086
    (cd whole && q $run --first 20000 --count 6000 >../whole.txt 2>&1) ||
      fail "$run --first --count failed: $(head -c 300 whole.txt)"
    cmp -s part.txt whole.txt || fail "$run: the window differs: $(diff part.txt whole.txt | head -5)"
  done
  expect 0 plot --first 20000 --count 6000 x.qvd -o plot.svg
  contains out.txt "of 6000 records drawn"
  expect 1 profile --first 99999999 x.qvd
  contains err.txt "past"
}

for t in test_lackey_file_and_pipe test_qemu_aarch64_calls test_refused_logs \
  test_lackey_modules_profile test_wide_addresses test_windows_of_every_analysis; do
  run_test "$t"
done
finish "all import checks passed"
