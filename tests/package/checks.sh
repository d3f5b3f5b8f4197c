#!/usr/bin/env bash
# Checks of an installed Quorvental, each a ctest entry of tests/package:
#
#   checks.sh build <source> <binary> [cmake options...]
#       configures and builds a CMake project (a host against a prefix); the
#       configure output is shown only when it fails
#   checks.sh installed-command <prefix> <scratch>
#       bin/quorvental starts without LD_LIBRARY_PATH from its prefix and from
#       the prefix moved elsewhere (it moves the prefix: run it alone)
#   checks.sh installed-exe <prefix>
#       bin/quorvental.exe starts under Wine beside the installed quorvental.dll
#   checks.sh readme-host native|win32|system <prefix> <scratch>
#       the C++ host of README.md, compiled as the block stands and run on a
#       sample (system: the installed Debian packages through pkg-config; the
#       prefix is not used)
#   checks.sh installed-docs <prefix> <scratch>
#       the prefix holds the HTML reference and quorvental(1), which man finds
#   checks.sh windows-zip <scratch>
#       makes the Windows ZIP (cpack --preset win32); prints its path
#   checks.sh zip-contents|zip-machines|zip-readme <scratch>
#       what the ZIP that windows-zip made holds
set -euo pipefail
shopt -s inherit_errexit

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly ROOT
readonly DLL_CHECKS=$ROOT/tests/windows/dll_checks.sh
# Wine, run once more only when it did not start the program.
readonly WINE_RUN=$ROOT/tests/windows/wine_run.sh
export WINEDEBUG=-all

log() { printf '%s\n' "$*"; }
fail() {
  log "$*"
  exit 1
}

check_build() {
  local source=$1 binary=$2
  shift 2
  mkdir -p "$binary"
  cmake -S "$source" -B "$binary" -G Ninja "$@" >"$binary.configure.log" 2>&1 ||
    { cat "$binary.configure.log"; fail "configuring $source failed"; }
  cmake --build "$binary" -j "${QV_JOBS:-$(nproc)}"
}

check_installed_command() {
  local prefix=$1 moved=$2/moved-prefix rc=0
  rm -rf "$moved"
  env -u LD_LIBRARY_PATH "$prefix/bin/quorvental" --version >/dev/null || rc=1
  mv "$prefix" "$moved"
  env -u LD_LIBRARY_PATH "$moved/bin/quorvental" --version >/dev/null || rc=1
  mv "$moved" "$prefix"
  ((rc == 0)) || fail "the installed bin/quorvental does not find its library"
  log "bin/quorvental starts from its prefix and from a moved one, without LD_LIBRARY_PATH"
}

check_installed_exe() {
  local prefix=$1
  "$WINE_RUN" "$prefix/bin/quorvental.exe" --version >/dev/null ||
    fail "the installed bin/quorvental.exe does not start"
  log "bin/quorvental.exe starts beside the installed quorvental.dll"
}

check_readme_host() {
  local target=$1 prefix=$2 dir=$3
  mkdir -p "$dir"
  awk '/^## A C\+\+ host/ {s = 1} s && /^```cpp$/ {b = 1; next} b && /^```$/ {exit} b' \
    "$ROOT/README.md" >"$dir/host.cpp"
  [[ -s "$dir/host.cpp" ]] || fail "README.md has no C++ host block"
  cp "$ROOT/samples/packet.bin" "$dir/"
  local flags=(-std=c++11 -Wall -Wextra -pedantic -Werror "$dir/host.cpp")
  case $target in
    system)
      # shellcheck disable=SC2046  # pkg-config's words are the flags
      g++ "${flags[@]}" $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs quorvental) -o "$dir/host" ||
        fail "the README's host does not build with pkg-config"
      (cd "$dir" && ./host packet.bin) || fail "the README's host, built with pkg-config, fails"
      ;;
    native)
      g++ "${flags[@]}" -I"$prefix/include" -L"$prefix/lib" -lquorvental -Wl,-rpath,"$prefix/lib" \
        -o "$dir/host"
      (cd "$dir" && ./host packet.bin)
      ;;
    win32)
      # The import library by its name, since -static would look for an archive.
      i686-w64-mingw32-g++-posix "${flags[@]}" -I"$prefix/include" "$prefix/lib/libquorvental.dll.a" \
        -static -o "$dir/host.exe"
      (cd "$dir" && WINEPATH="$prefix/bin" "$WINE_RUN" host.exe packet.bin)
      ;;
    *) fail "no target '$target' (native, win32, system)" ;;
  esac
}

