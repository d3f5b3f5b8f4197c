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
