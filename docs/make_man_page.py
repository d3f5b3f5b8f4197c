#!/usr/bin/env python3
"""Makes quorvental(1) from the command's own help, so the page cannot drift
from the program: help2man turns `quorvental --help` into the page, and a
section per subcommand holds that subcommand's `--help` as it prints it.

    make_man_page.py COMMAND OUTPUT [VERSION]

VERSION is used only when the first line of `COMMAND --version` does not
begin with the command's name (help2man takes the page's title from it).
"""
import os
import subprocess
import sys
import tempfile


def run(command, *args):
    return subprocess.run([command, *args], check=True, capture_output=True, text=True).stdout


def subcommands(top_help):
    """The names listed under "Subcommands:" in the top-level help."""
    names, listing = [], False
    for line in top_help.splitlines():
        if line.rstrip() == "Subcommands:":
            listing = True
        elif listing and line.startswith("  ") and line.strip():
            names.append(line.split()[0])
        elif listing and line.strip():
            break
    return names


def roff_verbatim(text):
    """Text as roff shows it literally, line for line."""
    lines = []
    for line in text.rstrip("\n").splitlines():
        line = line.replace("\\", "\\e")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def include_file(command, name):
    top_help = run(command, "--help")
    summary = top_help.splitlines()[0].rstrip(".")
    parts = ["[NAME]", f"{name} \\- {summary[0].lower()}{summary[1:]}", "", "[SUBCOMMANDS IN DETAIL]"]
    for sub in subcommands(top_help):
        parts += [f'.SS "{name} {sub}"', ".nf", roff_verbatim(run(command, sub, "--help")), ".fi", ""]
    parts += ["[SEE ALSO]", "The library's reference (share/doc/quorvental/html/index.html)."]
    return "\n".join(parts) + "\n"


def version_string(command, name, fallback):
    first = run(command, "--version").splitlines()[0].strip()
    return first if first.split(" ")[0] == name else f"{name} {fallback}"


def main():
    command, output = sys.argv[1], sys.argv[2]
    fallback = sys.argv[3] if len(sys.argv) > 3 else ""
    name = os.path.splitext(os.path.basename(command))[0]
    with tempfile.NamedTemporaryFile("w", suffix=".h2m", delete=False) as include:
        include.write(include_file(command, name))
    try:
        subprocess.run(["help2man", "--no-info", "--section=1", "--include", include.name,
                        "--version-string", version_string(command, name, fallback),
                        "--output", output, command], check=True)
    finally:
        os.unlink(include.name)


if __name__ == "__main__":
    main()
