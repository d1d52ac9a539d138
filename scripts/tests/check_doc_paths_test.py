#!/usr/bin/env python3
"""The doc path checker on a small fixture tree: each case adds one line to a doc and expects what it reports."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent.parent / "check-doc-paths.py"

TREE = {
    "db/connect.cpp": "",
    "db/postgres/reply.cpp": "",
    "tds/testing/fake_catalog.cpp": "",
    "tds/testing/fake_catalog.h": "",
    "ui/src/database/session.ts": "",
    "third_party/lib/README.md": "`gone/file.h` is another project's",
}


def run_checker(doc, text):
    """Writes the tree plus `doc` holding `text` into a fresh git work tree and runs the checker on it."""
    with tempfile.TemporaryDirectory() as root:
        for name, content in {**TREE, doc: text}.items():
            path = Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(content)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        done = subprocess.run([sys.executable, str(CHECKER), "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class DocPaths(unittest.TestCase):
    def test_found(self):
        cases = [
            ("a path from the root", "docs/a.md", "See `db/postgres/reply.cpp`."),
            ("a folder", "docs/a.md", "In `tds/testing/`."),
            ("a glob that matches", "docs/a.md", "The fake's catalog `tds/testing/fake_catalog.*`."),
            ("a path from the README's folder", "db/README.md", "`postgres/reply.cpp` encodes."),
            ("a bare name under the README's folder", "db/README.md", "`reply.cpp` encodes."),
            ("a bare name anywhere for docs/", "docs/a.md", "`session.ts` waits."),
            ("a top folder named from a README", "db/README.md", "Reads through `tds/`."),
            ("a bare name under any suffix", "db/README.md", "`connect.*` connects."),
        ]
        for name, doc, text in cases:
            with self.subTest(name):
                code, lines = run_checker(doc, text)
                self.assertEqual(code, 0, lines)

    def test_not_paths(self):
        cases = [
            ("placeholders", "`<folder>/tests/`, `qx-driver-{a,b}`, `$HOME/x.h`, `\"folder/…\"`, `src/.../x.ts`"),
            ("a URL and a command line", "`quarnetix://app/a.html`, `https://x/y.h`, `ssh -N -L`, `scripts/a.sh x`"),
            ("system and generated paths", "`/dev/null`, `~/.ssh/known_hosts`, `build/tools/qx-invoke`, `ui/dist`"),
            ("media types and operators", "`text/plain`, `|/`, `a/b(c)`"),
            ("names without a path form", "`ConnectionConfig`, `data.db`, `.theme`"),
            ("a fenced block", "```sh\nscripts/missing.sh\n\n`gone/file.h`\n```"),
            ("a vendored README", ""),
        ]
        for name, text in cases:
            with self.subTest(name):
                code, lines = run_checker("docs/a.md", text)
                self.assertEqual(code, 0, lines)

    def test_missing(self):
        cases = [
            ("a moved file", "docs/a.md", "Row 1\n\nIn `tds/tests/fake_catalog.h`.",
             "docs/a.md:3: `tds/tests/fake_catalog.h` names nothing in the tree"),
            ("a glob that matches nothing", "docs/a.md", "`tds/tests/fake_catalog.*`",
             "docs/a.md:1: `tds/tests/fake_catalog.*` names nothing in the tree"),
            ("a bare name outside the README's folder", "db/README.md", "`session.ts`",
             "db/README.md:1: `session.ts` names nothing in the tree"),
            ("a bare name under no suffix", "docs/a.md", "`mysql_value.*`",
             "docs/a.md:1: `mysql_value.*` names nothing in the tree"),
            ("a path from the root is not a path from docs/", "docs/a.md", "`postgres/reply.cpp`",
             "docs/a.md:1: `postgres/reply.cpp` names nothing in the tree"),
            ("after a span that goes on over a line break", "docs/a.md",
             "x `qx-fake-tds\n--known-certs FILE` and `tds/tests/fake_catalog.h`",
             "docs/a.md:2: `tds/tests/fake_catalog.h` names nothing in the tree"),
            ("a renamed file in a README", "tds/README.md", "x\n`db/postgres_reply.cpp`",
             "tds/README.md:2: `db/postgres_reply.cpp` names nothing in the tree"),
        ]
        for name, doc, text, expected in cases:
            with self.subTest(name):
                code, lines = run_checker(doc, text)
                self.assertEqual(code, 1)
                self.assertEqual(lines, [expected])

    def test_summary_line(self):
        code, lines = run_checker("docs/a.md", "`db/connect.cpp` and `tds/testing/` and `ConnectionConfig`")
        self.assertEqual((code, lines), (0, ["doc paths: 1 files, 2 paths, all found"]))


if __name__ == "__main__":
    unittest.main()
