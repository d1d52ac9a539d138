#!/usr/bin/env python3
"""The format check against stand-in clang-format binaries: only the pinned major version is trusted."""

import os
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent / "check-format.sh"

# Reports its version; as a formatter, finds every file it is given unformatted, as another major version would.
FAKE = """#!/bin/sh
if [ "$1" = --version ]; then echo "{version}"; exit 0; fi
for f in "$@"; do
  case "$f" in -*) ;; *) [ {flags_all} = 1 ] && echo "$f:1:1: error: code should be clang-formatted" >&2 ;; esac
done
exit 0
"""


def run_with(version, flags_all):
    with tempfile.TemporaryDirectory() as folder:
        tool = Path(folder) / "clang-format"
        tool.write_text(FAKE.format(version=version, flags_all=1 if flags_all else 0))
        tool.chmod(tool.stat().st_mode | stat.S_IXUSR)
        env = dict(os.environ, CLANG_FORMAT=str(tool))
        return subprocess.run(["bash", str(SCRIPT)], capture_output=True, text=True, env=env)


class PinnedVersion(unittest.TestCase):
    def test_other_versions_refused_in_one_line(self):
        for version in ["Ubuntu clang-format version 18.1.3 (1ubuntu1)", "clang-format version 1.4.0", "nothing"]:
            with self.subTest(version):
                done = run_with(version, flags_all=True)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stdout, "")
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr[:500])
                self.assertIn("format_check needs clang-format 14;", done.stderr)

    def test_the_pinned_version_checks_the_files(self):
        done = run_with("Debian clang-format version 14.0.6", flags_all=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^\d+ files formatted\n$")
        done = run_with("Debian clang-format version 14.0.6", flags_all=True)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, r"^(\d+) of \1 files are not formatted \(clang-format 14\.0\.6\)\n$")


if __name__ == "__main__":
    unittest.main()
