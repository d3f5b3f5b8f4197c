#!/usr/bin/env python3
"""quorvental(1) renders with man in 80 columns without a wider line, shows
the subcommands and an EXAMPLES section, and its SEE ALSO names the HTML
reference where it is installed.

Usage: check_man_page.py <quorvental.1> <installed HTML folder>
"""
import os
import subprocess
import sys

WIDTH = 80

page, html_dir = sys.argv[1], sys.argv[2]
text = subprocess.run(["man", "-l", page], check=True, capture_output=True, text=True,
                      env=dict(os.environ, MANPAGER="cat", MANWIDTH=str(WIDTH))).stdout
lines = text.splitlines()
problems = []
if "quorvental capture" not in text:
    problems.append("it lacks the capture subcommand")
if "EXAMPLES" not in lines:
    problems.append("it has no EXAMPLES section")
see_also = text[text.find("SEE ALSO"):]
if "SEE ALSO" not in lines or f"{html_dir}/index.html" not in see_also:
    problems.append(f"its SEE ALSO does not name {html_dir}/index.html")
wide = [(number, line) for number, line in enumerate(lines, 1) if len(line) > WIDTH]
problems += [f"line {number} is {len(line)} columns wide: {line.strip()[:40]}..."
             for number, line in wide]
if problems:
    sys.exit(f"{page}:\n  " + "\n  ".join(problems))
print(f"quorvental(1): {len(lines)} lines, none wider than {WIDTH}; EXAMPLES; SEE ALSO {html_dir}")
