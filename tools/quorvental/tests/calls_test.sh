#!/usr/bin/env bash
# End-to-end tests of the calls rebuilt from a program's code (profile
# --calls, export --callgrind, --folded, --trace-events) on real traces: an
# x86-64 program traced instruction by instruction by valgrind's lackey and
# compared with valgrind's callgrind, and a Thumb-2 program traced by qemu-arm
# (samples/calls_arm.*, made by calls_data/make_arm_trace.sh) whose calls are known by
# construction; each also as a trace of branch targets only.
#
# Usage: calls_test.sh [--smoke] PATH-TO-QUORVENTAL
#   --smoke   only the answers against the Linux build's (for the .exe)
#   --list    print the tests' names; --only TEST runs the one test TEST
set -u

# shellcheck source=harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
start_script calls "$@"
readonly TOOLS="$HERE/calls_tools.py"
readonly SAMPLES="$HERE/../../../samples"

capture() { q capture --format packet --new --quiet -o "$2" "$1" || fail "capture of $1 failed"; }

# The x86-64 program, its trace by lackey (x86.qvd), the same as branch
# targets only (x86w.qvd), and callgrind's profile of the same run.
make_x86() {
  gcc -g -O0 -static -no-pie -fno-pie -o x86 "$HERE/calls_data/calls_x86.c" ||
    fail "gcc could not build the program"
  valgrind --tool=lackey --trace-mem=yes --log-fd=3 ./x86 3>lackey.txt 2>/dev/null
  valgrind --tool=callgrind --separate-recs=1 --callgrind-out-file=callgrind.out ./x86 \
    >/dev/null 2>&1 || fail "callgrind failed"
  python3 "$TOOLS" lackey lackey.txt x86.bin && python3 "$TOOLS" waypoints x86.bin x86w.bin ||
    fail "no trace of the program"
  capture x86.bin x86.qvd
  capture x86w.bin x86w.qvd
}

make_arm() {
  cp "$SAMPLES/calls_arm.elf" calls_arm && cp "$SAMPLES/calls_arm.bin"* . &&
    python3 "$TOOLS" waypoints calls_arm.bin armw.bin || fail "no ARM fixture"
  capture calls_arm.bin arm.qvd
  capture armw.bin armw.qvd
}

