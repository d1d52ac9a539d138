#!/usr/bin/env python3
"""The traits checker on a small fixture tree: each case is one traits body and what the checker says of it."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent.parent / "check-traits.py"

VOCABULARY = """
template <class T>
consteval bool declares_the_vocabulary() {
  static_assert(requires { T::kind; }, "traits must declare `kind`");
  static_assert(requires { T::select; }, "traits must declare `select` (or `= kFallback`)");
  static_assert(requires { T::transaction; }, "traits must declare `transaction` (or `= kFallback`)");
  return true;
}
"""


def run_checker(body, base=""):
    """Runs the checker on a tree whose db/engines/e.cpp defines Engine<A>, after `base`, with `body`."""
    source = ("template <class C>\nstruct Engine;\n\ntemplate <>\nstruct Engine<A>" + base + " {\n" + body +
              "\n};\n\ntemplate <class C>\nusing E = Traits<Engine<C>>;\n")
    with tempfile.TemporaryDirectory() as root:
        for name, text in {"db/traits.h": VOCABULARY, "db/engines/e.cpp": source}.items():
            path = Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECKER), "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout


class Traits(unittest.TestCase):
    def test_vocabulary_only(self):
        body = """  static constexpr auto kind = Kind::A;  // a comment naming `slect(`
  static auto select(Client& c, std::string sql) {
    auto x = [] { return 1; };
    return run(c, "static int slect;");
  }
  static constexpr TransactionTexts transaction{"BEGIN", "COMMIT", "ROLLBACK"};"""
        self.assertEqual(run_checker(body), (0, ""))

    def test_refused(self):
        cases = [
            ("a misspelt member beside its fallback", "  static auto slect(Client& c) { return 1; }\n"
             "  static constexpr auto select = kFallback;", "e.cpp:8: Engine<A>: `slect` is not a member"),
            ("a helper constant", "  static constexpr bool trino = true;", "`trino` is not a member"),
            ("a member template", "  template <class X>\n  static X selects(X x) { return x; }",
             "`selects` is not a member"),
            ("a non-static member", "  int count = 0;", "`int count = 0` is not a static member"),
        ]
        fine = "  static constexpr auto kind = Kind::A;\n  static constexpr auto transaction = kFallback;\n"
        for name, body, expected in cases:
            with self.subTest(name):
                for base in ("", " : Quiet", " : public Quiet, Loud<int>"):
                    code, out = run_checker(fine + body, base)
                    self.assertEqual(code, 1, (base, out))
                    self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
