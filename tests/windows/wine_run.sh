#!/usr/bin/env bash
# Runs a Windows program under Wine, as `wine PROGRAM ARGS...` does, and once
# more when Wine did not start it: the test programs' emulator and the
# end-to-end tests' runner of the Windows builds.
#
#   wine_run.sh PROGRAM [ARGS...]
#
# Wine did not start a program when its loader could not map the program or a
# DLL it imports (the loader's err:module lines, which this runner asks Wine
# to print whatever else WINEDEBUG turns off) or when `start` gave up
# ("Application could not be started"). Then none of the program's own code
# ran, so running it again changes nothing a test checks. A program that ran
# is never run again, whatever its outcome. When QV_WINE_RUN_LOG names a file,
# each run that Wine did not start is noted there too (scripts/test reports
# how many).
set -uo pipefail

readonly LOADER_FAILED='err:module:(import_dll|LdrInitializeThunk|load_dll)|Application could not be started'
WINEDEBUG="${WINEDEBUG:+$WINEDEBUG,}err+module"
export WINEDEBUG

log=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$log"' EXIT

for attempt in 1 2; do
  # Standard error reaches the caller as it is written, and a copy is kept to
  # tell Wine's failure to start the program from the program's own; the
  # pipeline ends only when tee has written all of it (a process substitution
  # would not be waited for, and the caller could read its file too early).
  { wine "$@" 2>&1 1>&3 3>&- | tee "$log" >&2; } 3>&1
  status=${PIPESTATUS[0]}
  if ((status == 0)) || ! grep -Eq "$LOADER_FAILED" "$log"; then
    exit "$status"
  fi
  note="wine_run.sh: Wine did not start $1 (status $status, attempt $attempt)"
  printf '%s\n' "$note" >&2
  [[ -z ${QV_WINE_RUN_LOG:-} ]] || printf '%s: %s\n' "$(date -u +%FT%TZ)" "$note" >>"$QV_WINE_RUN_LOG"
done
exit "$status"
