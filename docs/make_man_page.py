#!/usr/bin/env python3
"""Makes quorvental(1) from the command's own help, so the page cannot drift
from the program: help2man turns `quorvental --help` into the page, and a
section per subcommand holds that subcommand's `--help` as it prints it.

    make_man_page.py COMMAND OUTPUT VERSION HTML_DIR

VERSION is used only when the first line of `COMMAND --version` does not
begin with the command's name (help2man takes the page's title from it).
HTML_DIR is where the HTML reference is installed, which SEE ALSO names.
Every line of the page fits 80 columns: the subcommands' help is wrapped to
what is left beside man's indent.
"""
import os
import re
import subprocess
import sys
import tempfile
import textwrap

# man indents a section's text by 7 columns; a verbatim line may use the rest.
VERBATIM_WIDTH = 80 - 7

# Shown as they stand, each with what it does (indented 4 more columns, so
# each command is at most 69 wide); the repository's samples/ has files of
# these kinds, which scripts/demo runs the same way.
EXAMPLES = [
    ("Capture a file of 32-byte packets into a capture file, starting it afresh:",
     "quorvental capture --format packet --new -o run.qvd packet.bin"),
    ("Show the capture's header and whether it holds up, then its first records:",
     "quorvental info run.qvd\nquorvental dump --count 10 run.qvd"),
    ("Count a program's trace per function and per source line, named by its ELF:",
     "quorvental profile --elf program.elf program.qvd\n"
     "quorvental profile --lines --top 8 --elf program.elf program.qvd"),
    ("Watch a running program through a probe that serves its trace over TCP:",
     "quorvental top --elf program.elf tcp://localhost:4000"),
    ("Make a capture that never finished readable, cutting off a partial record:",
     "quorvental recover --trim crashed.qvd"),
]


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


def wrapped(line, width=VERBATIM_WIDTH):
    """A help line cut at spaces to width; a continuation is indented as the
    text after the line's name column (an option's description), else by 4."""
    if len(line) <= width:
        return [line]
    column = re.match(r"(\s*\S.*?\s{2,})\S", line)
    indent = len(column[1]) if column and len(column[1]) <= width // 2 else (
        len(line) - len(line.lstrip()) + 4)
    return textwrap.wrap(line, width=width, subsequent_indent=" " * indent,
                         break_long_words=True, break_on_hyphens=False,
                         drop_whitespace=True) or [line]


def roff_verbatim(text):
    """Text as roff shows it literally, line for line, wrapped to fit."""
    lines = []
    for line in text.rstrip("\n").splitlines():
        for part in wrapped(line.rstrip()):
            part = part.replace("\\", "\\e")
            if part.startswith((".", "'")):
                part = "\\&" + part
            lines.append(part)
    return "\n".join(lines)


def examples_section():
    parts = ["[EXAMPLES]"]
    for what, commands in EXAMPLES:
        parts += [".PP", what, ".PP", ".RS 4", ".nf", roff_verbatim(commands), ".fi", ".RE"]
    return parts


def include_file(command, name, html_dir):
    top_help = run(command, "--help")
    summary = top_help.splitlines()[0].rstrip(".")
    parts = ["[NAME]", f"{name} \\- {summary[0].lower()}{summary[1:]}", "", "[SUBCOMMANDS IN DETAIL]"]
    for sub in subcommands(top_help):
        parts += [f'.SS "{name} {sub}"', ".nf", roff_verbatim(run(command, sub, "--help")), ".fi", ""]
    parts += examples_section()
    parts += ["[SEE ALSO]", "The library's reference for host developers, with the layout of",
              "capture files:", ".PP", ".RS 4", f"{html_dir}/index.html", ".RE"]
    return "\n".join(parts) + "\n"


def version_string(command, name, fallback):
    first = run(command, "--version").splitlines()[0].strip()
    return first if first.split(" ")[0] == name else f"{name} {fallback}"


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    command, output, fallback, html_dir = sys.argv[1:]
    name = os.path.splitext(os.path.basename(command))[0]
    with tempfile.NamedTemporaryFile("w", suffix=".h2m", delete=False) as include:
        include.write(include_file(command, name, html_dir))
    try:
        subprocess.run(["help2man", "--no-info", "--section=1", "--include", include.name,
                        "--version-string", version_string(command, name, fallback),
                        "--output", output, command], check=True)
    finally:
        os.unlink(include.name)


if __name__ == "__main__":
    main()
