#!/usr/bin/env python3
"""Checks the HTML reference as a reader meets it.

    check_html.py HTML-FOLDER

Fails (exit 1, one line per fault) on
- Markdown table text that Doxygen left as prose, outside code: a paragraph
  that starts with "|" and holds more cells, the "| |" between two rows run
  together, a "|---|" rule (Doxygen shows "---" as an em dash), or HTML table
  tags shown as text;
- a local link or image whose file is missing or lies outside the folder
  (dead once the folder is installed alone), or whose #anchor the target page
  does not define;
- a page of the reference named by its source file (docs/<name>.md) in prose
  but not as a link to it.
"""
import html.parser
import os
import re
import sys
import urllib.parse

# Elements whose text is code, shown as written.
CODE_TAGS = {"pre", "code", "script", "style"}
# Elements that end a run of prose.
BLOCK_TAGS = {"p", "li", "td", "th", "dd", "dt", "div", "h1", "h2", "h3", "h4", "br", "tr",
              "table", "ul", "ol", "dl"}
# Tags without an end tag, which must not count as open elements.
VOID_TAGS = {"br", "img", "hr", "meta", "link", "input", "area", "base", "col", "wbr"}
TABLE_RULE = re.compile(r"\|\s*:?[-\u2013\u2014]{1,}:?\s*\|")
TABLE_ROW = re.compile(r"^\s*\|[^|]+\|[^|]+\||\|\s+\|")
TABLE_MARKUP = re.compile(r"<(table|tr|td|th)\b")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
DOC_SOURCE = re.compile(r"\bdocs/[\w-]+\.md\b")


class Page(html.parser.HTMLParser):
    """One HTML file: its anchors, its links and its prose runs."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.anchors = set()
        self.links = []  # (line, target)
        self.prose = []  # (line, text)
        self.unlinked = []  # (line, text): the prose runs without their links' text
        self._stack = []  # (tag, is_code) of the open elements
        self._run = []
        self._plain = []
        self._run_line = 0

    def _in_code(self):
        return any(code for _, code in self._stack)

    def _in_link(self):
        return any(tag == "a" for tag, _ in self._stack)

    def _end_run(self):
        text = "".join(self._run).strip()
        if text:
            self.prose.append((self._run_line, text))
            self.unlinked.append((self._run_line, "".join(self._plain)))
        self._run = []
        self._plain = []

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        for key in ("id", "name"):
            if attributes.get(key):
                self.anchors.add(attributes[key])
        for key in ("href", "src"):
            if attributes.get(key) is not None and tag in ("a", "img", "link", "script", "iframe"):
                self.links.append((self.getpos()[0], attributes[key]))
        if tag in BLOCK_TAGS:
            self._end_run()
        if tag in VOID_TAGS:
            return
        classes = (attributes.get("class") or "").split()
        self._stack.append((tag, tag in CODE_TAGS or "fragment" in classes))

    def handle_endtag(self, tag):
        if tag in BLOCK_TAGS:
            self._end_run()
        for depth in range(len(self._stack) - 1, -1, -1):
            if self._stack[depth][0] == tag:
                del self._stack[depth:]
                break

    def handle_data(self, data):
        if self._in_code():
            # Code ends the prose before it: a table cell of code is no table.
            self._run.append(" ")
            self._plain.append(" ")
            return
        if not self._run:
            self._run_line = self.getpos()[0]
        self._run.append(data)
        self._plain.append(" " if self._in_link() else data)


def parse(path):
    page = Page()
    with open(path, encoding="utf-8", errors="replace") as f:
        page.feed(f.read())
    page.close()
    page._end_run()
    return page


def raw_tables(page):
    for line, text in page.prose:
        if TABLE_RULE.search(text) or TABLE_ROW.search(text) or TABLE_MARKUP.search(text):
            yield line, text[:80]


def unlinked_doc_sources(page):
    for line, text in page.unlinked:
        for name in DOC_SOURCE.findall(text):
            yield line, name


def dead_links(root, path, page, pages):
    for line, target in page.links:
        if not target or SCHEME.match(target):
            continue
        where, _, anchor = target.partition("#")
        where = urllib.parse.unquote(where)
        file = os.path.normpath(os.path.join(os.path.dirname(path), where)) if where else path
        if os.path.relpath(file, root).startswith(os.pardir):
            yield line, f"{target}: outside the reference"
        elif not os.path.isfile(file):
            yield line, f"{target}: no such file"
        elif anchor and file.endswith(".html") and anchor not in pages(file).anchors:
            yield line, f"{target}: no such anchor"


def check(root):
    root = os.path.abspath(root)
    cache = {}

    def pages(path):
        if path not in cache:
            cache[path] = parse(path)
        return cache[path]

    faults = []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith(".html"):
                continue
            path = os.path.join(folder, name)
            page = pages(path)
            shown = os.path.relpath(path, root)
            faults += [f"{shown}:{line}: table text left raw: {text}"
                       for line, text in raw_tables(page)]
            faults += [f"{shown}:{line}: dead link {text}"
                       for line, text in dead_links(root, path, page, pages)]
            faults += [f"{shown}:{line}: {name} named as text, not linked to its page"
                       for line, name in unlinked_doc_sources(page)]
    return faults


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print("usage: check_html.py HTML-FOLDER", file=sys.stderr)
        return 2
    faults = check(argv[1])
    for fault in faults:
        print(fault)
    if faults:
        print(f"{argv[1]}: {len(faults)} faults in the HTML reference", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
