#!/usr/bin/env python3
"""Fails when docs/architecture.md names a file or folder that the tree lacks.

A path is a back-quoted name with a slash or a file ending, or a name in one of
the page's folder trees. One with a slash must exist below one of the folders
the page speaks from (the top, the command's folder, src/, include/); a bare file
name anywhere in the tree. `<name>` and `*` stand for any name.

Usage: architecture_paths.py [ROOT]   (default: the repository this file is in)
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
PAGE = ROOT / "docs" / "architecture.md"
BASES = [ROOT, ROOT / "tools" / "quorvental", ROOT / "src", ROOT / "include"]
ENDINGS = ("c", "cpp", "h", "py", "md", "sh", "txt", "in", "json", "def", "rc", "cmake")
SKIPPED = {"build", ".git"}


def looks_like_path(token):
    if " " in token or token.startswith(("-", "$", "http")) or "(" in token or "=" in token:
        return False
    if "/" in token:
        return bool(re.fullmatch(r"[\w.<>*/+-]+", token))
    return bool(re.fullmatch(r"[\w<>*+-]+\.(?:%s|\*)" % "|".join(ENDINGS), token))


def as_glob(token):
    return re.sub(r"<[^>]*>", "*", token.rstrip("/"))


def tree_files():
    """Every file and folder of the tree, by name, for bare names."""
    names = set()
    for path in ROOT.rglob("*"):
        if SKIPPED.isdisjoint(path.relative_to(ROOT).parts):
            names.add(path.name)
    return names


def exists(token, names):
    pattern = as_glob(token)
    if "/" not in pattern:
        return any(Path(n).match(pattern) for n in names)
    return any(list(base.glob(pattern)) for base in BASES)


def tokens(text):
    found = set(re.findall(r"`([^`\n]+)`", text))
    # The folder trees: the first word of each line of a fenced block that
    # looks like a path.
    for block in re.findall(r"```\n(.*?)```", text, re.S):
        for line in block.splitlines():
            words = line.split()
            if words and looks_like_path(words[0].rstrip(";,")):
                found.add(words[0].rstrip(";,"))
    return sorted(t for t in found if looks_like_path(t))


def main():
    names = tree_files()
    missing = [t for t in tokens(PAGE.read_text()) if not exists(t, names)]
    for token in missing:
        print(f"docs/architecture.md names {token}, which the tree does not hold")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
