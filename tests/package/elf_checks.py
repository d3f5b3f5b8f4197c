#!/usr/bin/env python3
"""Checks of the ELF files Quorvental ships, read from their dynamic sections
(with binutils' readelf):

  elf_checks.py run-paths PATH...
      every ELF file among PATH (folders are searched) has only absolute or
      $ORIGIN-based run path entries: an empty entry or a relative one is the
      working folder, from which the loader would take a planted library
  elf_checks.py manylinux POLICY FILE...
      each shared library imports only what the manylinux policy POLICY
      (manylinux_2_34_x86_64) allows: the libraries it needs and the highest
      version of each symbol set (glibc, libstdc++, libgcc)

Both print what they checked and exit 1 naming each file that breaks the rule.
"""
import os
import re
import subprocess
import sys

ELF_MAGIC = b"\x7fELF"

# The manylinux policies (PEP 600) this project tags wheels with: the
# libraries a wheel may need from the system and, per symbol set, the newest
# version it may import (the oldest system of the policy has these).
POLICIES = {
    "manylinux_2_34_x86_64": {
        "libraries": {
            "libgcc_s.so.1", "libstdc++.so.6", "libm.so.6", "libmvec.so.1", "libdl.so.2",
            "librt.so.1", "libc.so.6", "libnsl.so.1", "libutil.so.1", "libpthread.so.0",
            "libresolv.so.2", "libanl.so.1", "libatomic.so.1", "libz.so.1", "libexpat.so.1",
            # glibc's dynamic loader, part of glibc as libc.so.6 is.
            "ld-linux-x86-64.so.2",
        },
        "newest": {"GLIBC": "2.34", "GLIBCXX": "3.4.29", "CXXABI": "1.3.13", "GCC": "7.0.0"},
        # Versions without a number that the policy lists beside the numbered ones.
        "named": {"CXXABI_TM_1", "CXXABI_FLOAT128"},
    },
}


def readelf(*args):
    return subprocess.run(["readelf", "--wide", *args], check=True, capture_output=True,
                          text=True).stdout


def elf_files(paths):
    """The ELF files among paths, folders searched; links are followed once."""
    seen = set()
    for path in paths:
        walked = [path] if not os.path.isdir(path) else [
            os.path.join(folder, name) for folder, _, names in os.walk(path) for name in names]
        for name in sorted(walked):
            real = os.path.realpath(name)
            if real in seen or not os.path.isfile(real):
                continue
            seen.add(real)
            with open(real, "rb") as file:
                if file.read(4) == ELF_MAGIC:
                    yield name


def dynamic_entries(path, tag):
    """The values of the dynamic section's entries of tag (NEEDED, RUNPATH, RPATH)."""
    return re.findall(rf"\({tag}\)\s+[^[]*\[([^]]*)\]", readelf("--dynamic", path))


def bad_run_path_entries(path):
    """The entries of the file's run paths that are empty or relative."""
    bad = []
    for value in dynamic_entries(path, "RUNPATH") + dynamic_entries(path, "RPATH"):
        bad += [entry for entry in value.split(":")
                if not (entry.startswith("/") or entry.startswith("$ORIGIN"))]
    return bad


def check_run_paths(paths):
    files = list(elf_files(paths))
    if not files:
        print(f"no ELF file in {' '.join(paths)}")
        return 1
    failed = 0
    for path in files:
        bad = bad_run_path_entries(path)
        if bad:
            failed += 1
            shown = ", ".join(repr(entry) for entry in bad)
            print(f"{path}: run path entries {shown}: an empty or relative entry is the working "
                  f"folder")
    if not failed:
        print(f"{len(files)} ELF files, no empty or relative run path entry")
    return 1 if failed else 0


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def imported_versions(path):
    """The symbol versions the file needs, as "GLIBC_2.34"."""
    return set(re.findall(r"Name: (\S+)\s+Flags", readelf("--version-info", path)))


def policy_breaches(path, policy):
    breaches = [f"needs {library}" for library in dynamic_entries(path, "NEEDED")
                if library not in policy["libraries"]]
    for version in sorted(imported_versions(path)):
        match = re.fullmatch(r"([A-Z]+)_([0-9.]+)", version)
        if version in policy["named"]:
            continue
        if not match or match[1] not in policy["newest"]:
            breaches.append(f"imports {version}, which the policy does not know")
        elif version_key(match[2]) > version_key(policy["newest"][match[1]]):
            breaches.append(f"imports {version}, newer than {match[1]}_{policy['newest'][match[1]]}")
    return breaches


def check_manylinux(name, paths):
    policy = POLICIES.get(name)
    if policy is None:
        print(f"no policy {name} (known: {', '.join(POLICIES)})")
        return 2
    failed = 0
    for path in paths:
        breaches = policy_breaches(path, policy)
        for breach in breaches:
            print(f"{path}: {breach} ({name})")
        failed += bool(breaches)
        if not breaches:
            needed = ", ".join(dynamic_entries(path, "NEEDED"))
            newest = max((v for v in imported_versions(path) if v.startswith("GLIBC_")),
                         key=lambda v: version_key(v.split("_")[1]), default="no GLIBC")
            print(f"{os.path.basename(path)} meets {name}: needs {needed}; newest {newest}")
    return 1 if failed else 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "run-paths":
        return check_run_paths(argv[1:])
    if len(argv) >= 3 and argv[0] == "manylinux":
        return check_manylinux(argv[1], argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
