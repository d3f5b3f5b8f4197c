#!/usr/bin/env bash
# Checks of the five Debian packages, each a ctest entry of tests/package:
#
#   debian.sh changelog
#       debian/changelog is at the project's version
#   debian.sh build <folder>
#       dpkg-buildpackage builds the five packages into <folder>, from a copy of
#       the tree (with Debian's own tools first on PATH)
#   debian.sh lintian <folder>
#       lintian reports no error and no warning on them
#   debian.sh run-paths <folder>
#       no ELF file in them has an empty or relative run path entry
#   debian.sh install <folder> <state>
#       apt-get installs them; <state> records what dpkg knew before and the
#       packages' files, for purge
#   debian.sh use readme-host|command|man|python|html <scratch>
#       what the installed packages give
#   debian.sh purge <state>
#       apt-get purges them, after which dpkg knows what it knew before and no
#       file of the packages is left
#
# install, use and purge change the system: as root only, else they are
# skipped (exit status 77).
set -euo pipefail
shopt -s inherit_errexit

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readonly ROOT
readonly PACKAGES=(libquorvental1 libquorvental-dev quorvental quorvental-doc python3-quorvental)
# Debian's interpreter: the python3 first on PATH may be another one.
readonly PYTHON=/usr/bin/python3
readonly SKIP=77

log() { printf '%s\n' "$*"; }
fail() {
  log "$*"
  exit 1
}

require_root() {
  if ((EUID != 0)); then
    log "not root: the Debian packages are not installed here"
    exit "$SKIP"
  fi
}

installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" == installed ]]
}

project_version() {
  (cd "$ROOT" && "$PYTHON" -c 'import sys; sys.path.insert(0, "python/quorvental"); import _version
print(_version.VERSION)')
}

check_changelog() {
  local version changelog
  version=$(project_version)
  changelog=$(cd "$ROOT" && dpkg-parsechangelog -S Version)
  [[ "$changelog" == "$version" ]] || fail "debian/changelog is at $changelog, the project at $version"
  log "debian/changelog is at the project's version, $version"
}

build_packages() {
  local dir=$1 version package
  version=$(project_version)
  rm -rf "$dir"
  mkdir -p "$dir/quorvental-$version"
  (cd "$ROOT" && tar --exclude=./build --exclude=./.git --exclude=./dist --exclude='*.egg-info' \
    --exclude=__pycache__ -c .) | tar -x -C "$dir/quorvental-$version"
  (cd "$dir/quorvental-$version" && env PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEB_BUILD_OPTIONS="nocheck parallel=${QV_JOBS:-$(nproc)}" dpkg-buildpackage -b -us -uc) \
    >"$dir/dpkg-buildpackage.log" 2>&1 || { tail -40 "$dir/dpkg-buildpackage.log"; exit 1; }
  for package in "${PACKAGES[@]}"; do
    compgen -G "$dir/${package}_${version}_*.deb" >/dev/null || fail "no package $package"
  done
  log "$(cd "$dir" && echo *.deb)"
}

check_lintian() {
  local dir=$1 rc=0
  lintian --fail-on error,warning "$dir"/*.deb >"$dir/lintian.log" 2>&1 || rc=1
  grep -v 'running with root privileges' "$dir/lintian.log" || true
  ((rc == 0)) || fail "lintian reports errors or warnings"
  log "$(cd "$dir" && echo *.deb): no lintian error or warning"
}

# The packages' files unpacked, so that every ELF file among them is read.
check_run_paths() {
  local dir=$1 unpacked=$1/unpacked deb
  rm -rf "$unpacked"
  for deb in "$dir"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
  "$PYTHON" "$ROOT/tests/package/elf_checks.py" run-paths "$unpacked"
}

dpkg_state() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${db:Status-Status}\n' | sort; }

install_packages() {
  local dir=$1 state=$2 package deb
  require_root
  rm -rf "$state"
  for package in "${PACKAGES[@]}"; do
    installed "$package" &&
      fail "$package is installed already; remove it first: apt-get purge ${PACKAGES[*]}"
  done
  mkdir -p "$state"
  for deb in "$dir"/*.deb; do
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}'
  done >"$state/deb-files"
  # Written last: purge undoes an install only when this run made it.
  dpkg_state >"$state/dpkg-before"
  (cd "$dir" && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=120 ./*.deb) >"$state/apt-install.log" 2>&1 ||
    { cat "$state/apt-install.log"; fail "apt-get install of the packages failed"; }
  log "installed: ${PACKAGES[*]}"
}

use_packages() {
  local what=$1 scratch=$2
  require_root
  mkdir -p "$scratch"
  case $what in
    readme-host) "$ROOT/tests/package/checks.sh" readme-host system "" "$scratch" ;;
    command)
      /usr/bin/quorvental --version >"$scratch/version.txt" || fail "/usr/bin/quorvental --version fails"
      log "quorvental --version: $(head -1 "$scratch/version.txt")"
      ;;
    man)
      MANPAGER='cat' man quorvental >"$scratch/man.txt" 2>&1 || { cat "$scratch/man.txt"; fail "man quorvental fails"; }
      grep -q "quorvental capture" "$scratch/man.txt" || fail "man quorvental lacks its subcommands"
      log "man quorvental: $(wc -l <"$scratch/man.txt") lines"
      ;;
    python)
      (cd "$scratch" && env -u QUORVENTAL_LIBRARY -u PYTHONPATH "$PYTHON" -c 'import quorvental
print(quorvental.version(), "from", quorvental.library()._name)') || fail "python3 -c 'import quorvental' fails"
      ;;
    html)
      [[ -f /usr/share/doc/quorvental-doc/html/index.html ]] ||
        fail "no HTML reference in /usr/share/doc/quorvental-doc/html"
      log "/usr/share/doc/quorvental-doc/html/index.html is installed"
      ;;
    *) fail "no use '$what' (readme-host, command, man, python, html)" ;;
  esac
}

purge_packages() {
  local state=$1
  require_root
  if [[ ! -f "$state/dpkg-before" ]]; then
    log "install did not install the packages: nothing to purge"
    exit "$SKIP"
  fi
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -o DPkg::Lock::Timeout=120 \
    "${PACKAGES[@]}" >"$state/apt-purge.log" 2>&1 || { cat "$state/apt-purge.log"; fail "apt-get purge failed"; }
  dpkg_state >"$state/dpkg-after"
  diff "$state/dpkg-before" "$state/dpkg-after" ||
    fail "apt-get purge left the package database changed (< before, > after)"
  local left
  left=$(while read -r file; do
    if [[ -e "$file" || -L "$file" ]]; then echo "$file"; fi
  done <"$state/deb-files")
  [[ -z "$left" ]] || fail "files left behind by apt-get purge:"$'\n'"$left"
  log "apt-get purge removed them and every file of theirs"
}

main() {
  (($# >= 1)) || fail "usage: debian.sh <check> <arguments...> (see the file's head)"
  local check=$1
  shift
  case $check in
    changelog) check_changelog "$@" ;;
    build) build_packages "$@" ;;
    lintian) check_lintian "$@" ;;
    run-paths) check_run_paths "$@" ;;
    install) install_packages "$@" ;;
    use) use_packages "$@" ;;
    purge) purge_packages "$@" ;;
    *) fail "no check '$check' (see the head of debian.sh)" ;;
  esac
}

main "$@"