# Calls between the program's own functions, and the inclusive cost that
# callgrind_annotate gives each: ours must be callgrind's.
test_x86_agrees_with_callgrind() {
  make_x86
  expect 0 export --callgrind --elf x86 x86.qvd -o ours.out
  for file in ours.out callgrind.out; do
    python3 "$TOOLS" calls "$file" >"$file.calls" || fail "no calls in $file"
    callgrind_annotate --inclusive=yes --threshold=100 "$file" >"$file.txt" 2>&1 ||
      fail "callgrind_annotate cannot read $file: $(head -c 300 "$file.txt")"
  done
  python3 - ours.out callgrind.out <<'PY' || fail "our calls differ from callgrind's"
import json, re, sys
mine = ["main", "work", "leaf", "spin", "fib", "deep"]
def read(path):
    calls = json.load(open(path + ".calls"))
    own = {f: {g: n for g, n in calls.get(f, {}).items() if g in mine} for f in mine}
    text = open(path + ".txt").read()
    inclusive = {m[1]: int(m[0].replace(",", "")) for m in
                 re.findall(r"^\s*([\d,]+) \([^)]*\)\s+\S*calls_x86\.c:(\w+)", text, re.M)}
    return own, inclusive
ours, theirs = read(sys.argv[1]), read(sys.argv[2])
assert ours == theirs, (ours, theirs)
assert ours[0]["fib"]["fib"] == 176 and ours[0]["work"]["leaf"] == 5, ours
PY
  # Every call between two of the program's function symbols, libc's too:
  # through a PLT stub it is a call of the stub's target, a jump into a
  # function's middle is none. Aliases are one function (callgrind and we
  # may name an address differently); callgrind's "(below main)" is left out.
  python3 - ours.out.calls callgrind.out.calls <<'PY' || fail "our calls in libc differ from callgrind's"
import json, subprocess, sys
names = {}
for line in subprocess.run(["nm", "--defined-only", "x86"], capture_output=True, text=True,
                           check=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwWi":
        names.setdefault(parts[0], []).append(parts[2])
one = {name: min(aliases) for aliases in names.values() for name in aliases}
below_main = {"_start", "__libc_start_main", "__libc_start_call_main"}
def pairs(path):
    out = {}
    for caller, callees in json.load(open(path)).items():
        for callee, n in callees.items():
            if caller in one and callee in one and caller not in below_main:
                key = (one[caller], one[callee])
                out[key] = out.get(key, 0) + n
    return out
ours, theirs = pairs(sys.argv[1]), pairs(sys.argv[2])
assert ours == theirs, {k: (ours.get(k), theirs.get(k)) for k in set(ours) | set(theirs)
                        if ours.get(k) != theirs.get(k)}
assert len(ours) > 40, ours
PY
}

# The same run as branch targets alone: the same calls, and the walk finds
# the instructions between the records (the Instructions event).
test_waypoints_give_the_same_calls() {
  make_x86
  make_arm
  expect 0 export --callgrind --elf x86 x86.qvd -o full.out
  expect 0 export --callgrind --elf x86 x86w.qvd -o way.out
  python3 "$TOOLS" calls full.out >full.calls && python3 "$TOOLS" calls way.out >way.calls
  cmp -s full.calls way.calls || fail "the waypoint trace gives other calls"
  contains way.out "events: Records Instructions"
  callgrind_annotate --inclusive=yes way.out >way.txt 2>&1 ||
    fail "callgrind_annotate cannot read the waypoint profile: $(head -c 300 way.txt)"
  contains way.txt "Records        Instructions"
  # The instructions walked between the records are those that ran: per
  # function, as many as the trace of every instruction up to the last
  # record gives (x86: the program's own functions, as libc has branches
  # that a trace of their targets alone cannot tell apart).
  capture x86w.bin.every.bin x86e.qvd
  capture armw.bin.every.bin arme.qvd
  for trace in x86e x86w; do
    expect 0 profile --calls --json --top 0 --elf x86 $trace.qvd
    mv out.txt $trace.json
  done
  for trace in arme armw; do
    expect 0 profile --calls --json --top 0 --elf calls_arm $trace.qvd
    mv out.txt $trace.json
  done
  python3 - <<'PY' || fail "the waypoint trace walks other instructions than ran"
import json
def self_cost(path, only=None):
    return {f["function"]: f["self"]["instructions"] for f in json.load(open(path))["functions"]
            if only is None or f["function"] in only}
mine = ["main", "work", "leaf", "spin", "fib", "deep"]
assert self_cost("x86w.json", mine) == self_cost("x86e.json", mine)
assert self_cost("armw.json") == self_cost("arme.json")
PY
  # The sibling call, instruction by instruction: two instructions, each run 3 times.
  expect 0 annotate --asm --elf calls_arm arm.qvd tail
  contains out.txt "         3   50.00%  0x8034        adds r0, #1"
  contains out.txt "b.w #0x8020"
  # The literal pool after _start's code, which its $d symbol marks: data.
  expect 0 annotate --asm --elf calls_arm arm.qvd _start
  contains out.txt "0x80D8        .word 0x000090e0  (data)"
  grep -q "andeq" out.txt && fail "annotate --asm decodes data as instructions"
  for trace in arm armw; do
    expect 0 profile --calls --json --top 0 --elf calls_arm $trace.qvd
    mv out.txt $trace.json
  done
  python3 - arm.json armw.json <<'PY' || fail "the ARM calls differ from the program's"
import json, sys
want = {"_start": (0, 0), "tail": (3, 0), "leaf": (3, 3), "depth": (6, 0), "dive": (4, 0),
        "save_context": (1, 0), "restore_context": (1, 0), "SysTick_Handler": (1, 0)}
for path, kind in zip(sys.argv[1:], ["instructions", "waypoints"]):
    d = json.load(open(path))
    assert d["trace"] == kind, d["trace"]
    got = {f["function"]: (f["calls"], f["tailCalls"]) for f in d["functions"]}
    assert got == want, (path, got)
    by = {f["function"]: f for f in d["functions"]}
    # leaf is tail-called by tail; the longjmp leaves all four dives at once.
    assert [c["function"] for c in by["leaf"]["callers"]] == ["tail"], by["leaf"]
    assert by["_start"]["inclusive"]["instructions"] == d["instructions"]
    assert by["dive"]["inclusive"]["records"] < by["_start"]["inclusive"]["records"] / 4
PY
}

# The handler's run spliced into depth, as an interrupt enters it: a frame of
# its own called from where it cut in, whose return goes back there, the
# rest of the calls as they were.
test_exception_frames() {
  make_arm
  python3 - "$HERE" <<'PY' || fail "no trace with an exception"
import sys
sys.path.insert(0, sys.argv[1])
from calls_tools import read_packets
from trace_tools import nm_functions, write_packets
functions = nm_functions("calls_arm")
def run(name):
    start, size = functions[name]
    start &= ~1  # the Thumb bit
    return lambda v: start <= v < start + size
values = read_packets("calls_arm.bin")
in_handler, in_depth = run("SysTick_Handler"), run("depth")
handler = [v for v in values if in_handler(v)]
cut = [i for i, v in enumerate(values) if in_depth(v)][7]
write_packets("interrupted.bin", values[:cut + 1] + handler + values[cut + 1:])
PY
  capture interrupted.bin interrupted.qvd
  expect 0 profile --calls --json --top 0 --elf calls_arm interrupted.qvd
  python3 - out.txt <<'PY' || fail "the exception is not a frame of its own"
import json, sys
d = json.load(open(sys.argv[1]))
by = {f["function"]: f for f in d["functions"]}
assert by["SysTick_Handler"]["calls"] == 2, by["SysTick_Handler"]
assert sorted(c["function"] for c in by["SysTick_Handler"]["callers"]) == ["_start", "depth"]
assert by["depth"]["calls"] == 6 and by["dive"]["calls"] == 4, by
assert by["_start"]["inclusive"]["records"] == d["records"]
assert by["depth"]["inclusive"]["records"] == 65 + by["SysTick_Handler"]["self"]["records"] // 2
PY
}

# The folded stacks and the slices of the timeline agree with the profile.
test_folded_and_trace_events_agree() {
  make_x86
  expect 0 profile --calls --json --top 0 --elf x86 x86.qvd
  mv out.txt profile.json
  expect 0 export --folded --elf x86 x86.qvd -o stacks.folded
  expect 0 export --trace-events --elf x86 x86.qvd -o events.json --rate 1000000
  expect 0 export --trace-events --elf x86 x86.qvd -o short.json --min-records 1000 \
    --first 100 --count 40000
  expect 0 plot --flame --elf x86 x86.qvd -o flame.svg
  python3 - <<'PY' || fail "the folded stacks or the trace events differ from the profile"
import json
profile = {f["function"]: f for f in json.load(open("profile.json"))["functions"]}
stacks = [line.rsplit(" ", 1) for line in open("stacks.folded").read().splitlines()]
assert sum(int(n) for _, n in stacks) == json.load(open("profile.json"))["records"]
under_main = sum(int(n) for s, n in stacks if "main" in s.split(";"))
assert under_main == profile["main"]["inclusive"]["records"], under_main
events = json.load(open("events.json"))["traceEvents"]
slices = [e for e in events if e["ph"] == "X"]
fib = [e for e in slices if e["name"] == "fib"]
assert len(fib) == profile["fib"]["calls"], len(fib)
main, = [e for e in slices if e["name"] == "main"]
assert main["dur"] == profile["main"]["inclusive"]["records"], main
short = [e for e in json.load(open("short.json"))["traceEvents"] if e["ph"] == "X"]
assert short and all(e["dur"] >= 1000 and 100 <= e["ts"] < 40100 for e in short), short
import xml.etree.ElementTree as ET
titles = [t.text for t in ET.parse("flame.svg").iter("{http://www.w3.org/2000/svg}title")]
assert f"main ({profile['main']['inclusive']['instructions']} instructions" in " ".join(titles)
PY
}

# Stacks deeper than the views keep (10000 frames): a recursion 12000 deep
# whose innermost frame calls leaf, and a mutual recursion as deep. Every call
# and record counts (the calls by construction, the records against
# callgrind's), the stacks say where they are cut, --collapse-recursion draws
# a recursion as one frame, and a window's stacks stand on their unknown caller.
test_deep_stacks() {
  gcc -g -O0 -static -no-pie -fno-pie -o deep "$HERE/calls_data/deep_x86.c" ||
    fail "gcc could not build the program"
  valgrind --tool=lackey --trace-mem=yes --log-fd=3 ./deep 3>lackey.txt 2>/dev/null
  valgrind --tool=callgrind --separate-recs=1 --callgrind-out-file=callgrind.out ./deep \
    >/dev/null 2>&1 || fail "callgrind failed"
  callgrind_annotate callgrind.out >callgrind.txt 2>&1 || fail "callgrind_annotate failed"
  python3 "$TOOLS" lackey lackey.txt deep.bin || fail "no trace of the program"
  capture deep.bin deep.qvd
  expect 0 profile --calls --json --top 0 --elf deep deep.qvd
  mv out.txt profile.json
  contains err.txt "recursion deeper than 10000 frames"
  # A window inside dive's descent.
  python3 - "$HERE" <<'PY' >window.txt || fail "no window in dive"
import sys
sys.path.insert(0, sys.argv[1])
from calls_tools import read_packets
from trace_tools import nm_functions
start, size = nm_functions("deep")["dive"]
inside = [i for i, v in enumerate(read_packets("deep.bin")) if start <= v < start + size]
print(inside[20000], 30000)
PY
  read -r first count <window.txt
  expect 0 export --folded --collapse-recursion --elf deep deep.qvd -o window.folded \
    --first "$first" --count "$count"
  expect 0 export --trace-events --elf deep deep.qvd -o window.json --first "$first" \
    --count "$count"
  expect 0 export --trace-events --elf deep deep.qvd -o deep.json
  expect 0 plot --flame --elf deep deep.qvd -o deep.svg
  contains err.txt "stacks deeper than 10000 frames are cut there"
  contains err.txt "stacks up to 10000 frames deep: --collapse-recursion"
  expect 0 plot --flame --collapse-recursion --elf deep deep.qvd -o collapsed.svg
  python3 - "$count" <<'PY' || fail "the deep stacks lose calls or records, or are not marked"
import json, re, sys
import xml.etree.ElementTree as ET
d = json.load(open("profile.json"))
by = {f["function"]: f for f in d["functions"]}
calls = {name: by[name]["calls"] for name in ("dive", "leaf", "a1", "a2")}
assert calls == {"dive": 12001, "leaf": 1, "a1": 6001, "a2": 6000}, calls
theirs = {m[1]: int(m[0].replace(",", "")) for m in re.findall(
    r"^\s*([\d,]+) \([^)]*\)\s+\S*deep_x86\.c:(\w+) ", open("callgrind.txt").read(), re.M)}
ours = {name: by[name]["self"]["records"] for name in theirs}
assert ours == theirs, (ours, theirs)
stacks = [line.rsplit(" ", 1) for line in open("window.folded").read().splitlines()]
assert sum(int(n) for _, n in stacks) == int(sys.argv[1]), stacks
assert all(s.startswith("(unknown caller);dive") and "dive;dive" not in s for s, _ in stacks)
slices = [e["name"] for e in json.load(open("deep.json"))["traceEvents"] if e["ph"] == "X"]
assert slices.count("dive") == 12001 and slices.count("leaf") == 1, slices.count("dive")
events = json.load(open("window.json"))
assert events["displayTimeUnit"] == "ms", events["displayTimeUnit"]
assert any(e.get("args", {}).get("caller") == "unknown" for e in events["traceEvents"])
def titles(path):
    return [t.text.split(" (")[0] for t in ET.parse(path).iter("{http://www.w3.org/2000/svg}title")]
assert titles("collapsed.svg").count("dive") == 1 and titles("deep.svg").count("dive") > 9000
PY
}

# --inline: the records of mix's code, inlined into main, are mix's.
test_inline_scopes() {
  make_x86
  expect 0 profile --json --top 0 --elf x86 x86.qvd
  mv out.txt plain.json
  expect 0 profile --inline --json --top 0 --elf x86 x86.qvd
  mv out.txt inline.json
  expect 0 profile --lines --inline --json --top 0 --elf x86 x86.qvd
  mv out.txt lines.json
  python3 - <<'PY' || fail "--inline does not charge the inlined code to mix"
import json
def per_function(path):
    out = {}
    for row in json.load(open(path))["rows"]:
        out[row["function"]] = out.get(row["function"], 0) + row["records"]
    return out
plain, inline = per_function("plain.json"), per_function("inline.json")
assert "mix" not in plain and inline["mix"] > 0, inline
assert inline["main"] + inline["mix"] == plain["main"], (inline["main"], inline["mix"], plain["main"])
lines = {r["function"] for r in json.load(open("lines.json"))["rows"]}
assert "mix" in lines, lines
PY
}

# What cannot give calls: exit 1, a message, no output file.
test_refused_inputs() {
  make_x86
  make_arm
  python3 -c "
import sys; sys.path.insert(0, '$HERE')
from calls_tools import read_packets
from trace_tools import write_packets
write_packets('sampled.bin', read_packets('x86.bin')[::7])" || fail "no sampled trace"
  capture sampled.bin sampled.qvd
  # A trace of every instruction at first, sampled from record 65536 on.
  python3 -c "
import sys; sys.path.insert(0, '$HERE')
from calls_tools import read_packets
from trace_tools import write_packets
full = read_packets('x86.bin')
write_packets('turns.bin', (full * 2)[:65536] + full[::7] * 10)" || fail "no trace that turns"
  capture turns.bin turns.qvd
  expect 0 profile --calls --elf x86 turns.qvd
  contains err.txt "from record 65536 on, 2 windows of up to 65536 records are not a trace of every"
  strip -o stripped x86
  python3 "$HERE/trace_tools.py" elf riscv 64 little 243 || fail "no RISC-V program"
  expect 1 export --folded --elf x86 sampled.qvd -o x.folded
  contains err.txt "calls cannot be rebuilt from it"
  expect 1 profile --calls --elf calls_arm x86.qvd
  contains err.txt "only 0.0% of the first"
  contains err.txt "lie in the functions of calls_arm (ARM code)"
  expect 1 export --trace-events --elf stripped x86.qvd -o x.json
  contains err.txt "is it stripped?"
  expect 1 profile --calls --elf riscv x86.qvd
  contains err.txt "RISC-V code, which this build cannot decode"
  [[ ! -e x.folded && ! -e x.json ]] || fail "a refused input left an output"
  # The callgrind profile of a trace without calls keeps its self cost.
  expect 0 export --callgrind --elf x86 sampled.qvd -o self.out
  contains err.txt "no calls in the profile: calls cannot be rebuilt"
  grep -q "^calls=" self.out && fail "a sampled trace's profile claims calls"
}

# The Windows build (QV_NATIVE set: its smoke tests) against the Linux one:
# the same calls, exports and flame graphs, byte for byte, of both kinds of
# trace.
test_same_answers_as_the_linux_build() {
  [[ -n ${QV_NATIVE:-} ]] || return 0
  make_arm
  local trace
  for trace in arm.qvd armw.qvd; do
    same_output profile --calls --elf calls_arm "$trace"
    same_output profile --calls --json --elf calls_arm "$trace"
    same_output -o x.folded export --folded --elf calls_arm "$trace"
    same_output -o x.json export --trace-events --elf calls_arm "$trace"
    same_output -o x.svg plot --flame --elf calls_arm "$trace"
  done
  printf '\0\0\0\0' >x.bin
  same_output profile --calls --elf x.bin x.bin
}

if ((smoke)); then
  run_test test_same_answers_as_the_linux_build
else
  for t in test_x86_agrees_with_callgrind test_waypoints_give_the_same_calls \
    test_exception_frames test_folded_and_trace_events_agree test_deep_stacks \
    test_inline_scopes test_refused_inputs; do
    run_test "$t"
  done
fi
finish "all call checks passed"
