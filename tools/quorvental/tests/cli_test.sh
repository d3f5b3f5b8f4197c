#!/usr/bin/env bash
# End-to-end tests of the quorvental command on small files.
#
# Usage: cli_test.sh [--smoke] [--list | --only TEST] PATH-TO-QUORVENTAL
#   --smoke   only the checks that need no named pipe or signal (for the .exe)
#   --list    print the names of the tests, one a line, and run none
#   --only    run the one test TEST (each is a ctest entry of its own)
#   QV_RUNNER runs the command through a launcher, e.g. QV_RUNNER=wine
set -u

# shellcheck source=harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/harness.sh"
start_script cli "$@"
readonly TOOLS="python3 $HERE/trace_tools.py"
equal() { [[ "$1" == "$2" ]] || fail "$3: got '$1', expected '$2'"; }
# json FILE EXPRESSION: a Python expression over the JSON document `d` in FILE.
json() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$@"; }
info_field() {
  q info --json "$1" >info.json
  json info.json "$2"
}
# Peak resident memory in KiB of a command whose output is dropped.
peak_kib() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
# Little-endian 32-bit word of FILE at byte OFFSET, as an unsigned number.
word_at() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
put_word() {
  local v=$3
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) \
    $((v >> 16 & 255)) $((v >> 24 & 255)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# The records of a capture as "value,kind,extra" lines, without their index.
record_lines() { q dump --csv "$@" | tr -d '\r' | tail -n +2 | cut -d, -f2-; }

# What every test may start from: a trace of each format, its capture
# (NAME.qvd), and ten bytes of raw input. Each test is a run of its own, so
# the samples are made once per build of the command, in a folder beside it,
# and copied: under Wine every start of the command counts.
make_samples_here() {
  local name
  for name in serial:2000 packet:500 packet-ext:500; do
    q synth --format "${name%:*}" -o "${name%:*}.bin" --records "${name#*:}" --seed 3 >/dev/null &&
      q capture --format "${name%:*}" -o "${name%:*}.qvd" --new --quiet "${name%:*}.bin" ||
      return 1
  done
  printf '0123456789' >ten.bin
}
make_samples() {
  local cache
  cache="$(dirname "$BIN")/cli-test-samples-$(stat -c %Y-%s "$BIN")"
  (
    flock 9
    [[ -f $cache/made ]] && exit 0
    rm -rf "$cache.part" && mkdir -p "$cache.part" && cd "$cache.part" && make_samples_here &&
      touch made && mv "$cache.part" "$cache"
  ) 9>"$cache.lock" && cp "$cache"/*.bin "$cache"/*.qvd . && return 0
  make_samples_here || fail "the samples could not be made"
}

test_usage() {
  expect 2
  expect 2 frobnicate
  expect 2 info
  expect 2 dump --bogus x.qvd
  expect 2 capture -o x.qvd --format morse
  expect 2 capture -o x.qvd --format serial --record-size 4 serial.bin
  expect 2 dump --csv --json x.qvd
  expect 2 synth --format raw -o x.bin
  local sub
  for sub in capture info dump recover synth plot profile export coverage annotate top serve; do
    expect 0 "$sub" --help
    contains out.txt "Usage"
  done
  expect 0 --version
  grep -q '^quorvental [0-9][0-9.]*' out.txt && grep -q '^library: .*version' out.txt ||
    fail "--version names not both the command and the library: $(cat out.txt)"
  # Help wins over what else is wrong with the line.
  expect 0 dump --first -1 --bogus --help
  contains out.txt "Usage: quorvental dump"
  expect 0 -h capture
  contains out.txt "Usage: quorvental [OPTIONS] SUBCOMMAND"
  bash "$HERE/../../../scripts/demo" --help >out.txt || fail "scripts/demo --help failed"
  contains out.txt "Usage: scripts/demo"
}

test_capture_each_format() {
  local f records
  for f in serial:2000:0x00010000 packet:500:0x00010000 packet-ext:500:0x00010000; do
    IFS=: read -r name records first_value <<<"$f"
    expect 0 capture --format "$name" -o "$name.qvd" --new "$name.bin"
    contains err.txt "captured $records records"
    expect 0 info "$name.qvd"
    contains out.txt "consistent"
    equal "$(info_field "$name.qvd" "d['header']['recordCount']")" "$records" "$name record count"
    equal "$(info_field "$name.qvd" "d['header']['formatName']")" "$name" "$name format"
    equal "$(record_lines "$name.qvd" --count 1 | cut -d, -f1)" "$first_value" "$name first value"
  done
  equal "$(record_lines packet-ext.qvd --count 1 | cut -d, -f2)" "15" "packet-ext kind"
}

test_capture_from_standard_input_and_appending() {
  expect 0 capture --format serial -o stdin.qvd --new --quiet - <serial.bin
  cmp -s stdin.qvd serial.qvd || fail "a capture from standard input differs from one from the file"
  [[ ! -s err.txt ]] || fail "--quiet still printed: $(cat err.txt)"
  expect 0 capture --format serial -o paced.qvd --new --quiet --paced serial.bin
  cmp -s paced.qvd serial.qvd || fail "a paced capture differs from an unpaced one"
  # A second capture appends behind the first.
  q capture --format serial -o stdin.qvd --quiet <serial.bin
  equal "$(info_field stdin.qvd "d['header']['recordCount']")" 4000 "appended record count"
  equal "$(record_lines stdin.qvd --first 2000 --count 50)" "$(record_lines stdin.qvd --count 50)" \
    "appended records"
}

# Packets and trace words cut across the reads of a pipe, more of them than the
# command holds at once, and an input that ends inside a packet, from a pipe and
# from a file: the same records as a capture of the whole units from a file.
test_capture_from_a_pipe_in_pieces() {
  q synth --format packet -o big.bin --records 40000 --seed 5 >/dev/null
  q capture --format packet -o big.qvd --new --quiet big.bin
  { cat big.bin && printf 'abc'; } >big-cut.bin
  expect 0 capture --format packet -o cut-file.qvd --new big-cut.bin
  contains err.txt "the input ended with 3 bytes that make no whole packet"
  cmp -s cut-file.qvd big.qvd || fail "a file ending inside a packet gave other records"
  expect 0 capture --format packet -o cut-pipe.qvd --new - < <(
    head -c 1000 big-cut.bin && sleep 0.3 && tail -c +1001 big-cut.bin)
  contains err.txt "the input ended with 3 bytes that make no whole packet"
  cmp -s cut-pipe.qvd big.qvd || fail "packets cut across the reads of a pipe gave other records"
  expect 0 capture --format serial -o serial-pipe.qvd --new --quiet - < <(
    head -c 5 serial.bin && sleep 0.3 && tail -c +6 serial.bin)
  cmp -s serial-pipe.qvd serial.qvd || fail "trace words cut across the reads of a pipe differ"
}

test_capture_raw() {
  printf '0123456789' >ten.bin
  expect 0 capture --format raw --record-size 4 -o raw.qvd --new ten.bin
  equal "$(info_field raw.qvd "d['header']['totalLength']"),$(info_field raw.qvd "d['header']['recordCount']")" \
    "42,2" "raw header"
  equal "$(info_field raw.qvd "[d['verdict'], 'the last 2 bytes' in d['reason']]")" \
    "['finished', True]" "the verdict on the bytes left over"
  expect 0 dump raw.qvd
  contains out.txt "30 31 32 33"
  expect 0 capture --format 7 -o seven.qvd --new ten.bin
  equal "$(word_at seven.qvd 0)" 7 "format code in the header"
}

test_capture_failures() {
  expect 1 capture --format packet -o x.qvd no-such-input.bin
  contains err.txt "no-such-input.bin"
  expect 1 capture --format packet -o no-such-dir/x.qvd packet.bin
  contains err.txt "no-such-dir/x.qvd"
  # /proc/self/mem opens but cannot be read at offset 0: the capture ends
  # before it has written anything.
  expect 1 capture --format packet -o failed.qvd --new /proc/self/mem
  contains err.txt "/proc/self/mem: "
  contains err.txt "nothing was captured, and failed.qvd was not created"
  [[ -e failed.qvd ]] && fail "a capture that read nothing made its file"
  # A failed read once records are on file ends the capture there; the
  # header records it.
  cp packet.qvd failed.qvd
  put_word failed.qvd 24 -16
  expect 1 info failed.qvd
  contains out.txt "could not read its input"
  # A file that will not open for writing: the system says why. Immutable
  # and append-only need root (chattr); a file without write permission,
  # any other user.
  local change status
  for change in "chattr +i|chattr -i|Operation not permitted" \
    "chattr +a|chattr -a|Operation not permitted" "chmod 444|chmod 644|Permission denied"; do
    IFS='|' read -r -a change <<<"$change"
    cp packet.qvd locked.qvd
    ${change[0]} locked.qvd 2>/dev/null || continue
    [[ ${change[0]} == chmod* && $(id -u) == 0 ]] && continue
    q capture --format packet -o locked.qvd packet.bin 2>err.txt
    status=$?
    ${change[1]} locked.qvd
    equal "$status" 1 "exit status of a capture onto a file after ${change[0]}"
    contains err.txt "locked.qvd: cannot open the capture file for writing: ${change[2]}"
    rm -f locked.qvd
  done
}

test_info_on_damaged_files() {
  cp packet.qvd marker.qvd
  put_word marker.qvd 28 0x12345678
  expect 1 info marker.qvd
  contains err.txt "marker.qvd: not a capture file (marker is 0x12345678, not 0x01000000"
  [[ ! -s out.txt ]] || fail "info reported on a file that is not a capture: $(head -c 200 out.txt)"

  head -c -5 packet.qvd >cut.qvd
  expect 1 info cut.qvd
  contains out.txt "5 bytes shorter than totalLength"
  contains out.txt "The file holds 499 whole records"

  cp packet.qvd count.qvd
  put_word count.qvd 12 7
  expect 1 info --json count.qvd
  equal "$(json out.txt "d['consistent']")" False "consistent after a bad recordCount"
  contains out.txt "recordCount is 7"

  # Decoded records read with a record size that is too short for them.
  cp packet.qvd size.qvd
  put_word size.qvd 8 4
  expect 0 dump --count 2 size.qvd
  contains err.txt "records of format packet are 13 bytes"
  equal "$(sed -n 2p out.txt | tr -d '\r' | awk '{print $2 $3 $4 $5}')" "00000100" "bytes of a short record"

  printf 'short' >tiny.qvd
  expect 1 info tiny.qvd
  contains err.txt "tiny.qvd: not a capture file (the file is 5 bytes long, too short for the 32-byte header)"
  expect 1 info missing.qvd
  contains err.txt "missing.qvd"
}

test_dump_ranges_and_styles() {
  expect 0 dump packet.qvd --first 495
  equal "$(wc -l <out.txt | tr -d ' ')" 6 "heading and five records"
  expect 0 dump packet.qvd --first 10 --count 3 --json
  equal "$(json out.txt "[r['index'] for r in d]")" "[10, 11, 12]" "JSON indices"
  equal "$(json out.txt "d[0]['value']")" "$(($(record_lines packet.qvd --first 10 --count 1 |
    cut -d, -f1)))" "JSON value against CSV"
  expect 0 dump packet.qvd --count 0 --json
  equal "$(json out.txt "len(d)")" 0 "empty JSON array"
  # Leading zeros are decimal: 010 is record 10, not 8, and 09 a number.
  expect 0 dump packet.qvd --first 010 --count 09 --json
  equal "$(json out.txt "[d[0]['index'], len(d)]")" "[10, 9]" "--first 010 --count 09"
  expect 1 dump packet.qvd --first 501
  contains err.txt "holds 500 records"
  # A header that claims more than the file holds: only what is there.
  cp packet.qvd claims.qvd
  put_word claims.qvd 20 999
  expect 0 dump --csv claims.qvd
  equal "$(($(wc -l <out.txt) - 1))" 500 "records dumped from an overclaiming header"
  contains err.txt "claims.qvd: the file is damaged: last is 999"
  contains err.txt "Reading the 500 whole records on file"
}

test_dump_at_the_end() {
  # An empty range is no error, at the end of a file as on an empty one.
  head -c 32 /dev/zero >short.bin # a packet that makes no record
  q capture --format packet -o no-records.qvd --new --quiet short.bin 2>/dev/null
  local file_and_range
  for file_and_range in "packet.qvd --first 500 --count 0" "packet.qvd --first 500" \
    "no-records.qvd --first 0" "no-records.qvd --first 0 --count 0"; do
    # shellcheck disable=SC2086
    expect 0 dump --csv $file_and_range
    equal "$(wc -l <out.txt | tr -d ' ')" 1 "lines of dump $file_and_range"
    [[ ! -s err.txt ]] || fail "dump $file_and_range said: $(cat err.txt)"
  done
  # A range cut at the end says so.
  expect 0 dump --csv packet.qvd --first 498 --count 10
  equal "$(wc -l <out.txt | tr -d ' ')" 3 "lines of a range cut at the end"
  contains err.txt "2 of the 10 are shown"
  expect 0 dump --csv packet.qvd --first 500 --count 3
  contains err.txt "0 of the 3 are shown"
  expect 1 dump no-records.qvd --first 1
  contains err.txt "starts past them"
}

test_dump_streams_in_constant_memory() {
  # Two million zero records (26 MB), sparse on disk. Dumping them all must take
  # no more memory than dumping a thousand, give or take a few MB.
  local records=2000000
  truncate -s $((32 + 13 * records)) big.qvd
  put_word big.qvd 0 2
  put_word big.qvd 4 $((32 + 13 * records))
  put_word big.qvd 8 13
  put_word big.qvd 12 $records
  put_word big.qvd 20 $((records - 1))
  put_word big.qvd 28 0x01000000
  q dump --csv --first $((records - 1)) big.qvd >last.txt
  contains last.txt "1999999,0x00000000,0,0x00000000"
  local all few
  all=$(peak_kib "$BIN" dump --csv big.qvd)
  few=$(peak_kib "$BIN" dump --csv --count 1000 big.qvd)
  local grown=$((all - few))
  ((grown < 8000)) || fail "dumping all $records records took $grown KiB more than a thousand"
}

test_recover_cut_off_capture() {
  # The capture is killed mid-run: its header is still the one of its start.
  rm -f pipe && mkfifo pipe
  "$BIN" capture --format packet -o crashed.qvd --new --quiet pipe &
  local pid=$!
  exec 3>pipe
  head -c 16000 packet.bin >&3
  local waited=0
  while (($(stat -c %s crashed.qvd 2>/dev/null || echo 0) <= 32 && waited < 100)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  exec 3>&-
  equal "$(word_at crashed.qvd 4)" 0 "totalLength left by the crash"
  expect 1 info crashed.qvd
  contains out.txt "has not finished"

  local records=$((($(stat -c %s crashed.qvd) - 32) / 13))
  cp crashed.qvd before.qvd
  cp crashed.qvd hint.qvd
  equal "$(word_at crashed.qvd 0)" 2 "format named by the header of the running capture"
  expect 0 recover hint.qvd
  grep -q "give --format" out.txt && fail "recover asks for the format the header names"
  expect 0 recover crashed.qvd
  contains out.txt "totalLength 0 -> $(stat -c %s crashed.qvd)"
  contains out.txt "recordCount 0 -> $records"
  expect 0 info crashed.qvd
  cmp -s <(tail -c +33 before.qvd) <(tail -c +33 crashed.qvd) || fail "recover touched the records"
  equal "$(record_lines crashed.qvd)" "$(record_lines packet.qvd --count "$records")" \
    "recovered records"

  cp crashed.qvd again.qvd
  expect 0 recover again.qvd
  contains out.txt "nothing changed"
  cmp -s crashed.qvd again.qvd || fail "recover changed a consistent file"
}

test_recover_refusals() {
  cp packet.qvd foreign.qvd
  put_word foreign.qvd 28 0xDEADBEEF
  put_word foreign.qvd 4 1
  expect 1 recover foreign.qvd
  contains err.txt "--force"
  equal "$(word_at foreign.qvd 4)" 1 "header after a refusal"
  expect 0 recover --force foreign.qvd
  expect 0 info foreign.qvd
  cmp -s <(tail -c +33 foreign.qvd) <(tail -c +33 packet.qvd) || fail "--force touched the records"

  cp serial.qvd crashed-format.qvd
  put_word crashed-format.qvd 0 0
  expect 0 recover --format serial crashed-format.qvd
  contains out.txt "format 0 -> 1"

  printf 'abc' >tiny.qvd
  expect 1 recover tiny.qvd
  contains err.txt "too short"

  # Headers that no reader would accept are refused, and nothing changes: more
  # records than a 32-bit signed index counts (a sparse file), a record size
  # that the format does not have (the arithmetic's table is
  # capture_file_test.cpp's).
  local length size args message
  while IFS='|' read -r length size args message; do
    python3 -c 'import struct, sys
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<iIIIiiiI", 0, 0, int(sys.argv[3]), 0, 0, -1, 0, 0x01000000))
    f.truncate(int(sys.argv[2]))' unindexed.qvd "$length" "$size"
    local header
    header=$(od -An -tx1 -N32 unindexed.qvd)
    # shellcheck disable=SC2086
    expect 1 recover $args unindexed.qvd
    contains err.txt "$message"
    equal "$(od -An -tx1 -N32 unindexed.qvd)" "$header" "header after recover $args refused"
  done <<'ROWS'
4294967295|1||more than the 2147483648 that a header can index
1000|4|--format packet|records of format 2 (packet) are 13 bytes, not 4
ROWS
  expect 0 recover --record-size 2 unindexed.qvd
  expect 0 info unindexed.qvd
  rm -f unindexed.qvd
}

# A cut-off file is read as far as it holds whole records, with a warning
# that says so once and names what mends it; that remedy then mends it.
test_cut_off_warning_names_recover() {
  local bytes name remedy
  while IFS='|' read -r bytes name remedy; do
    current="test_cut_off_warning_names_recover $name"
    head -c "$bytes" packet.qvd >"$name"
    local message="quorvental: warning: $name: the file is $((6532 - bytes)) bytes shorter than totalLength (6532): it was cut off. The file holds 74 whole records, the header counts 500. Reading them; $remedy."
    for sub in dump profile; do
      expect 0 "$sub" "$name"
      equal "$(tr -d "\r" <err.txt)" "$message" "the warning of $sub"
    done
    local command=${remedy#quorvental }
    # shellcheck disable=SC2086 # the remedy as the warning names it
    expect 0 ${command%% makes*}
    expect 0 dump "$name"
    [[ ! -s err.txt ]] || fail "the remedy left a warning: $(cat err.txt)"
  done <<'ROWS'
1000|cut.qvd|quorvental recover --trim cut.qvd makes the header count them and cuts off the 6 bytes behind them, a partial record
994|whole.qvd|quorvental recover whole.qvd makes the header count them
ROWS
}

# A partial last record after a crash: recover says what remains, or trims it.
test_recover_partial_record() {
  cp packet.qvd partial.qvd
  put_word partial.qvd 4 0 # the header of the capture's start
  put_word partial.qvd 12 0
  put_word partial.qvd 20 -1
  printf 'abcde' >>partial.qvd
  local header
  header=$(od -An -tx1 -N32 partial.qvd)
  expect 1 recover --format packet partial.qvd
  contains err.txt "quorvental: partial.qvd: the last 5 bytes make no whole record of 13 bytes, and a header that left them uncounted would not be accepted (a capture appended to it would be out of step); nothing changed. Give --trim to cut them off and rewrite the header"
  equal "$(od -An -tx1 -N32 partial.qvd)" "$header" "header after recover refused a partial record"
  expect 1 info partial.qvd
  expect 0 recover --trim partial.qvd
  contains out.txt "cut off the last 5 bytes"
  cmp -s partial.qvd packet.qvd || fail "recover --trim did not leave the finished capture"

  # Raw: a finished capture leaves such bytes too, and both commands say so.
  expect 0 capture --format raw --record-size 4 -o partial-raw.qvd --new ten.bin
  contains err.txt "last 2 bytes make no whole record of 4 bytes"
  put_word partial-raw.qvd 4 0
  expect 0 recover partial-raw.qvd
  contains out.txt "last 2 bytes make no whole record of 4 bytes"
  expect 0 info partial-raw.qvd
  expect 0 recover --trim partial-raw.qvd
  equal "$(wc -c <partial-raw.qvd | tr -d ' '),$(info_field partial-raw.qvd "d['header']['totalLength']")" \
    "40,40" "raw file and totalLength after --trim"
}

# Captures that would destroy or relabel what a file holds are refused, and
# the files stay as they were.
test_capture_refusals() {
  printf 'Notes of the lab, kept in a plain text file.\n' >notes.txt
  printf 'short' >short.txt
  cp packet.bin self.bin
  ln -f self.bin self-link.bin
  cp packet.qvd holds-packets.qvd
  cp packet.qvd unfinished.qvd
  put_word unfinished.qvd 4 0 # the header of a capture's start, as a crash leaves it
  put_word unfinished.qvd 12 0
  put_word unfinished.qvd 20 -1
  cp packet.qvd partial.qvd
  printf 'abcde' >>partial.qvd
  put_word partial.qvd 4 $((32 + 13 * 500 + 5))
  mkdir -p a-directory
  local files=(notes.txt short.txt self.bin holds-packets.qvd unfinished.qvd partial.qvd) before
  before=$(cksum "${files[@]}")
  # status|message|arguments
  local want message args
  while IFS='|' read -r want message args; do
    # shellcheck disable=SC2086
    expect "$want" capture $args
    contains err.txt "$message"
  done <<'ROWS'
1|notes.txt: not a capture file|--format packet -o notes.txt packet.bin
1|short.txt: not a capture file (the file is 5 bytes long|--format packet -o short.txt packet.bin
1|both the input and the output|--format raw -o self.bin self.bin
1|both the input and the output|--format raw --new -o ./self.bin self.bin
1|both the input and the output|--format raw --new -o self-link.bin self.bin
1|format 2 (packet) and this capture's are format 1 (serial)|--format serial -o holds-packets.qvd serial.bin
1|format 2 (packet) and this capture's are format 7 (raw)|--format 7 -o holds-packets.qvd packet.bin
1|counts records of 13 bytes and this capture's are 4|--format raw --record-size 4 -o holds-packets.qvd ten.bin
1|unfinished.qvd is 6532 bytes long, but its header counts 0|--format packet -o unfinished.qvd packet.bin
1|partial.qvd is damaged: the last 5 bytes of the file do not fill a whole record|--format packet -o partial.qvd packet.bin
1|a-directory: is a directory, not a capture file|--format packet -o a-directory packet.bin
1|a-directory: is a directory, not an input|--format packet --new -o from-a-directory.qvd a-directory
2|-o -: a capture is written to a file|--format packet --new -o - packet.bin
ROWS
  [[ ! -e - ]] || fail "-o - left a file named -"
  equal "$(cksum "${files[@]}")" "$before" "files after the refusals"
  [[ ! -e from-a-directory.qvd ]] || fail "a capture from a directory left its output behind"
  expect 1 info a-directory
  contains err.txt "is a directory"

  # --force appends all the same, and says what it did.
  expect 0 capture --format serial --force -o holds-packets.qvd serial.bin
  contains err.txt "relabelled"
  equal "$(info_field holds-packets.qvd "d['header']['recordCount']")" 2500 "records after --force"
  # A raw capture without --record-size counts in the file's record size.
  q capture --format raw --record-size 4 -o raw4.qvd --new --quiet ten.bin 2>/dev/null
  expect 0 capture --format raw -o raw4.qvd ten.bin
  equal "$(info_field raw4.qvd "d['header']['recordCount']")" 5 "raw records of the file's size"
}

# --bits on wide raw records is refused before any work; without it, records of
# 1 MiB are written a block at a time.
test_export_of_wide_records() {
  head -c $((2 * 1048576)) /dev/zero | tr '\0' '\125' >wide.bin
  q capture --format raw --record-size 1048576 -o wide.qvd --new --quiet wide.bin
  expect 1 export --vcd --bits wide.qvd -o wide.vcd
  contains err.txt "--bits would make 8388608 signals"
  [[ ! -e wide.vcd ]] || fail "a refused export left its output"
  expect 0 export --vcd wide.qvd -o wide.vcd
  equal "$(awk 'length($0) > 8000000' wide.vcd | wc -l | tr -d ' ')" 1 "values of 8 Mbit"
  q capture --format raw --record-size 512 -o narrow.qvd --new --quiet wide.bin
  expect 0 export --vcd --bits --count 2 narrow.qvd -o narrow.vcd
  contains narrow.vcd "record_4095"
}

# Every reader checks the marker first, and takes nothing but a regular file.
test_files_that_are_not_captures() {
  printf '\177ELF and then bytes enough for a header: 0123456789' >program.elf
  local sub
  for sub in "info" "dump" "profile" "export --vcd -o x.vcd" "plot -o x.svg"; do
    # shellcheck disable=SC2086
    expect 1 $sub program.elf
    contains err.txt "program.elf: not a capture file (marker is"
    ((smoke)) && continue # Windows has no /dev/null
    # shellcheck disable=SC2086
    expect 1 $sub /dev/null
    contains err.txt "/dev/null: not a regular file"
  done
  [[ ! -e x.vcd && ! -e x.svg ]] || fail "a refused reader left its output"
  ((smoke)) && return 0
  rm -f fifo && mkfifo fifo
  expect 1 dump fifo
  contains err.txt "fifo: not a regular file"
}

# A capture in progress (its header still the one of its start, or the one of
# the capture it appends to): its whole records, and a word that it is unfinished.
test_readers_of_an_unfinished_capture() {
  cp packet.qvd running.qvd
  put_word running.qvd 4 0
  put_word running.qvd 12 0
  put_word running.qvd 20 -1
  head -c -6 packet.qvd | tail -c +33 >>running.qvd # behind it, a later capture's records so far
  local records=999
  expect 0 dump --csv running.qvd
  equal "$(($(wc -l <out.txt) - 1))" $records "records dumped of a capture in progress"
  contains err.txt "running.qvd: the capture is unfinished"
  expect 0 profile --json running.qvd
  equal "$(json out.txt "[d['records'], d['formatName']]")" "[$records, 'packet']" "profile of it"
  contains err.txt "unfinished"
  expect 0 export --vcd running.qvd -o running.vcd
  contains out.txt "$records records exported"
  expect 1 info running.qvd
  contains out.txt "has not finished"
  contains out.txt "no capture holds it: it crashed or was cut off; quorvental recover mends it"
  cp packet.qvd appended.qvd
  head -c 3000 packet.qvd | tail -c +33 >>appended.qvd # 228 records and a part
  expect 0 dump --csv appended.qvd
  equal "$(($(wc -l <out.txt) - 1))" 728 "records of a capture appending"
  contains err.txt "unfinished"
}

# dump --follow on files that no capture holds: a final header ends it at
# once, whatever --settle says; one that is not final ends it after --settle,
# saying that the capture did not finish.
test_follow_of_files_no_capture_holds() {
  local bounded="timeout 30 ${QV_RUNNER:-}"
  QV_RUNNER=$bounded expect 0 dump --follow --settle 86400 --first 490 packet.qvd
  equal "$(tr -d '\r' <out.txt)" "$(q dump --first 490 packet.qvd | tr -d '\r')" "followed finished file"
  QV_RUNNER=$bounded expect 0 dump --follow --settle 86400 --first 2000 packet.qvd
  contains err.txt "packet.qvd: the capture ended with 500 records, before record 2000"
  cp packet.qvd crashed.qvd
  put_word crashed.qvd 4 0
  put_word crashed.qvd 12 0
  put_word crashed.qvd 20 -1
  QV_RUNNER=$bounded expect 0 dump --follow --settle 0 --csv crashed.qvd
  equal "$(($(wc -l <out.txt) - 1))" 500 "records followed of a crashed capture"
  contains err.txt "crashed.qvd: the capture did not finish: its header is not final, no capture holds the file"
}

# One record: counted as one, and drawn where it can be seen.
test_one_record() {
  head -c 32 packet.bin >one.bin
  expect 0 capture --format packet -o one.qvd --new one.bin
  contains err.txt "captured 1 record from one.bin (32 bytes read) into one.qvd, which holds 1 record"
  expect 0 export --vcd one.qvd -o one.vcd
  contains out.txt "one.vcd: 1 record exported"
  expect 0 plot one.qvd -o one.svg
  contains out.txt "1 of 1 record drawn"
  contains one.svg "one.qvd: 1 record, format packet"
  # The point lies inside the plot, off both axes (x 110, y 480).
  local point
  point=$(grep -o 'M[0-9.]* [0-9.]*h0' one.svg)
  [[ $point == M520.0\ 265.0h0 ]] || fail "the one point is drawn at $point, not in the middle"
  expect 0 profile one.qvd
  contains out.txt "one.qvd: 1 record, format packet"
  contains out.txt "1 range of 256 bytes"
}

# No subcommand writes over one of its inputs, and a failed run keeps the file
# that was there before, with nothing left beside it.
test_outputs_keep_inputs_and_previous_files() {
  cp packet.qvd own.qvd
  ln -f own.qvd own-link.qvd
  cp packet.qvd own.svg
  local before
  before=$(cksum own.qvd)
  local message args
  while IFS='|' read -r message args; do
    # shellcheck disable=SC2086
    expect 1 $args
    contains err.txt "$message"
  done <<'ROWS'
own.qvd is an input of this run|export --vcd -o own.qvd own.qvd
own.svg is an input of this run|plot -o own.svg own.svg
./own.qvd is the input own.qvd|export --vcd -o ./own.qvd own.qvd
own-link.qvd is the input own.qvd|export --vcd -o own-link.qvd own.qvd
ROWS
  equal "$(cksum own.qvd)" "$before" "an input after the refusals"
  printf 'previous' >kept.svg
  head -c 32 /dev/zero >short.bin # a packet that makes no record
  q capture --format packet -o no-records.qvd --new --quiet short.bin 2>/dev/null
  expect 1 plot no-records.qvd -o kept.svg
  equal "$(cat kept.svg)" previous "the output of a failed plot"
  [[ -z $(find . -name '*.tmp') ]] || fail "temporary files left: $(find . -name '*.tmp')"
}

# A write that fails half-way (the file size limit) fails the run and leaves
# the previous output.
test_output_cut_short() {
  printf 'previous' >kept.vcd
  (
    ulimit -f 4
    trap '' XFSZ
    q export --vcd packet.qvd -o kept.vcd >out.txt 2>err.txt
  )
  equal "$?" 1 "exit status of an export cut short"
  contains err.txt "kept.vcd: cannot write the file"
  equal "$(cat kept.vcd)" previous "the output of an export cut short"
  [[ -z $(find . -name '*.tmp') ]] || fail "temporary files left: $(find . -name '*.tmp')"
  expect 1 synth --format packet -o /dev/full
  contains err.txt "/dev/full: cannot write the file"
}

# What a subcommand prints must reach standard output, or it fails.
test_standard_output_cannot_be_written() {
  local args
  for args in "info packet.qvd" "info --json packet.qvd" "dump packet.qvd" "profile packet.qvd"; do
    # shellcheck disable=SC2086
    q $args >/dev/full 2>err.txt
    equal "$?" 1 "exit status of $args into /dev/full"
    contains err.txt "cannot write to standard output"
  done
  # A standard error that cannot be written loses the message, not the run's status.
  q info no-such.qvd 2>/dev/full
  equal "$?" 1 "exit status of a failure told to a full standard error"
  q capture --format raw --record-size 4 --new -o through-full.qvd ten.bin 2>/dev/full
  equal "$?" 0 "exit status of a capture whose warning cannot be written"
  equal "$(info_field through-full.qvd "d['header']['recordCount']")" 2 "records of that capture"
}

# With no input named, a capture does not read the terminal.
test_capture_refuses_the_terminal() {
  timeout 20 script -qec "$BIN capture --format packet -o terminal.qvd" /dev/null </dev/null >out.txt
  equal "$?" 2 "exit status of a capture of the terminal"
  contains out.txt "standard input is the terminal"
  [[ ! -e terminal.qvd ]] || fail "a capture of the terminal left its output behind"
}

# Standard input that reads the output is the same file under no name at all.
test_capture_refuses_its_output_as_standard_input() {
  cp packet.bin self.bin
  # shellcheck disable=SC2094 # reading and writing one file is what is refused
  expect 1 capture --format raw --new -o self.bin - <self.bin
  contains err.txt "both the input and the output"
  cmp -s self.bin packet.bin || fail "the output read from standard input changed"
}

# Without --format the input's first bytes tell its format: the samples and a
# trace of every format; the records are those of a capture that names it.
# Bytes that fit no decoded format are captured raw, saying so; a format
# named wins.
test_format_auto() {
  local input found message
  # Copies, named relative to the work folder: the Windows build takes /x for an option.
  mkdir -p samples && cp "$HERE"/../../../samples/{serial,packet,packet-ext,program}.bin \
    "$HERE/../../../samples/program.elf" samples/
  while IFS='|' read -r input found message; do
    current="test_format_auto $input"
    expect 0 capture -o auto.qvd --new "$input"
    contains err.txt "$message"
    equal "$(info_field auto.qvd "d['header']['formatName']")" "$found" "format told"
    if [[ -f $found.qvd && $input != samples/* ]]; then
      cmp -s auto.qvd "${input%.bin}.qvd" || fail "the records differ from those of --format $found"
    fi
  done <<'ROWS'
samples/serial.bin|serial|--format auto: the input is serial
samples/packet.bin|packet|--format auto: the input is packet (or packet-ext, which reads the same packets into records of its own: --format packet-ext)
samples/packet-ext.bin|packet|--format auto: the input is packet (or packet-ext
samples/program.bin|packet|--format auto: the input is packet
samples/program.elf|raw|--format auto: the input's first 11280 bytes fit no decoded format; capturing it raw (--format serial, packet or packet-ext decodes it)
serial.bin|serial|--format auto: the input is serial
packet.bin|packet|--format auto: the input is packet
ten.bin|raw|--format auto: the input's first 10 bytes fit no decoded format
ROWS
  current=test_format_auto
  expect 0 capture --format packet-ext -o named.qvd --new packet-ext.bin
  grep -q "format auto" err.txt && fail "a format named was told again: $(cat err.txt)"
  equal "$(info_field named.qvd "d['header']['formatName']")" packet-ext "the format named"
  # --record-size is for raw records, also when the format was told.
  expect 2 capture --record-size 4 -o x.qvd --new serial.bin
  contains err.txt "--format auto: the input is serial, whose records are 13 bytes; --record-size is for raw captures (--format raw)"
  expect 0 capture --record-size 4 -o x.qvd --new ten.bin
  equal "$(info_field x.qvd "d['header']['recordCount']")" 2 "raw records of --record-size"
}

# A pipe that brings its first bytes in pieces: the format is told once
# enough have come, and every byte is captured.
test_format_auto_from_a_pipe() {
  expect 0 capture -o piece.qvd --new - < <(head -c 40 serial.bin && sleep 0.3 && tail -c +41 serial.bin)
  contains err.txt "--format auto: the input is serial"
  cmp -s piece.qvd serial.qvd || fail "a serial trace told from a pipe in pieces gave other records"
  expect 0 capture --quiet -o piece.qvd --new - < <(head -c 100 packet.bin && sleep 0.3 && tail -c +101 packet.bin)
  [[ ! -s err.txt ]] || fail "--quiet still printed: $(cat err.txt)"
  equal "$(q dump --csv piece.qvd | md5sum)" "$(q dump --csv packet.qvd | md5sum)" "packets told from a pipe"
}

# After a capture, records that do not look like the format named are
# warned of, naming the format that fits, when one does; the exit status
# stays 0.
test_format_warnings() {
  local args warning
  cp "$HERE/../../../samples/program.elf" program.elf
  while IFS='|' read -r args warning; do
    current="test_format_warnings $args"
    # shellcheck disable=SC2086
    expect 0 capture -o warned.qvd --new $args
    if [[ $warning == - ]]; then
      grep -q "does not look like" err.txt && fail "a warning of a fitting format: $(cat err.txt)"
      continue
    fi
    local part parts
    IFS='~' read -ra parts <<<"$warning"
    for part in "${parts[@]}"; do
      contains err.txt "$part"
    done
  done <<'ROWS'
--format packet serial.bin|warning: the input does not look like packet: none of its ~ packets makes a record; its first bytes look like serial (--format serial)
--format packet-ext serial.bin|warning: the input does not look like packet-ext: none of its ~ packets makes a record; its first bytes look like serial (--format serial)
--format serial packet.bin|warning: the input does not look like serial: its first bytes look like packet (--format packet)
--format serial program.elf|warning: the input does not look like serial: its first 11280 bytes fit no decoded format (--format raw keeps them as they are)
--format packet-ext packet.bin|-
--format packet packet-ext.bin|-
--format serial serial.bin|-
--format raw serial.bin|-
ROWS
}

# Each message names the problem and what is accepted, in one line.
# The messages of the command line, in the process as run (the table of every
# wrong value is tests/command_line_test.cpp's).
test_messages() {
  local status message args
  while IFS='|' read -r status message args; do
    # shellcheck disable=SC2086
    expect "$status" $args
    contains err.txt "$message"
    [[ $(head -c 12 err.txt) == "quorvental: " ]] || fail "quorvental $args: no prefix: $(head -1 err.txt)"
    (($(head -n 1 err.txt | wc -c) < 200)) || fail "quorvental $args: a long message: $(head -c 300 err.txt)"
  done <<'ROWS'
2|--first: -1 is not a record index; give a whole number, 0 or more|dump --first -1 packet.qvd
2|frobnicate: no such subcommand; give one of capture|frobnicate
2|export: give one format flag: --vcd|export packet.qvd -o e.vcd
0|format 99 is none of raw (0), serial (1), packet (2) or packet-ext (3)|capture --format 99 -o ninety-nine.qvd --new ten.bin
1|/nonexistent/dir/x.qvd: there is no folder /nonexistent/dir; create it|capture -o /nonexistent/dir/x.qvd ten.bin
1|nonexist.qvd: no such file|dump --follow nonexist.qvd
ROWS
  equal "$(word_at ninety-nine.qvd 0)" 99 "format code 99 in the header"
  q dump --follow nonexist.qvd >out.txt 2>/dev/null
  [[ ! -s out.txt ]] || fail "dump --follow of a missing file printed: $(head -c 200 out.txt)"
}

# wait_for_size FILE BYTES: waits (at most 60 s) until FILE holds BYTES or more.
wait_for_size() {
  local waited=0
  while (($(stat -c %s "$1" 2>/dev/null || echo 0) < $2)) && ((waited < 600)); do
    sleep 0.1
    waited=$((waited + 1))
  done
}
# stop_and_wait PID SIGNAL: signals a capture and gives its exit status; fails
# the test if it has not ended within 10 s.
stop_and_wait() {
  kill -"$2" "$1"
  local waited=0
  while kill -0 "$1" 2>/dev/null && ((waited < 100)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$1" 2>/dev/null; then
    fail "the capture did not stop on SIG$2"
    kill -KILL "$1"
  fi
  wait "$1"
}

# Ctrl-C, kill and a closed terminal stop a capture alike: the header is final.
test_stop_signals_during_capture_from_named_pipe() {
  head -c 3200 packet.bin >first-hundred.bin
  q capture --format packet -o expected.qvd --new --quiet first-hundred.bin
  local signal status
  for signal in INT TERM HUP; do
    rm -f pipe && mkfifo pipe
    "$BIN" capture --format packet -o stopped.qvd --new pipe 2>stopped-err.txt &
    local pid=$!
    # The writer stays open, so the capture's read of the pipe is left waiting.
    exec 3>pipe
    cat first-hundred.bin >&3
    sleep 1
    stop_and_wait "$pid" "$signal"
    status=$?
    exec 3>&-
    equal "$status" 0 "exit status after SIG$signal"
    contains stopped-err.txt "stopped"
    expect 0 info stopped.qvd
    cmp -s stopped.qvd expected.qvd || fail "the capture stopped by SIG$signal differs from a finished one"
  done
}

# A stop while the input streams in: every byte the command reports as read is
# in the file, in order, under a final header.
test_interrupt_keeps_every_byte_read() {
  rm -f pipe && mkfifo pipe
  # Paced, the capture takes 128 KiB per 20 ms; the feeder gives more, so the
  # reading thread's buffer is full when the stop comes.
  "$BIN" capture --format raw --record-size 1 --paced -o streamed.qvd --new pipe 2>streamed-err.txt &
  local pid=$!
  python3 -c 'import sys, time
block = bytes(i % 251 for i in range(251 * 131))
with open(sys.argv[1], "wb") as pipe:
    try:
        while True:
            pipe.write(block)
            pipe.flush()
            time.sleep(0.002)
    except BrokenPipeError:
        pass' pipe &
  local feeder=$!
  sleep 1
  stop_and_wait "$pid" INT
  equal "$?" 0 "exit status after the stop"
  kill "$feeder" 2>/dev/null
  wait "$feeder" 2>/dev/null
  local read
  read=$(grep -o '([0-9]* bytes read' streamed-err.txt | tr -dc 0-9)
  [[ -n $read ]] || fail "no count of bytes read: $(cat streamed-err.txt)"
  equal "$(stat -c %s streamed.qvd)" $((32 + read)) "length of the file against the bytes read"
  equal "$(word_at streamed.qvd 4)" $((32 + read)) "totalLength against the bytes read"
  python3 -c 'import sys
data = open(sys.argv[1], "rb").read()[32:]
sys.exit(any(b != i % 251 for i, b in enumerate(data)))' streamed.qvd ||
    fail "the bytes on file are not the input's, in order"
}

# A second writer is refused while a capture holds the file; readers read it.
test_write_lock() {
  rm -f locked.qvd release
  # A new file is made, and locked, once the capture has a first unit to write.
  head -c 320 packet.bin >first.bin
  q capture --format packet -o first.qvd --new --quiet first.bin
  {
    cat first.bin
    while [[ ! -e release ]]; do sleep 0.1; done
    tail -c +321 packet.bin
  } | q capture --format packet -o locked.qvd --new --quiet - 2>locked-err.txt &
  local pid=$!
  wait_for_size locked.qvd "$(stat -c %s first.qvd)"
  cp locked.qvd before.qvd
  local args
  for args in "capture --format packet --new -o locked.qvd packet.bin" \
    "capture --format packet -o locked.qvd packet.bin" "recover locked.qvd"; do
    expect 1 $args
    contains err.txt "locked.qvd: another capture is writing it"
  done
  cmp -s locked.qvd before.qvd || fail "a refused writer changed the file"
  expect 1 info locked.qvd
  contains out.txt "note: a capture is writing it"
  q dump locked.qvd >out.txt 2>err.txt
  grep -q "another capture" err.txt && fail "dump was refused a file being written"
  touch release
  wait "$pid"
  equal "$?" 0 "exit status of the capture that held the lock"
  cmp -s locked.qvd packet.qvd || fail "the capture that held the lock differs from a capture of the file"
  expect 0 recover locked.qvd
}

# --duration ends a capture whose input has gone quiet, --max-bytes one whose
# input goes on; either way the header is final.
test_stop_conditions() {
  local silent pid waited=0
  exec 4< <(sleep 60)
  silent=$!
  q capture --format packet -o quiet.qvd --new --duration 1 - <&4 >out.txt 2>err.txt &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && ((waited < 300)); do
    sleep 0.1
    waited=$((waited + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "--duration did not end a capture of a silent input"
    kill -KILL "$pid"
  fi
  wait "$pid"
  equal "$?" 0 "exit status at --duration"
  exec 4<&-
  kill "$silent" 2>/dev/null
  contains err.txt "--duration reached; captured no records from standard input (0 bytes read); quiet.qvd was not created"
  [[ -e quiet.qvd ]] && fail "a capture that read nothing made its file"

  expect 0 capture --format packet -o limited.qvd --new --max-bytes 1000 packet.bin
  contains err.txt "--max-bytes reached; captured 31 records"
  expect 0 info limited.qvd
  cmp -s <(tail -c +33 limited.qvd) <(head -c $((32 + 31 * 13)) packet.qvd | tail -c +33) ||
    fail "--max-bytes did not keep the first 31 records"
  expect 2 capture --format packet -o x.qvd --duration 0 packet.bin
  expect 2 capture --format packet -o x.qvd --max-bytes 0 packet.bin
}

# The progress line: bytes, records, rate and elapsed time on a terminal, and
# nothing of it with --quiet or on anything but a terminal.
test_progress_on_a_terminal() {
  local quiet
  for quiet in "" --quiet; do
    python3 - "$BIN" packet.bin $quiet >progress.txt <<'PY'
import os, pty, subprocess, sys
master, slave = pty.openpty()
args = [sys.argv[1], "capture", "--format", "packet", "-o", "progress.qvd", "--new",
        "--duration", "1"] + sys.argv[3:] + ["-"]
child = subprocess.Popen(args, stdin=subprocess.PIPE, stderr=slave)
os.close(slave)
child.stdin.write(open(sys.argv[2], "rb").read())
child.stdin.flush()
seen = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
child.stdin.close()
child.wait()
sys.stdout.write(seen.decode(errors="replace"))
PY
    if [[ -z $quiet ]]; then
      grep -qE $'\r +[0-9]+ bytes read +500 records +[0-9.]+ KiB/s +[0-9.]+ s' progress.txt ||
        fail "no progress line on a terminal: $(head -c 300 progress.txt | tr '\r' '|')"
    else
      [[ ! -s progress.txt ]] || fail "--quiet printed: $(head -c 300 progress.txt)"
    fi
  done
  expect 0 capture --format packet -o progress.qvd --new --duration 1 - <packet.bin
  grep -q $'\r' err.txt && fail "a progress line went to a non-terminal"
  return 0
}

# A write that fails (here a file-size limit; a full disk alike) exits 1.
test_capture_failed_write() {
  head -c 200000 /dev/zero >zeros.bin
  (
    trap '' XFSZ
    ulimit -f 64
    exec ${QV_RUNNER:-} "$BIN" capture --format raw --record-size 4 -o limited.qvd --new zeros.bin
  ) >out.txt 2>err.txt
  equal "$?" 1 "exit status of a capture whose write failed"
  contains err.txt "limited.qvd: the output could not be written"
  expect 1 info limited.qvd
  contains out.txt "could not be written"
}

# At the capture file's limits (2^32 - 1 bytes; 2^31 records of one byte) an
# append keeps the whole records that fit, ends with status -5 and says that
# the file is full. The files are sparse.
test_capture_at_the_size_limit() {
  local size length
  head -c 130 /dev/zero | tr '\0' 'x' >x130.bin
  while read -r size length; do
    python3 -c 'import struct, sys
size, length = int(sys.argv[2]), int(sys.argv[3])
count = (length - 32) // size
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<iIIIiiiI", 0, length, size, count, 0, count - 1, 0, 0x01000000))
    f.truncate(length)' full.qvd "$size" "$length"
    expect 1 capture --format raw --record-size "$size" -o full.qvd x130.bin
    contains err.txt "full.qvd: the file reached the capture file's size limit"
    equal "$(info_field full.qvd "d['header']['recordCount']")" $(((length - 32) / size + 3)) \
      "records of $size bytes at the limit"
    equal "$(json info.json "d['header']['status']")" -5 "status at the limit"
    contains info.json "reached the capture file's size limit"
    grep -q "failed read" info.json && fail "info names a failed read: $(cat info.json)"
  done <<'ROWS'
13 4294967254
1 2147483677
ROWS
  rm -f full.qvd
}

# A capture that never has a unit to write leaves its output as it was, with
# --new or not, and makes none: an input that fails, one that ends at once,
# one of less than a unit; and a full disk that takes even the header.
test_capture_that_writes_nothing() {
  : >empty.bin
  printf 'abc' >three.bin
  cp packet.qvd kept.qvd
  local before status input message new
  before=$(cksum <kept.qvd)
  while IFS='|' read -r status input message; do
    for new in "" --new; do
      # shellcheck disable=SC2086
      expect "$status" capture --format packet $new -o kept.qvd "$input"
      contains err.txt "$message"
      contains err.txt "kept.qvd is as it was"
      equal "$(cksum <kept.qvd)" "$before" "kept.qvd after a capture of $input $new"
      rm -f made.qvd
      # shellcheck disable=SC2086
      expect "$status" capture --format packet $new -o made.qvd "$input"
      contains err.txt "made.qvd was not created"
      [[ -e made.qvd ]] && fail "a capture of $input $new made its file"
    done
  done <<'ROWS'
1|/proc/self/mem|/proc/self/mem: 
0|empty.bin|captured no records from empty.bin (0 bytes read)
0|three.bin|the input ended with 3 bytes that make no whole packet
ROWS
  # The messages go through a pipe, which the file-size limit does not limit.
  (
    trap '' XFSZ
    ulimit -f 0
    exec ${QV_RUNNER:-} "$BIN" capture --format packet -o made.qvd packet.bin 2>&1
  ) | cat >err.txt
  equal "${PIPESTATUS[0]}" 1 "exit status of a capture whose disk is full"
  contains err.txt "made.qvd: the output could not be written"
  [[ -e made.qvd ]] && fail "a capture on a full disk left the file it made"
}

# Two captures on one new path, started together: the first to have input
# makes the file, and the other decides about it under the lock once its own
# input comes, as if it had started after. Here it refuses to put serial
# records behind packet ones.
test_captures_started_together() {
  rm -f together.qvd slow && mkfifo slow
  q capture --format serial -o together.qvd slow >slow-out.txt 2>slow-err.txt &
  local pid=$! writer
  sleep 0.5 # the serial capture waits for its input
  expect 0 capture --format packet -o together.qvd packet.bin
  cp together.qvd first.qvd
  cat serial.bin >slow &
  writer=$!
  wait "$pid"
  equal "$?" 1 "exit status of the capture whose input came second"
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
  contains slow-err.txt "holds records of format 2 (packet) and this capture's are format 1 (serial)"
  cmp -s together.qvd first.qvd || fail "the capture whose input came second changed the file"
}

test_plot() {
  expect 0 plot serial.qvd -o serial.svg
  contains serial.svg "<svg"
  contains serial.svg "serial.qvd: 2000 records, format serial"
  contains serial.svg "record index"
  equal "$(grep -o 'h0' serial.svg | wc -l | tr -d ' ')" 2000 "points drawn"
  expect 2 plot serial.qvd -o plot.png
  contains err.txt "plot writes SVG only; name the output with .svg (e.g. plot.svg)"
  [[ -e plot.png ]] && fail "a refused plot wrote plot.png"
  expect 0 plot serial.qvd -o thin.svg --points 100
  equal "$(grep -o 'h0' thin.svg | wc -l | tr -d ' ')" 100 "points after thinning"
  contains thin.svg "thinned"
  cp serial.qvd 'a&b.qvd'
  expect 0 plot 'a&b.qvd' -o amp.svg
  contains amp.svg "a&amp;b.qvd"
  head -c 32 /dev/zero >short.bin # a packet that makes no record
  q capture --format packet -o empty.qvd --new --quiet short.bin 2>/dev/null
  expect 1 plot empty.qvd -o empty.svg
  contains err.txt "no records"
}

test_synth() {
  expect 0 synth --format packet -o again.bin --records 500 --seed 3
  cmp -s again.bin packet.bin || fail "the same seed gave another trace"
  expect 0 synth --format packet -o other.bin --records 500 --seed 4
  cmp -s other.bin packet.bin && fail "another seed gave the same trace"
  expect 1 synth --format serial -o no-such-dir/x.bin
  contains err.txt "no-such-dir/x.bin"
}

# The test program, built as a firmware image is: freestanding, not
# position-independent, its text at a fixed address.
build_program() {
  [[ -f program ]] && return 0
  gcc -O1 -ffreestanding -nostdlib -static -no-pie -fno-pie -Wl,-Ttext=0x00400000 \
    -Wl,--build-id=none -o program "$HERE/trace_program.c" || fail "gcc could not build the program"
}

readonly LONG_NAME=a_function_with_a_name_long_enough_to_be_cut_in_a_narrow_table
# Records per function of the program's trace; "-" is an address outside them.
readonly WEIGHTS="checksum_block:500,scale:250,_ZN5trace6filterEii:150,$LONG_NAME:60,_start:30,-:10"

make_program_trace() {
  [[ -f program.qvd ]] && return 0
  build_program
  $TOOLS weighted program "$WEIGHTS" program.bin expect.json &&
    q capture --format packet -o program.qvd --new --quiet program.bin || fail "no program trace"
}

# A name that is not UTF-8 (a file's, a symbol's) is written with U+FFFD in
# its bad byte's place, said once on standard error, and the JSON is whole.
test_json_of_names_that_are_not_utf8() {
  make_program_trace
  cp program.qvd $'bad\xff.qvd'
  objcopy --redefine-sym scale=$'sc\xffale' program not-utf8 || fail "objcopy failed"
  local args
  for args in "info --json" "profile --json --elf not-utf8" "dump --json --elf not-utf8"; do
    # shellcheck disable=SC2086
    expect 0 $args $'bad\xff.qvd'
    python3 -c 'import json, sys; json.load(open(sys.argv[1]))' out.txt ||
      fail "$args: the JSON does not parse: $(head -c 300 out.txt)"
    contains out.txt $'\xef\xbf\xbd'
    equal "$(grep -c "not valid UTF-8" err.txt)" 1 "$args: warnings of names not UTF-8"
  done
  contains out.txt $'sc\xef\xbf\xbdale+0x'
}

test_dump_names_the_functions_of_a_built_program() {
  make_program_trace
  expect 0 dump --csv --elf program program.qvd
  equal "$(head -1 out.txt | tr -d '\r')" "index,value,kind,extra,symbol" "CSV heading"
  # The symbol column against what nm says: quoted where the name has a comma.
  python3 - out.txt expect.json <<'PY' || fail "symbols of dump --elf differ from nm's"
import csv, json, sys
rows = list(csv.DictReader(open(sys.argv[1])))
want = [s.replace("_ZN5trace6filterEii", "trace::filter(int, int)")
        for s in json.load(open(sys.argv[2]))["symbols"]]
got = [r["symbol"] for r in rows]
bad = [(i, g, w) for i, (g, w) in enumerate(zip(got, want)) if g != w]
sys.exit(f"{len(bad)} differ, first {bad[:3]}" if bad or len(got) != len(want) else 0)
PY
  expect 0 dump --json --elf program --count 1000 program.qvd
  equal "$(json out.txt "sum(r['symbol'] is None for r in d)")" 10 "records no function holds"
  expect 0 dump --elf program program.qvd
  [[ -s err.txt ]] && fail "dump --elf of the program's own trace warned: $(head -c 300 err.txt)"
  contains out.txt "checksum_block+0x0"
  contains out.txt "trace::filter(int, int)+0x"
  contains out.txt "$LONG_NAME+0x"
  # Names of any length keep the columns in place: extra at 31, the name at 43.
  tr -d '\r' <out.txt |
    awk 'NR > 1 && (substr($0, 29, 4) != "  0x" || (length($0) > 40 && substr($0, 41, 2) != "  ")) {
    bad++ } END { exit bad > 0 }' || fail "columns of dump --elf out of line"
  # A program that holds none of the values is named as the likely mistake.
  expect 0 dump --elf program --count 5 serial.qvd
  contains err.txt "none of the 5 values printed lie in a function of program"
  # The plain dump is as it was.
  expect 0 dump --csv program.qvd
  equal "$(head -1 out.txt | tr -d '\r')" "index,value,kind,extra" "CSV heading without --elf"
}

test_profile_of_a_built_program() {
  make_program_trace
  expect 0 profile --elf program --json program.qvd
  python3 - out.txt expect.json <<'PY' || fail "profile --elf differs from the trace's proportions"
import json, sys
d, e = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
name = {"_ZN5trace6filterEii": "trace::filter(int, int)"}
want = sorted(((n, name.get(f, f)) for f, n in e["counts"].items() if f != "-"), reverse=True)
got = [(r["records"], r["function"]) for r in d["rows"] if r["function"]]
assert got == sorted(got, key=lambda r: -r[0]), got
assert sorted(got, reverse=True) == want, (got, want)
for r in d["rows"]:
    if r["function"]:
        start, size = e["functions"][next(f for f in e["counts"] if name.get(f, f) == r["function"])]
        assert (r["start"], r["end"]) == (start, start + size), r
    assert abs(r["share"] - r["records"] / 1000) < 1e-9, r
outside = [r for r in d["rows"] if r["function"] is None]
assert [r["records"] for r in outside] == [10] and d["records"] == 1000, outside
assert all(r["last"] == r["end"] - 1 for r in d["rows"]), d["rows"]
PY
  # The table shows each row's start and last address, as --json gives them.
  q profile --elf program program.qvd >table.txt
  equal "$(grep -o '0x[0-9A-F]*-0x[0-9A-F]*' table.txt)" \
    "$(json out.txt "'\n'.join(f\"0x{r['start']:08X}-0x{r['last']:08X}\" for r in d['rows'])")" \
    "ranges of the table against --json"
  # A narrow terminal: no line is wider, long names are cut.
  COLUMNS=60 q profile --elf program program.qvd >out.txt || fail "profile failed"
  local widest
  widest=$(tr -d '\r' <out.txt | awk '{ if (length($0) > w) w = length($0) } END { print w }')
  ((widest <= 60)) || fail "a line of $widest columns in a 60-column table"
  contains out.txt "checksum_block"
  contains out.txt "..."
  expect 0 profile --elf program --top 2 program.qvd
  contains out.txt "250   25.00%  in 4 more rows"
  expect 0 profile --elf program --top 2 --json program.qvd
  equal "$(json out.txt "[len(d['rows']), d['omitted']['rows'], d['omitted']['records']]")" \
    "[2, 4, 250]" "rows --top leaves out"
  # Without the program: ranges of the size asked for.
  expect 0 profile --range 0x10 --top 0 --json program.qvd
  python3 - out.txt program.qvd <<'PY' || fail "profile by ranges differs from the records"
import collections, json, struct, sys
d = json.load(open(sys.argv[1]))
data = open(sys.argv[2], "rb").read()[32:]
values = [struct.unpack_from("<I", data, i)[0] for i in range(0, len(data), 13)]
want = collections.Counter(v // 16 * 16 for v in values)
got = {r["start"]: r["records"] for r in d["rows"]}
assert got == dict(want) and all(r["end"] - r["start"] == 16 for r in d["rows"]), (got, want)
PY
}

test_elf_classes_byte_orders_and_machines() {
  make_samples_once
  # value -> expected symbol; the same table in every class and byte order.
  local values=(0x0FFC 0x1000 0x1044 0x1060 0x10FC 0x1100 0x1204 0x1300 0x1404 0x1510 0x1600 0x1604)
  local want=",outer+0x0,inner+0x4,outer+0x60,outer+0xFC,,strong+0x4,,,\"trace::filter(int, int)+0x10\""
  $TOOLS packets probe.bin 2 "${values[@]}" && q capture --format packet -o probe.qvd --new --quiet probe.bin
  local elf bits order machine thumb
  for elf in 64:little:62 32:little:3 64:big:21 32:big:20 32:little:40; do
    IFS=: read -r bits order machine <<<"$elf"
    $TOOLS elf "$bits-$order-$machine.elf" "$bits" "$order" "$machine"
    expect 0 dump --csv --elf "$bits-$order-$machine.elf" probe.qvd
    # ARM (40) marks Thumb functions with bit 0 of their address.
    thumb=$([[ $machine == 40 ]] && echo ",thumb_fn+0x0,thumb_fn+0x4" || echo ",,thumb_fn+0x3")
    equal "$(tail -n +2 out.txt | tr -d '\r' | cut -d, -f5- | paste -sd,)" "$want$thumb" \
      "symbols of a $bits-bit $order-endian ELF for machine $machine"
    [[ -z ${QV_NATIVE:-} ]] || same_output dump --elf "$bits-$order-$machine.elf" probe.qvd
  done
}

test_elf_refusals() {
  make_samples_once
  expect 1 dump --elf no-such-program packet.qvd
  equal "$(tr -d "\r" <err.txt)" "quorvental: no-such-program: no such file; --elf names the ELF program that the trace ran" "a missing program"
  mkdir -p a-folder
  expect 1 profile --elf a-folder packet.qvd
  equal "$(tr -d "\r" <err.txt)" "quorvental: a-folder: is a directory; --elf names the ELF program that the trace ran" "a folder for a program"
  expect 1 profile --elf packet.bin packet.qvd
  contains err.txt "packet.bin: not an ELF file"
  build_program
  strip --strip-all -o stripped program
  expect 1 plot --elf stripped packet.qvd -o x.svg
  contains err.txt "no function symbols"
  # A raw capture has no value to name; dump says so and shows the bytes.
  printf '0123456789abcdef' >raw16.bin
  q capture --format raw --record-size 4 -o raw4.qvd --new --quiet raw16.bin
  expect 0 dump --elf program raw4.qvd
  contains err.txt "no value field"
  contains out.txt "30 31 32 33"
}

# The Windows build (QV_NATIVE set: its smoke tests) against the Linux one:
# the same symbols, profiles and refusals, byte for byte.
test_same_answers_as_the_linux_build() {
  [[ -n ${QV_NATIVE:-} ]] || return 0
  make_program_trace
  cp "$HERE/../../../samples/program.elf" "$HERE/../../../samples/program.bin" . &&
    q capture --format packet -o sample.qvd --new --quiet program.bin || fail "no sample trace"
  strip --strip-all -o stripped program
  local args
  for args in "dump --elf program program.qvd" "dump --csv --elf program.elf sample.qvd" \
    "dump --json --elf program.elf --count 100 sample.qvd" "profile --elf program program.qvd" \
    "profile --elf program.elf --json sample.qvd" "profile --elf program --top 2 program.qvd" \
    "dump --elf program --load-base 0x10000000 --count 20 program.qvd" \
    "profile --elf stripped program.qvd" \
    "profile --elf program.bin program.qvd" "dump --elf no-such-program program.qvd"; do
    # shellcheck disable=SC2086
    same_output $args
  done
  same_output -o sample.svg plot --elf program.elf sample.qvd
}

test_plot_with_symbols() {
  make_program_trace
  expect 0 plot --elf program program.qvd -o program.svg
  contains program.svg "5 functions of program"
  contains program.svg ">checksum_block</text>"
  contains program.svg ">scale</text>"
  contains program.svg "trace::filter(int, int)</text>"
  equal "$(grep -o 'h0' program.svg | wc -l | tr -d ' ')" 1000 "points drawn"
}

# The records of a capture against what a waveform tool reads back from its VCD.
test_export_read_back_by_gtkwave_and_sigrok() {
  make_samples_once
  expect 0 export --vcd packet-ext.qvd -o packet-ext.vcd
  contains out.txt "500 records exported"
  contains packet-ext.vcd '$var wire 32 ! value [31:0] $end'
  contains packet-ext.vcd '$var wire 8 " kind [7:0] $end'
  vcd2fst packet-ext.vcd packet-ext.fst >/dev/null 2>&1 || fail "vcd2fst could not read the VCD"
  fst2vcd packet-ext.fst >back.vcd 2>/dev/null || fail "fst2vcd could not read the FST"
  equal "$($TOOLS vcd back.vcd)" "$(record_lines packet-ext.qvd)" "records through GTKWave's FST"
  # A range of records; their times are their indices.
  expect 0 export --vcd packet-ext.qvd -o part.vcd --first 100 --count 50
  grep -q '^#100$' part.vcd && grep -q '^#150$' part.vcd || fail "times of records 100 to 149"
  equal "$($TOOLS vcd part.vcd)" "$(record_lines packet-ext.qvd --first 100 --count 50)" \
    "records 100 to 149"
  expect 1 export --vcd packet-ext.qvd -o x.vcd --first 501
  contains err.txt "starts past them"
  expect 0 export --vcd packet-ext.qvd -o x.vcd --first 450 --count 100
  contains err.txt "50 of the 100 are shown"
  equal "$($TOOLS vcd x.vcd | wc -l | tr -d ' ')" 50 "records of a range cut at the end"
  # sigrok reads one-bit signals.
  expect 0 export --vcd --bits packet-ext.qvd -o bits.vcd --count 200
  sigrok-cli -I vcd -i bits.vcd -O csv >sigrok.csv 2>sigrok-err.txt ||
    fail "sigrok-cli could not read the VCD: $(head -c 300 sigrok-err.txt)"
  equal "$($TOOLS sigrok-csv sigrok.csv)" "$(record_lines packet-ext.qvd --count 200)" \
    "records through sigrok"
  # The bundled raw sample: each record one wide signal, the first byte lowest.
  q capture --format raw --record-size 16 -o sample-raw.qvd --new --quiet \
    "$HERE/../../../examples/data/sample_raw.bin"
  expect 0 export --vcd sample-raw.qvd -o raw.vcd
  contains raw.vcd '$var wire 128 ! record [127:0] $end'
  vcd2fst raw.vcd raw.fst >/dev/null 2>&1 && fst2vcd raw.fst >raw-back.vcd 2>/dev/null ||
    fail "GTKWave's tools could not read the raw VCD"
  python3 - raw-back.vcd "$HERE/../../../examples/data/sample_raw.bin" <<'PY' || fail "raw records"
import sys
vcd, raw = open(sys.argv[1]).read().split(), open(sys.argv[2], "rb").read()
values, time = {}, None
for i, t in enumerate(vcd):
    if t.startswith("#"):
        time = int(t[1:])
    elif t.startswith("b") and time is not None:
        values[time] = int(t[1:], 2)
last = 0
for r in range(len(raw) // 16):
    last = values.get(r, last)
    assert last == int.from_bytes(raw[16 * r:16 * r + 16], "little"), r
PY
}

test_profile_and_export_basics() {
  make_samples_once
  expect 0 profile --json packet.qvd --top 0
  equal "$(json out.txt "[d['records'], sum(r['records'] for r in d['rows'])]")" "[500, 500]" \
    "records counted"
  expect 0 profile packet.qvd --top 3
  equal "$(wc -l <out.txt | tr -d ' ')" 7 "two lines, the heading, three rows and the rest"
  expect 0 export --vcd serial.qvd -o serial.vcd --count 3
  contains serial.vcd '$enddefinitions $end'
  equal "$(grep -c '^#' serial.vcd)" 4 "three time steps and the end"
  expect 0 profile packet.qvd --range 010
  contains out.txt "ranges of 10 bytes"
  expect 0 profile packet.qvd --range 0x10
  contains out.txt "ranges of 16 bytes"
}

test_profile_in_constant_memory() {
  # The records of two million (sparse, zero) records: the profile's memory
  # must not grow with them.
  local records=2000000
  truncate -s $((32 + 13 * records)) profile-big.qvd
  put_word profile-big.qvd 0 2
  put_word profile-big.qvd 4 $((32 + 13 * records))
  put_word profile-big.qvd 8 13
  put_word profile-big.qvd 12 $records
  put_word profile-big.qvd 20 $((records - 1))
  put_word profile-big.qvd 28 0x01000000
  head -c $((32 + 13 * 1000)) profile-big.qvd >profile-small.qvd
  put_word profile-small.qvd 4 $((32 + 13 * 1000))
  put_word profile-small.qvd 12 1000
  put_word profile-small.qvd 20 999
  q profile --json profile-big.qvd >big.json
  equal "$(json big.json "d['rows'][0]['records']")" $records "records of the big profile"
  local all few
  all=$(peak_kib "$BIN" profile profile-big.qvd)
  few=$(peak_kib "$BIN" profile profile-small.qvd)
  (($(( all - few )) < 8000)) || fail "profiling $records records took $((all - few)) KiB more than 1000"
}

# The table of damaged and growing files that every reader of capture files
# judges alike (tests/data/capture_verdicts.txt): info gives each file the
# table's verdict, extent and reason, and dump reads the extent's records.
test_verdict_table() {
  local name w0 w1 w2 w3 w4 w5 w6 w7 length verdict extent reason status
  while read -r name w0 w1 w2 w3 w4 w5 w6 w7 length verdict extent reason; do
    # A row of each kind end to end; info_verdicts_test.cpp runs every row.
    case $name in finished_packet | failed_input | cut_off | foreign_marker | record_size_zero) ;; *) continue ;; esac
    current="test_verdict_table $name"
    python3 -c 'import struct, sys
words, length = [int(w, 0) for w in sys.argv[2:10]], int(sys.argv[10])
header = struct.pack("<iIIIiiiI", *words)
open(sys.argv[1], "wb").write((header + bytes(i % 256 for i in range(max(length - 32, 0))))[:length])' \
      "$name.qvd" "$w0" "$w1" "$w2" "$w3" "$w4" "$w5" "$w6" "$w7" "$length"
    q info --json "$name.qvd" >out.txt 2>err.txt
    status=$?
    if [[ $verdict == not_capture ]]; then
      equal "$status" 1 "exit status of info"
      contains err.txt "$name.qvd: not a capture file ("
      contains err.txt "$reason"
      continue
    fi
    equal "$status" $([[ $verdict == finished && $w6 == 0 ]] && echo 0 || echo 1) "exit status of info"
    equal "$(json out.txt "[d['verdict'], d['extent'], d['length']]")" "['$verdict', $extent, $length]" \
      "verdict, extent and length"
    equal "$(json out.txt "sys.argv[3] in d['reason']" "$reason")" True "reason \"$reason\""
    if ((w2 >= 1 && w2 <= 1048576)); then
      expect 0 dump --csv "$name.qvd"
      equal "$(($(wc -l <out.txt) - 1))" "$extent" "records dumped"
    fi
  done <"$HERE/../../../tests/data/capture_verdicts.txt"
}

make_samples_once() { [[ -f packet-ext.qvd ]] || make_captures; }
make_captures() {
  local f
  for f in serial packet packet-ext; do
    q capture --format "$f" -o "$f.qvd" --new --quiet "$f.bin" || fail "capture of $f.bin"
  done
}

((listing)) || make_samples
current=samples
run_test test_usage
run_test test_capture_each_format
run_test test_capture_raw
run_test test_info_on_damaged_files
run_test test_dump_ranges_and_styles
run_test test_plot
run_test test_synth
run_test test_profile_and_export_basics
run_test test_dump_at_the_end
run_test test_recover_partial_record
run_test test_cut_off_warning_names_recover
run_test test_capture_refusals
run_test test_messages
run_test test_format_auto
run_test test_format_warnings
run_test test_outputs_keep_inputs_and_previous_files
run_test test_one_record
run_test test_files_that_are_not_captures
run_test test_readers_of_an_unfinished_capture
run_test test_follow_of_files_no_capture_holds
run_test test_standard_output_cannot_be_written
run_test test_write_lock
run_test test_stop_conditions
run_test test_capture_failed_write
run_test test_verdict_table
run_test test_dump_names_the_functions_of_a_built_program
run_test test_profile_of_a_built_program
run_test test_elf_classes_byte_orders_and_machines
run_test test_elf_refusals
run_test test_same_answers_as_the_linux_build
if ((!smoke)); then
  run_test test_output_cut_short
  run_test test_capture_at_the_size_limit
  run_test test_capture_that_writes_nothing
  run_test test_captures_started_together
  run_test test_capture_refuses_the_terminal
  run_test test_export_of_wide_records
  run_test test_capture_refuses_its_output_as_standard_input
  run_test test_capture_from_standard_input_and_appending
  run_test test_capture_from_a_pipe_in_pieces
  run_test test_format_auto_from_a_pipe
  run_test test_capture_failures
  run_test test_dump_streams_in_constant_memory
  run_test test_recover_cut_off_capture
  run_test test_recover_refusals
  run_test test_stop_signals_during_capture_from_named_pipe
  run_test test_interrupt_keeps_every_byte_read
  run_test test_progress_on_a_terminal
  run_test test_json_of_names_that_are_not_utf8
  run_test test_plot_with_symbols
  run_test test_export_read_back_by_gtkwave_and_sigrok
  run_test test_profile_in_constant_memory
fi

finish "all checks passed"
