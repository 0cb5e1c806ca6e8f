#!/usr/bin/env python3
"""Every link of an installed documentation tree leads somewhere:

    check_doc_links.py DOC_DIR       the tree's README.md and what it links to
    check_doc_links.py --self-test   the checker against small broken trees

In README.md and every other page of the tree it checks each Markdown link
and picture that is not a URL: the file (or folder) must lie inside DOC_DIR,
and a #fragment must name a heading of the page (as GitHub makes anchors of
headings). Prints one line per broken link and exits 1 if any.
"""
import os
import re
import sys
import tempfile
import unittest

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
FENCE = re.compile(r"^\s*(```|~~~)")


def anchors(text):
    """The anchors GitHub gives a page's headings (duplicates get -1, -2...)."""
    seen = {}
    out = set()
    for line in strip_code(text):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else f"{slug}-{n}")
    return out


def strip_code(text):
    """The page's lines outside fenced code blocks."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield line


def broken_links(doc_dir):
    root = os.path.realpath(doc_dir)
    start = os.path.join(root, "README.md")
    if not os.path.isfile(start):
        return [f"{start}: missing"]
    pages = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files
             if f.endswith(".md")]
    broken, todo, done = [], sorted(pages, reverse=True) + [start], set()
    while todo:
        page = todo.pop()
        if page in done:
            continue
        done.add(page)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(page, root)
        for line in strip_code(text):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # a URL: not ours to check
                path, _, fragment = target.partition("#")
                file = os.path.realpath(os.path.join(os.path.dirname(page), path)) if path else page
                if os.path.commonpath([root, file]) != root:
                    broken.append(f"{where}: {target} lies outside the documentation")
                elif not os.path.exists(file):
                    broken.append(f"{where}: {target} is not installed")
                elif fragment and file.endswith(".md"):
                    with open(file, encoding="utf-8") as f:
                        if fragment not in anchors(f.read()):
                            broken.append(f"{where}: {target} names no heading")
                    todo.append(file)
                elif file.endswith(".md"):
                    todo.append(file)
    return broken


class SelfTest(unittest.TestCase):
    """The checker finds each kind of broken link, and passes a whole tree."""

    def tree(self, files):
        dir = tempfile.TemporaryDirectory()
        self.addCleanup(dir.cleanup)
        for name, text in files.items():
            path = os.path.join(dir.name, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return dir.name

    def test_cases(self):
        whole = {
            "docs/a.md": "# Part A\n## The B's part\n![pic](pic.png)\n[back](../README.md#top)\n",
            "docs/pic.png": "",
        }
        cases = [
            # README text, extra files, the broken link reported or None
            ("# Top\n[a](docs/a.md) [b](docs/a.md#the-bs-part) [s](#top)\n"
             "[web](https://example.org/x.md)\n", {}, None),
            ("# Top\n![gone](docs/gone.png)\n", {}, "docs/gone.png is not installed"),
            ("# Top\n[a](docs/a.md#no-such)\n", {}, "names no heading"),
            ("# Top\n[s](#nowhere)\n", {}, "#nowhere names no heading"),
            ("# Top\n[up](../outside.md)\n", {}, "lies outside"),
            # A page linked from a linked page is checked too, and one that
            # no page links to.
            ("# Top\n[a](docs/a.md)\n", {"docs/a.md": "# A\n![x](missing.png)\n"},
             "docs/a.md: missing.png is not installed"),
            ("# Top\n", {"examples/b/README.md": "# B\n[c](c.c)\n"},
             "examples/b/README.md: c.c is not installed"),
            # Links inside code blocks are examples, not links.
            ("# Top\n```\n![x](not-a-link.png)\n```\n", {}, None),
        ]
        for readme, extra, expected in cases:
            with self.subTest(readme=readme):
                files = dict(whole, **extra)
                files["README.md"] = readme
                found = broken_links(self.tree(files))
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])


def main():
    if sys.argv[1:] == ["--self-test"]:
        sys.argv[1:] = []
        unittest.main()
    if len(sys.argv) != 2:
        print("usage: check_doc_links.py DOC_DIR | --self-test", file=sys.stderr)
        return 2
    broken = broken_links(sys.argv[1])
    for line in broken:
        print(f"check_doc_links: {line}", file=sys.stderr)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