check_installed_docs() {
  local prefix=$1 man=$2/installed-man.txt
  mkdir -p "$2"
  [[ -f "$prefix/share/doc/quorvental/html/index.html" ]] ||
    fail "the prefix lacks share/doc/quorvental/html/index.html"
  python3 "$ROOT/docs/check_html.py" "$prefix/share/doc/quorvental/html" ||
    fail "the installed HTML reference has faults (above)"
  MANPAGER='cat' man -M "$prefix/share/man" quorvental >"$man" 2>&1 ||
    { cat "$man"; fail "man -M $prefix/share/man quorvental fails"; }
  grep -q "quorvental capture" "$man" || fail "the installed quorvental(1) lacks its subcommands"
  log "man -M <prefix>/share/man quorvental shows the page; the HTML reference is installed"
}

# The ZIP that the README's one command makes holds the whole Windows package:
# both DLLs' trees, x86/ and x64/ (with the licences of the libraries the
# command links), and a README beside them. windows-zip
# records its path in <scratch>/zip for the checks of its contents.
make_windows_zip() {
  local scratch=$1
  mkdir -p "$scratch"
  rm -f "$ROOT"/build/win32/quorvental-*-windows.zip "$scratch/zip"
  (cd "$ROOT" && cpack --preset win32) >"$scratch/cpack.log" || { cat "$scratch/cpack.log"; exit 1; }
  local zip
  zip=$(echo "$ROOT"/build/win32/quorvental-*-windows.zip)
  [[ -f "$zip" ]] || fail "cpack made no build/win32/quorvental-*-windows.zip"
  cmake -E tar tf "$zip" >"$scratch/zip-contents"
  printf '%s\n' "$zip" >"$scratch/zip"
  log "$zip: $(grep -c '[^/]$' "$scratch/zip-contents") files"
}

zip_of() { cat "$1/zip"; }
zip_top() { basename "$(zip_of "$1")" .zip; }

check_zip_contents() {
  local scratch=$1 top arch file
  top=$(zip_top "$scratch")
  grep -qxF "$top/README.txt" "$scratch/zip-contents" || fail "the ZIP lacks README.txt"
  for arch in x86 x64; do
    for file in bin/quorvental.dll bin/quorvental.exe lib/quorvental.lib \
      lib/libquorvental.dll.a include/quorvental/quorvental.h include/quorvental/quorvental_c.h \
      lib/cmake/quorvental/quorvental-config.cmake lib/cmake/quorvental/quorvental-targets.cmake \
      share/doc/quorvental/html/index.html bin/LICENSE-capstone.txt bin/LICENSE-zlib.txt; do
      grep -qxF "$top/$arch/$file" "$scratch/zip-contents" || fail "the ZIP lacks $arch/$file"
    done
  done
  log "the ZIP holds README.txt and both DLLs' trees, x86/ and x64/"
}

check_zip_machines() {
  local scratch=$1 top
  top=$(zip_top "$scratch")
  rm -rf "${scratch:?}/$top"
  (cd "$scratch" && cmake -E tar xf "$(zip_of "$scratch")" "$top/x86/bin/quorvental.dll" \
    "$top/x64/bin/quorvental.dll")
  "$DLL_CHECKS" machine IMAGE_FILE_MACHINE_I386 "$scratch/$top/x86/bin/quorvental.dll"
  "$DLL_CHECKS" machine IMAGE_FILE_MACHINE_AMD64 "$scratch/$top/x64/bin/quorvental.dll"
}

# README.txt is Windows text (every line ends in CR LF), points to the HTML
# reference and names Visual Studio's fields as Visual Studio does.
check_zip_readme() {
  local scratch=$1
  python3 - "$(zip_of "$scratch")" "$(zip_top "$scratch")/README.txt" <<'PY'
import sys, zipfile
text = zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode("utf-8")
lines = text.split("\r\n")
assert lines[-1] == "" and "\n" not in "".join(lines), "README.txt has lines that do not end in CR LF"
for wanted in ("share\\doc\\quorvental\\html\\index.html",
               "C/C++ > General > Additional Include Directories",
               "Linker > General > Additional Library Directories",
               "Linker > Input > Additional Dependencies"):
    flat = " ".join(text.split())
    assert wanted in flat, f"README.txt does not name {wanted}"
print("README.txt: Windows text, points to the HTML reference, names Visual Studio's fields")
PY
}

main() {
  (($# >= 1)) || fail "usage: checks.sh <check> <arguments...> (see the file's head)"
  local check=$1
  shift
  case $check in
    build) check_build "$@" ;;
    installed-command) check_installed_command "$@" ;;
    installed-exe) check_installed_exe "$@" ;;
    readme-host) check_readme_host "$@" ;;
    installed-docs) check_installed_docs "$@" ;;
    windows-zip) make_windows_zip "$@" ;;
    zip-contents) check_zip_contents "$@" ;;
    zip-machines) check_zip_machines "$@" ;;
    zip-readme) check_zip_readme "$@" ;;
    *) fail "no check '$check' (see the head of checks.sh)" ;;
  esac
}

main "$@"
