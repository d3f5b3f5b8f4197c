#!/usr/bin/env python3
"""check_html.py on small pages: what it must flag, and what it must let pass."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_html  # noqa: E402

TARGET = '<html><body><p id="there">a page</p></body></html>'

# (what the page shows, the page's body, the words each fault must hold; none: it passes)
CASES = [
    ("a rendered table", "<table><tr><th>op</th><th>When</th></tr></table>", []),
    ("pipes in code", '<div class="fragment"><div class="line">| op | When |</div></div>'
     "<pre>|---|</pre><p><code>a | b | c</code></p>", []),
    ("a header row left raw", "<p>| <code>op</code> | When | Answer |</p>", ["table text"]),
    ("two rows run together", "<p>not null, then stores | | GET | writes</p>", ["table text"]),
    ("a rule as em dashes", "<p>|&mdash;|&mdash;|</p>", ["table text"]),
    ("table tags as text", "<p>When&lt;th&gt;count</p>", ["table text"]),
    ("links that resolve", '<a href="target.html#there">t</a><a href="#here" id="here">h</a>'
     '<a href="https://example.org/x">x</a>', []),
    ("a missing file", '<a href="examples/c/host.c">c</a>', ["no such file"]),
    ("a missing anchor", '<a href="target.html#gone">t</a>', ["no such anchor"]),
    ("a file outside the folder", '<img src="../outside.png">', ["outside the reference"]),
    ("a page's source linked or in code", '<p>the layout (<a href="target.html">docs/file-'
     'format.md</a>)</p><pre>docs/file-format.md</pre>', []),
    ("a page's source as text", "<p>the layout (docs/file-format.md)</p>", ["not linked"]),
]


def main():
    failures = []
    for name, body, expected in CASES:
        with tempfile.TemporaryDirectory() as scratch:
            root = os.path.join(scratch, "html")
            os.mkdir(root)
            open(os.path.join(scratch, "outside.png"), "w").close()
            with open(os.path.join(root, "target.html"), "w") as f:
                f.write(TARGET)
            with open(os.path.join(root, "page.html"), "w") as f:
                f.write(f"<html><body>{body}</body></html>")
            faults = check_html.check(root)
        if len(faults) != len(expected) or not all(w in f for w, f in zip(expected, faults)):
            failures.append(f"{name}: expected {expected}, got {faults}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
