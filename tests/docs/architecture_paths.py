#!/usr/bin/env python3
"""Fails when docs/architecture.md names a file or folder that the tree lacks.

A path is a back-quoted name with a slash or a file ending, or a name in one of
the page's folder trees. One with a slash must exist below one of the folders
the page speaks from (the top, the command's folder, src/, include/); a bare file
name anywhere in the tree. In a folder tree (a fenced block whose first line is
a folder, its entries indented two spaces below their folder) the names that
begin an entry must exist in the entry's folder; the first name of a line that
goes on describing an entry, anywhere in the tree; a file named with a slash
in the text of a fenced block, in its entry's folder or below a base. `<name>`
and `*` stand for any name. A path below build/ is one the build makes, and is not looked for.

Usage: architecture_paths.py [ROOT]   (default: the repository this file is in)
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
PAGE = ROOT / "docs" / "architecture.md"
BASES = [ROOT, ROOT / "tools" / "quorvental", ROOT / "src", ROOT / "include"]
ENDINGS = ("c", "cpp", "h", "py", "md", "sh", "txt", "in", "json", "def", "rc", "cmake", "dox",
           "ini", "toml", "symbols")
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
    if token.startswith("build/"):
        return True
    pattern = as_glob(token)
    if "/" not in pattern:
        return any(Path(n).match(pattern) for n in names)
    return any(list(base.glob(pattern)) for base in BASES)


def leading_paths(words):
    """The names an entry begins with ("os.h; posix/os.cpp, win32/os.cpp")."""
    paths = []
    for word in words:
        word = word.rstrip(";,")
        if not looks_like_path(word):
            break
        paths.append(word)
    return paths


def files_in_text(line):
    """The files that a line's text names with a slash ("(posix/links.cpp,")."""
    words = (w.strip("(),;:") for w in line.split())
    pattern = r"[\w.<>*+-]+(?:/[\w.<>*+-]+)+\.(?:%s|\*)" % "|".join(ENDINGS)
    return [w for w in words if re.fullmatch(pattern, w)]


def tree_entries(block):
    """The paths (from the top) that the entries of a folder tree name, the
    first names of the lines that go on describing an entry, and the files the
    text names, with the folder of their entry."""
    lines = block.splitlines()
    root = lines[0].split()[0] if lines and not lines[0].startswith(" ") else ""
    if not root.endswith("/"):
        return None
    entries, loose, described = set(), set(), set()
    folders = [(0, root)]  # (indent, path) of the folders open at this line
    folder = root  # the folder of the entry that the line belongs to
    for line in lines[1:]:
        words = line.split()
        if not words:
            continue
        indent = len(line) - len(line.lstrip())
        while len(folders) > 1 and folders[-1][0] >= indent:
            folders.pop()
        if indent != folders[-1][0] + 2:
            loose.update(leading_paths(words)[:1])
            described.update((folder, f) for f in files_in_text(line))
            continue
        folder = folders[-1][1]
        names = leading_paths(words)
        entries.update(folder + name for name in names)
        described.update((folder, f) for f in files_in_text(line))
        if len(names) == 1 and names[0].endswith("/"):
            folders.append((indent, folder + names[0]))
    return entries, loose, described


def tokens(text):
    """The names to find anywhere (or below a base), and the tree paths."""
    found = set(re.findall(r"`([^`\n]+)`", text))
    tree_paths, described = set(), set()
    for block in re.findall(r"```\n(.*?)```", text, re.S):
        tree = tree_entries(block)
        if tree is None:
            # Not a folder tree: the first word of each line that looks like a
            # path, and the files its text names.
            for line in block.splitlines():
                found.update(leading_paths(line.split())[:1])
                found.update(files_in_text(line))
        else:
            tree_paths |= tree[0]
            found |= tree[1]
            described |= tree[2]
    return (sorted(t for t in found if looks_like_path(t)), sorted(tree_paths),
            sorted(described))


def main():
    names = tree_files()
    loose, tree_paths, described = tokens(PAGE.read_text())
    missing = [t for t in loose if not exists(t, names)]
    missing += [t for t in tree_paths if not list(ROOT.glob(as_glob(t)))]
    missing += [f for d, f in described
                if not list(ROOT.glob(as_glob(d + f))) and not exists(f, names)]
    for token in missing:
        print(f"docs/architecture.md names {token}, which the tree does not hold")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
