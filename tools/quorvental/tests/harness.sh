# What the command's end-to-end scripts share, sourced once each has set BIN
# (the command) and moved into its work folder: a run of the command (through
# QV_RUNNER, if set) with its output in out.txt and err.txt, the checks, and
# the failures counted against the test that `current` names.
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
