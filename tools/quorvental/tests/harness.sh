# What the command's end-to-end scripts share, sourced before each sets BIN (the
# command) and moves into its work folder: a run of the command (through
# QV_RUNNER, if set) with its output in out.txt and err.txt, the checks, the
# failures counted against the test that `current` names, and the choice of
# tests to run.
failures=0
current=setup

q() { ${QV_RUNNER:-} "$BIN" "$@"; }
fail() {
  echo "FAIL [$current]: $*"
  failures=$((failures + 1))
}
# expect STATUS ARGS...: runs the command; its output lands in out.txt, err.txt.
expect() {
  local want=$1
  shift
  q "$@" >out.txt 2>err.txt
  local got=$?
  ((got == want)) || fail "quorvental $* exited $got, not $want; stderr: $(head -c 400 err.txt)"
}
contains() { grep -qF -- "$2" "$1" || fail "$1 lacks \"$2\": $(head -c 400 "$1")"; }

# start_script NAME ARGS...: reads a script's [--smoke] [--list | --only TEST]
# PATH-TO-QUORVENTAL; sets smoke (1 for --smoke), BIN (the command), HERE
# (this folder) and WORK (a new folder, removed at the end unless QV_KEEP is
# set), and moves into WORK.
start_script() {
  local name=$1
  shift
  smoke=0
  if [[ ${1:-} == --smoke ]]; then
    smoke=1
    shift
  fi
  take_selection "$@"
  shift $?
  BIN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvental-$name.XXXXXX")
  readonly smoke BIN HERE WORK
  trap '[[ -n ${QV_KEEP:-} ]] || rm -rf "$WORK"' EXIT
  cd "$WORK" || exit 1
}

# The tests a script runs: every one, the names alone (--list), or one (--only
# NAME). take_selection ARGS... reads the option and gives how many arguments it took.
listing=0
only=
take_selection() {
  case ${1:-} in
    --list)
      listing=1
      return 1
      ;;
    --only)
      only=${2:?--only needs a test name}
      return 2
      ;;
  esac
  return 0
}
# run_test NAME: runs the test NAME, as the selection says.
run_test() {
  if ((listing)); then
    echo "$1"
  elif [[ -z $only || $only == "$1" ]]; then
    current=$1
    "$1"
  fi
}
# finish TEXT: the script's end: its failures counted, or TEXT.
finish() {
  ((listing)) && exit 0
  if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1"
}

# same_output [-o FILE] ARGS...: the command under test and the Linux build of
# it (QV_NATIVE; the Windows smoke tests set it) give the same status, the same
# standard output and standard error (line ends aside: text on a Windows
# console ends in CR LF; a path that Windows makes whole, Z:\dir\file, as
# /dir/file) and, with -o FILE, the same FILE byte for byte (paths aside).
same_output() {
  local file=
  if [[ $1 == -o ]]; then
    file=$2
    shift 2
  fi
  [[ -x ${QV_NATIVE:-} ]] || { fail "no Linux build of the command to compare with (QV_NATIVE)"; return; }
  local got=0 want=0
  rm -f "$file" "$file.native"
  q "$@" ${file:+-o "$file"} >out.txt 2>err.txt || got=$?
  [[ -z $file || ! -e $file ]] || mv "$file" "$file.tested"
  "$QV_NATIVE" "$@" ${file:+-o "$file"} >native-out.txt 2>native-err.txt || want=$?
  ((got == want)) || fail "quorvental $* exited $got, the Linux build $want: $(head -c 300 err.txt)"
  local stream
  for stream in out err; do
    as_on_linux <"$stream.txt" | cmp -s - "native-$stream.txt" ||
      fail "quorvental $*: its standard ${stream}put differs from the Linux build's: $(as_on_linux <"$stream.txt" | diff - "native-$stream.txt" | head -c 600)"
  done
  if [[ -n $file ]]; then
    as_on_linux paths <"$file.tested" | cmp -s - "$file" ||
      fail "quorvental $*: $file differs from the Linux build's: $(as_on_linux paths <"$file.tested" | diff - "$file" | head -c 600)"
    mv "$file.tested" "$file"
  fi
}
# What a Windows program wrote, with Linux' line ends and paths (with
# "paths", its paths alone).
as_on_linux() {
  python3 -c '
import re, sys
text = sys.stdin.buffer.read()
if sys.argv[1:] != ["paths"]:
    text = text.replace(b"\r\n", b"\n")
sys.stdout.buffer.write(re.sub(rb"\b[A-Z]:(\\[^\s\"]*)", lambda m: m.group(1).replace(b"\\", b"/"), text))' "$@"
}
