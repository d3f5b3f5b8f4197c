#!/usr/bin/env python3
"""quorvental(1) renders with man and shows the subcommands.

Usage: check_man_page.py <quorvental.1>
"""
import os
import subprocess
import sys

page = sys.argv[1]
text = subprocess.run(["man", "-l", page], check=True, capture_output=True, text=True,
                      env=dict(os.environ, MANPAGER="cat", MANWIDTH="100")).stdout
if "quorvental capture" not in text:
    sys.exit(f"{page} lacks the capture subcommand")
print(f"quorvental(1): {len(text.splitlines())} lines")
