#!/usr/bin/env bash
# Checks of Quorvental's Windows DLLs and programs, read from their PE files
# with LLVM's binary tools:
#
#   dll_checks.sh dll <dll> <msvc_names.txt> <machine> <version> <version text>
#       every check of a built DLL: it is of its machine (llvm-readobj's name,
#       e.g. IMAGE_FILE_MACHINE_I386), imports only Windows system DLLs, holds
#       no switch of the tests, exports the C interface undecorated and every
#       class member under both GCC's and Microsoft's names and those that the
#       build derived from the header (msvc_names.txt), and carries its version
#       resource (version as 1.0.5, its text as 1.00.05)
#   dll_checks.sh <check> <arguments...>
#       one check: machine, imports, c-exports, msvc-exports, no-test-switches,
#       version-resource, host-calls-every-member (see each function)
set -euo pipefail
shopt -s inherit_errexit

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly ROOT
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvental-dll-checks.XXXXXX")
readonly WORK
trap 'rm -rf "$WORK"' EXIT

log() { printf '%s\n' "$*"; }
die() {
  printf 'dll_checks.sh: %s\n' "$*" >&2
  exit 1
}

# LLVM's binary tools, LLVM 14's by their versioned names, else unversioned:
# llvm_tool <name> runs the first of <name>-14 and <name> on PATH.
llvm_tool() {
  local name=$1 tool
  shift
  for tool in "$name-14" "$name"; do
    if command -v "$tool" >/dev/null; then
      "$tool" "$@"
      return
    fi
  done
  die "neither $name-14 nor $name is on PATH"
}

# Windows DLLs a Quorvental program may import: system DLLs only (compared
# without regard to case). The programs of the package stage may import
# quorvental.dll too.
readonly SYSTEM_DLLS=(
  kernel32.dll msvcrt.dll user32.dll advapi32.dll ws2_32.dll ntdll.dll gdi32.dll
  shell32.dll ole32.dll oleaut32.dll bcrypt.dll api-ms-win-crt-runtime-l1-1-0.dll
)

# check_imports <file.dll|file.exe> [extra allowed DLL...]
check_imports() {
  local file=$1 dll bad=0
  shift
  local allowed=" ${SYSTEM_DLLS[*]} ${*,,} "
  [[ -f "$file" ]] || { log "missing: $file"; return 1; }
  while read -r dll; do
    if [[ "$allowed" == *" ${dll,,} "* ]]; then
      log "  $(basename "$file") imports $dll"
    else
      log "  $(basename "$file") imports $dll, which is not a Windows system DLL"
      bad=1
    fi
  done < <(llvm_tool llvm-readobj --coff-imports "$file" | awk '/^ *Name: / {print $2}')
  return "$bad"
}

# The names that a DLL exports, one a line.
exported_names() { llvm_tool llvm-readobj --coff-exports "$1" | awk '/^ *Name: / {print $2}'; }

# Every function that the C headers declare (as clang reads them) is exported
# under its own name.
check_c_exports() {
  local dll=$1
  python3 "$ROOT/cmake/c_interface.py" "$ROOT/include" |
    python3 -c 'import json, sys; print("\n".join(json.load(sys.stdin)["functions"]))' |
    sort -u >"$WORK/declared"
  exported_names "$dll" | grep -E '^_?qv_' | sort -u >"$WORK/exported" || true
  if ! diff "$WORK/declared" "$WORK/exported" >"$WORK/exports.diff"; then
    log "the C interface is not exported undecorated, as declared (< declared, > exported):"
    cat "$WORK/exports.diff"
    return 1
  fi
  log "  $(wc -l <"$WORK/declared") C functions exported undecorated"
}

# A demangled member as both demanglers agree to write it:
# Class::Member(parameter types). Microsoft's x86 members are __thiscall, its
# x64 ones __cdecl.
same_spelling() {
  sed -E 's/^.*__thiscall //; s/^[a-z]+: ([^(]* )?__cdecl //; s/__cdecl //g; s/\b(class|struct) //g; s/ \*/*/g; s/ &/\&/g;
          s/__int64/long long/g; s/\(void\)/()/'
}

