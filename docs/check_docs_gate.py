#!/usr/bin/env python3
"""The docs build fails on a public member without its doc comment.

Runs Doxygen with the project's settings on a copy of the public headers in
which one member, ClassTraceBuffer::ResetBuffer, has lost its doc comment, and
expects it to fail with a warning that names the member.

Usage: check_docs_gate.py <the build's Doxyfile> <include/quorvental folder>
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

MEMBER = "int ResetBuffer();"


def drop_doc_comment(header: pathlib.Path) -> None:
    lines = header.read_text().split("\n")
    at = next(i for i, line in enumerate(lines) if line.strip() == MEMBER)
    start = at
    while lines[start - 1].lstrip().startswith("///"):
        start -= 1
    if start == at:
        sys.exit(f"{header}: {MEMBER} has no doc comment to drop")
    header.write_text("\n".join(lines[:start] + lines[at:]))


def main() -> int:
    doxyfile, headers = (pathlib.Path(arg) for arg in sys.argv[1:3])
    with tempfile.TemporaryDirectory(prefix="quorvental-docs-gate.") as work:
        gate = pathlib.Path(work)
        shutil.copytree(headers, gate / "headers")
        drop_doc_comment(gate / "headers" / "buffers.h")
        (gate / "out").mkdir()
        settings = doxyfile.read_text() + "\n".join([
            "", f"INPUT = {gate / 'headers'}", f"OUTPUT_DIRECTORY = {gate / 'out'}",
            f"WARN_LOGFILE = {gate / 'warnings.log'}", "USE_MDFILE_AS_MAINPAGE =", ""])
        run = subprocess.run(["doxygen", "-"], input=settings, text=True,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if run.returncode == 0:
            print("the docs build passed although ClassTraceBuffer::ResetBuffer had no doc comment")
            return 1
        warnings = (gate / "warnings.log").read_text() if (gate / "warnings.log").exists() else ""
        if "ResetBuffer" not in warnings:
            print("the docs build failed, but not on the missing comment:\n" + warnings)
            return 1
    print("a member without its doc comment fails the docs build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