# Every class member exported under GCC's name is exported under Microsoft's
# too, with the same parameters, and so is every name that the build derived
# from the header: check_msvc_exports <dll> <the build's msvc_names.txt>.
check_msvc_exports() {
  local dll=$1 derived=$2
  exported_names "$dll" >"$WORK/names"
  grep '^_Z' "$WORK/names" | llvm_tool llvm-cxxfilt | same_spelling | sort -u >"$WORK/gcc-members"
  grep '^?' "$WORK/names" | llvm_tool llvm-undname | grep -v -e '^?' -e '^$' | same_spelling |
    sort -u >"$WORK/msvc-members"
  if ! diff "$WORK/gcc-members" "$WORK/msvc-members" >"$WORK/members.diff"; then
    log "members exported under one convention only (< GCC's, > Microsoft's):"
    cat "$WORK/members.diff"
    return 1
  fi
  [[ -s "$WORK/msvc-members" ]] || { log "no class member is exported"; return 1; }
  local missing
  missing=$(grep -vxF -f "$WORK/names" "$derived" || true)
  if [[ -n "$missing" ]]; then
    log "derived from the header but not exported:"
    log "$missing"
    return 1
  fi
  log "  $(wc -l <"$WORK/msvc-members") members exported under GCC's and Microsoft's names"
}

# The version resource: fixed file and product version, and the texts:
# check_version_resource <dll> <version, as 1.0.5> <version text, as 1.00.05>.
check_version_resource() {
  python3 - "$@" <<'PY'
import struct, sys
path, version, text = sys.argv[1:]
data = open(path, "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
assert at >= 0, "no VS_FIXEDFILEINFO in the DLL"
major, minor, patch = (int(part) for part in version.split("."))
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, at + 8)
want = (major << 16 | minor, patch << 16)
assert (file_ms, file_ls) == want, f"file version {file_ms:#x} {file_ls:#x}, not {version}"
assert (product_ms, product_ls) == want, f"product version {product_ms:#x} {product_ls:#x}, not {version}"
def entry(key, value):
    return (key + "\0").encode("utf-16-le") in data and (value + "\0").encode("utf-16-le") in data
for key, value in (("FileVersion", text), ("ProductVersion", text),
                   ("OriginalFilename", "quorvental.dll"), ("ProductName", "Quorvental"),
                   ("FileDescription", "Quorvental trace capture library")):
    assert entry(key, value), f"no {key} {value!r}"
print(f"  version resource {version}.0, \"{text}\", quorvental.dll")
PY
}

# check_machine <machine> <file>: the PE file is for that machine.
check_machine() {
  local want=$1 got
  got=$(llvm_tool llvm-readobj --file-headers "$2" | awk '/^ *Machine: / {print $2; exit}')
  [[ "$got" == "$want" ]] || { log "$2 is for $got, not $want"; return 1; }
  log "  $(basename "$2"): $got"
}

# The switches of the tests live in the test programs (tests/support/seams.*),
# which fill in the library's override table: the shipped DLL neither exports
# nor holds any of them.
readonly TEST_SWITCHES='ForTest|LiveStreamCount|SetWriteBudget|SetReadLimit|FailThreadStarts|SetSleepScale|DenyWriteAccess|FailAllocations|SetHandleCounter'
check_no_test_switches() {
  local dll=$1 found
  found=$({ exported_names "$dll"; llvm_tool llvm-nm -C "$dll"; } | grep -E "$TEST_SWITCHES" || true)
  if [[ -n "$found" ]]; then
    log "the DLL carries switches of the tests:"
    log "$found"
    return 1
  fi
  log "  no switch of the tests in the DLL"
}


# The Microsoft-ABI host imports every member that the DLL exports under a
# Microsoft name, so a member added later is tested there too:
# check_host_calls_every_member <host.exe> <dll>.
check_host_calls_every_member() {
  local host=$1 dll=$2
  exported_names "$dll" | grep '^?' | sort >"$WORK/msvc-exports"
  llvm_tool llvm-readobj --coff-imports "$host" | awk '/^ *Symbol: / {print $2}' | sort -u >"$WORK/host-imports"
  local uncalled
  uncalled=$(comm -23 "$WORK/msvc-exports" "$WORK/host-imports")
  if [[ -n "$uncalled" ]]; then
    log "tests/msvc_host calls no member of these names:"
    log "$uncalled"
    return 1
  fi
  log "  msvc_host.exe calls all $(wc -l <"$WORK/msvc-exports") members"
}

# check_dll <dll> <msvc_names.txt> <machine> <version> <version text>: every check of a built DLL.
check_dll() {
  local dll=$1 derived=$2 machine=$3 version=$4 text=$5
  log "$dll"
  check_machine "$machine" "$dll"
  check_imports "$dll"
  check_c_exports "$dll"
  check_no_test_switches "$dll"
  check_msvc_exports "$dll" "$derived"
  check_version_resource "$dll" "$version" "$text"
}

main() {
  (($# >= 1)) || die "usage: dll_checks.sh dll|machine|imports|c-exports|msvc-exports|no-test-switches|version-resource|host-calls-every-member <arguments...>"
  local check=${1//-/_}
  shift
  declare -F "check_$check" >/dev/null || die "no check '$1'"
  "check_$check" "$@"
}

main "$@"
