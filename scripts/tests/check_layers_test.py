#!/usr/bin/env python3
"""The layer checker on small fixture trees: each case adds one include or import to a clean tree."""

import importlib.util
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

CHECKER = Path(__file__).resolve().parent.parent / "check-layers.py"
_spec = importlib.util.spec_from_file_location("check_layers", CHECKER)
check_layers = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layers)

ARCHITECTURE = """\
# Architecture

## Layers

| folder | what it holds |
|---|---|
| `low/sub/` | a sub-folder row that places low/ |
| `mid/` | the middle |
| `low/` | low/ again: the first row counts |
| `left/` | beside right/ |
| `right/` | beside left/ |
| `testing/` | the harness every folder's tests use |
| `high/` | the top |
| `bench/` | benchmarks |

## Layer exceptions

{exceptions}

## Next section
"""

UI_DEFAULT_README = """\
# Pages

| folder | holds |
| --- | --- |
| base | helpers |
| i18n | translations |
| bridge | the core's commands |
| components | shared parts |
| backup | entry page: backup |
| connections | entry page: connections |
| database | entry page: the database window |
| settings | entry page: settings |
"""

CLEAN = {
    "low/sub/a.h": "#pragma once\n#include <vector>\n",
    "low/a.cpp": '#include "low/sub/a.h"\n#include "sub/a.h"\n#include "a.h"\n',
    "low/a.h": "#pragma once\n",
    "low/testing/f.h": '#pragma once\n#include "low/a.h"\n',
    "low/testing/f.cpp": '#include "f.h"\n',
    "low/tests/t.h": '#pragma once\n#include "testing/temp.h"\n',
    "low/tests/t.cpp": '#include "t.h"\n#include "low/testing/f.h"\n#include <gtest/gtest.h>\n',
    "low/CMakeLists.txt": textwrap.dedent("""\
        qx_library(qx_low SOURCES a.cpp DEPS qx_vendor)
        qx_library(qx_low_testing  # fakes for the tests above
          SOURCES testing/f.cpp
          DEPS qx_low OpenSSL::SSL)
        qx_test(low_test SOURCES tests/t.cpp DEPS qx_low qx_low_testing LABELS servers)
        """),
    "mid/m.h": '#pragma once\n#include "low/sub/a.h"\n',
    "mid/m.cpp": '#include "m.h"\n#include "../low/a.h"\n#include <low/a.h>\n',
    "mid/testing/fake.h": '#pragma once\n#include "mid/m.h"\n#include "low/testing/f.h"\n',
    "mid/tests/t.cpp": '#include "mid/testing/fake.h"\n#include "../../low/testing/f.h"\n',
    "mid/CMakeLists.txt": textwrap.dedent("""\
        qx_library(qx_mid SOURCES m.cpp DEPS qx_low)
        target_link_libraries(qx_mid PRIVATE qx_vendor PkgConfig::RE2)
        qx_test(mid_test SOURCES tests/t.cpp DEPS qx_mid qx_low_testing)
        """),
    "left/l.h": '#pragma once\n#include "mid/m.h"\n',
    "right/r.h": '#pragma once\n#include "left/l.h"\n',
    "testing/temp.h": "#pragma once\n#include <filesystem>\n",
    "high/h.h": "#pragma once\n",
    "high/h.cpp": '#include "right/r.h"\n#include "low/a.h"\n#include "unlisted/x.h"\n#include <net/if.h>\n',
    "high/CMakeLists.txt": "qx_library(qx_high SOURCES h.cpp DEPS qx_mid)\n",
    "bench/b.cpp": '#include "high/h.h"\n#include "mid/testing/fake.h"\n#include "testing/temp.h"\n',
    "bench/CMakeLists.txt": "add_executable(b b.cpp)\ntarget_link_libraries(b PRIVATE qx_high qx_low_testing)\n",
    "third_party/lib/lib.h": '#include "high/h.h"\n',
    "third_party/lib/CMakeLists.txt": "add_library(qx_vendor STATIC lib.c)\ntarget_link_libraries(qx_vendor qx_high)\n",
    "ui/README.md": UI_DEFAULT_README,
    "ui/src/base/events.ts": "export const e = 1;\n",
    "ui/src/bridge/client.ts": 'import { e } from "../base/events";\nexport const c = e;\n',
    "ui/src/components/Box.tsx": 'import { c } from "../bridge/client";\nimport "./box.css";\n',
    "ui/src/components/box.css": "",
    "ui/src/database/main.tsx": textwrap.dedent("""\
        import {
          c,
        } from "../bridge/client";
        import "../components/Box";
        export { c } from "./page";
        const lazy = () => import("../components/Box");
        """),
    "ui/src/database/page.ts": 'import type { e } from "../base/events";\nexport const c = 1;\n',
    "ui/src/settings/main.tsx": 'import { c } from "../bridge/client";\nimport React from "react";\n',
}


def run_checker(extra=None, exceptions="", ui_readme=None, command_line=False, unadded=None):
    """Writes the clean tree plus `extra` into a fresh git work tree and checks it: in this process, or
    through the command line to see its exit code and output. `unadded` files are written after `git add`."""
    files = dict(CLEAN)
    files.update(extra or {})
    files["docs/architecture.md"] = ARCHITECTURE.format(exceptions=exceptions)
    if ui_readme is not None:
        files["ui/README.md"] = ui_readme
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = Path(root) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        for name, text in (unadded or {}).items():
            (Path(root) / name).parent.mkdir(parents=True, exist_ok=True)
            (Path(root) / name).write_text(text)
        if not command_line:
            violations, _ = check_layers.run(root)
            return (1 if violations else 0), [str(v) for v in violations]
        done = subprocess.run([sys.executable, str(CHECKER), "--root", root], capture_output=True, text=True)
    return done.returncode, done.stdout.splitlines()


class CppLayers(unittest.TestCase):
    def test_command_line_exit_code_and_output(self):
        code, lines = run_checker(command_line=True)
        self.assertEqual(code, 0, lines)
        self.assertEqual(lines, ["layers: 7 folders, 8 ui folders, 18 C++ files, 7 CMake targets, 6 page files, "
                                 "no violations"])
        code, lines = run_checker({"low/b.cpp": '#include "high/h.h"\n'}, command_line=True)
        self.assertEqual(code, 1)
        self.assertEqual(lines, ["low/b.cpp:1: low/b.cpp → high/h.h (low/ includes high/, which is above it)"])

    def test_refused_includes(self):
        above = "(low/ includes high/, which is above it)"
        cases = [
            ("upward", {"low/b.cpp": '#include <x>\n#include "high/h.h"\n'},
             "low/b.cpp:2: low/b.cpp → high/h.h (low/ includes high/, which is above it)"),
            ("sideways to the next row", {"left/b.cpp": '#include "right/r.h"\n'},
             "left/b.cpp:1: left/b.cpp → right/r.h (left/ includes right/, which is above it)"),
            ("a later row of the same folder does not move it", {"low/c.cpp": '#include "mid/m.h"\n'},
             "low/c.cpp:1: low/c.cpp → mid/m.h (low/ includes mid/, which is above it)"),
            ("a tree file in <…>", {"low/b.cpp": "#include <high/h.h>\n"}, f"low/b.cpp:1: low/b.cpp → high/h.h {above}"),
            ("../ from the including file", {"low/sub/b.h": '#include "../../high/h.h"\n'},
             "low/sub/b.h:1: low/sub/b.h → high/h.h (low/ includes high/, which is above it)"),
            ("./ and ../ mixed", {"low/b.cpp": '#include "./sub/../../high/h.h"\n'},
             f"low/b.cpp:1: low/b.cpp → high/h.h {above}"),
            ("a .inc file", {"low/list.inc": '#include "high/h.h"\n'}, f"low/list.inc:1: low/list.inc → high/h.h {above}"),
            ("production code including tests/", {"high/c.cpp": '#include "mid/tests/fake.h"\n'},
             "high/c.cpp:1: high/c.cpp → mid/tests/fake.h (production code includes test code)"),
            ("production code including testing/", {"high/d.cpp": '  # include "low/testing/f.h"\n'},
             "high/d.cpp:1: high/d.cpp → low/testing/f.h (production code includes test code)"),
            ("production code including its own tests/ by a bare name", {"low/b.cpp": '#include "tests/t.h"\n'},
             "low/b.cpp:1: low/b.cpp → low/tests/t.h (production code includes test code)"),
            ("production code including the harness", {"high/e.cpp": '#include "testing/temp.h"\n'},
             "high/e.cpp:1: high/e.cpp → testing/temp.h (production code includes test code)"),
            ("test code upward", {"low/tests/u.cpp": '#include <high/h.h>\n'},
             "low/tests/u.cpp:1: low/tests/u.cpp → high/h.h (test code of low/ includes high/, which is above it)"),
            ("fuzz code upward", {"low/fuzz/f.cpp": '#include "high/h.h"\n'},
             "low/fuzz/f.cpp:1: low/fuzz/f.cpp → high/h.h (test code of low/ includes high/, which is above it)"),
            ("a lower folder's fakes upward", {"low/testing/g.h": '#include "mid/m.h"\n'},
             "low/testing/g.h:1: low/testing/g.h → mid/m.h (test code of low/ includes mid/, which is above it)"),
            ("test code including another folder's own tests", {"high/tests/t.cpp": '#include "low/tests/t.h"\n'},
             "high/tests/t.cpp:1: high/tests/t.cpp → low/tests/t.h "
             "(test code of high/ includes low/'s own tests; only a folder's testing/ is shared)"),
            ("the harness including a folder", {"testing/more.h": '#include "low/a.h"\n'},
             "testing/more.h:1: testing/more.h → low/a.h (the testing/ harness, which every folder's tests use, "
             "includes low/)"),
            ("an unplaced folder", {"newfolder/a.cpp": "\n", "newfolder/b.h": "\n"},
             'newfolder/a.cpp:1: newfolder/ → docs/architecture.md '
             '(folder not placed in the "## Layers" table; 2 C++ files)'),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                code, lines = run_checker(extra)
                self.assertEqual(code, 1)
                self.assertEqual(lines, [expected])

    def test_accepted_includes(self):
        cases = [
            ("downward", {"high/e.cpp": '#include "low/sub/a.h"\n#include "mid/m.h"\n'}),
            ("a system header under a folder's name", {"low/b.cpp": "#include <high/none.h>\n#include <mid>\n"}),
            ("test code of a folder including its own tests", {"low/tests/u.cpp": '#include "low/tests/t.h"\n'}),
            ("a test folder including test code", {"bench/c.cpp": '#include "low/testing/f.h"\n'}),
            ("vendored code", {"third_party/lib/x.cpp": '#include "mid/tests/fake.h"\n'}),
        ]
        for name, extra in cases:
            with self.subTest(name):
                code, lines = run_checker(extra)
                self.assertEqual(code, 0, lines)

    def test_cmake_links(self):
        low = CLEAN["low/CMakeLists.txt"]
        mid = CLEAN["mid/CMakeLists.txt"]
        cases = [
            ("a library linking upward", {"low/CMakeLists.txt": low.replace("DEPS qx_vendor", "DEPS qx_vendor qx_high")},
             ["low/CMakeLists.txt:1: low/CMakeLists.txt → high/CMakeLists.txt "
              "(qx_low → qx_high: low/ links high/, which is above it)"]),
            ("target_link_libraries upward", {"mid/CMakeLists.txt": mid + "target_link_libraries(qx_mid PUBLIC\n  qx_high)\n"},
             ["mid/CMakeLists.txt:4: mid/CMakeLists.txt → high/CMakeLists.txt "
              "(qx_mid → qx_high: mid/ links high/, which is above it)"]),
            ("a library linking fakes", {"high/CMakeLists.txt": "qx_library(qx_high SOURCES h.cpp DEPS qx_low_testing)\n"},
             ["high/CMakeLists.txt:1: high/CMakeLists.txt → low/CMakeLists.txt "
              "(qx_high → qx_low_testing: production code links test code)"]),
            ("a test linking upward", {"low/CMakeLists.txt": low.replace("LABELS servers", "qx_mid LABELS servers")},
             ["low/CMakeLists.txt:5: low/CMakeLists.txt → mid/CMakeLists.txt "
              "(low_test → qx_mid: test code of low/ links mid/, which is above it)"]),
            ("a target-making function's own link keyword",
             {"low/CMakeLists.txt": low + textwrap.dedent("""\
                 function(low_plugin target)
                   cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
                   add_library(${target} SHARED plugins/${ARG_SOURCES})
                   target_link_libraries(${target} PRIVATE ${ARG_LIBS})
                 endfunction()
                 low_plugin(qx_low_plugin SOURCES p.cpp LIBS qx_vendor qx_high)
                 """)},
             ["low/CMakeLists.txt:11: low/CMakeLists.txt → high/CMakeLists.txt "
              "(qx_low_plugin → qx_high: low/ links high/, which is above it)"]),
            ("a generator expression", {"mid/CMakeLists.txt": mid + "target_link_libraries(qx_mid PRIVATE $<$<BOOL:ON>:qx_high>)\n"},
             ["mid/CMakeLists.txt:4: mid/CMakeLists.txt → high/CMakeLists.txt "
              "(qx_mid → qx_high: mid/ links high/, which is above it)"]),
            ("a variable holding a target",
             {"mid/CMakeLists.txt": "set(MID_DEPS qx_low)\nlist(APPEND MID_DEPS qx_high)\n"
                                    + mid.replace("DEPS qx_low)", "DEPS ${MID_DEPS})")},
             ["mid/CMakeLists.txt:3: mid/CMakeLists.txt → high/CMakeLists.txt "
              "(qx_mid → qx_high: mid/ links high/, which is above it)"]),
            ("target_sources from a folder above", {"mid/CMakeLists.txt": mid + "target_sources(qx_mid PRIVATE ${CMAKE_SOURCE_DIR}/high/h.cpp)\n"},
             ["mid/CMakeLists.txt:4: mid/CMakeLists.txt → high/h.cpp "
              "(qx_mid compiles high/h.cpp: mid/ compiles high/, which is above it)"]),
            ("own sources from a folder above", {"mid/CMakeLists.txt": mid.replace("SOURCES m.cpp", "SOURCES m.cpp ../high/h.cpp")},
             ["mid/CMakeLists.txt:1: mid/CMakeLists.txt → high/h.cpp "
              "(qx_mid compiles high/h.cpp: mid/ compiles high/, which is above it)"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                code, lines = run_checker(extra)
                self.assertEqual(code, 1)
                self.assertEqual(lines, expected)
        code, lines = run_checker(cases[0][1], "- `low/CMakeLists.txt` → `high/`: one link, said where")
        self.assertEqual(code, 0, lines)

    def test_files_not_yet_added(self):
        code, lines = run_checker(unadded={"low/new.cpp": '#include "high/h.h"\n'})
        self.assertEqual(code, 1)
        self.assertEqual(lines, ["low/new.cpp:1: low/new.cpp → high/h.h (low/ includes high/, which is above it)"])

    def test_exceptions(self):
        upward = {"low/b.cpp": '#include "high/h.h"\n', "low/sub/c.cpp": '#include "right/r.h"\n'}
        cases = [
            ("a file to a file", "- `low/b.cpp` → `high/h.h`: one call\n- `low/sub/c.cpp` → `right/r.h`: another",
             0, []),
            ("folder prefixes", "* `low/` -> `right/`: shared\n- `low` → `high/h.h`: shared", 0, []),
            ("stale", "- `low/` → `high/`: ok\n- `low/sub/` → `right/`: ok\n- `mid/m.h` → `high/`: moved since",
             1, ["docs/architecture.md:20: mid/m.h → high/ (stale exception: no include or import needs it)"]),
            ("a folder name is not a prefix of a longer name", "- `lo/` → `high/`: typo\n- `low/` → `right/`: ok",
             1, ["low/b.cpp:1: low/b.cpp → high/h.h (low/ includes high/, which is above it)",
                 "docs/architecture.md:18: lo/ → high/ (stale exception: no include or import needs it)"]),
            ("not in the exception form", "- `low/` → `high/`: ok\n- `low/sub/` → `right/`: ok\n- low/ to mid/: ok",
             1, ["docs/architecture.md:20: - low/ to mid/: ok → ? (exception not in the form `from` → `to`: reason)"]),
            ("without a reason", "- `low/` → `high/`\n- `low/sub/` → `right/`:  ",
             1, ["docs/architecture.md:18: low/ → high/ (exception without a reason)",
                 "docs/architecture.md:19: low/sub/ → right/ (exception without a reason)",
                 "low/b.cpp:1: low/b.cpp → high/h.h (low/ includes high/, which is above it)",
                 "low/sub/c.cpp:1: low/sub/c.cpp → right/r.h (low/ includes right/, which is above it)"]),
        ]
        for name, exceptions, code_expected, expected in cases:
            with self.subTest(name):
                code, lines = run_checker(upward, exceptions)
                self.assertEqual(code, code_expected, lines)
                if expected:
                    self.assertEqual(sorted(lines), sorted(expected))


UI_README = """\
# Pages

| folder | holds |
|---|---|
| `base` | helpers |
| `bridge` | the core's commands |
| `settings` | entry page: settings |
| `components` | shared parts |
| `extra` | placed here only |
| `database` | entry page: the database window |
"""


class UiLayers(unittest.TestCase):
    def test_refused_imports(self):
        cases = [
            ("upward", None, {"ui/src/base/up.ts": 'import { c } from "../bridge/client";\n'},
             ["ui/src/base/up.ts:1: ui/src/base/up.ts → ui/src/bridge/client.ts (base/ imports bridge/, which is above it)"]),
            ("an entry page importing another", None,
             {"ui/src/settings/x.ts": 'export const x = 1;\n',
              "ui/src/database/y.tsx": 'const m = () =>\n  import("../settings/x");\n'},
             ["ui/src/database/y.tsx:2: ui/src/database/y.tsx → ui/src/settings/x.ts "
              "(settings/ is an entry page; no other folder imports it)"]),
            ("an entry page marked in ui/README.md", UI_README,
             {"ui/src/components/Uses.tsx": 'import "../settings/main";\n'},
             ["ui/src/components/Uses.tsx:1: ui/src/components/Uses.tsx → ui/src/settings/main.tsx "
              "(settings/ is an entry page; no other folder imports it)"]),
            ("a folder missing from the table", None, {"ui/src/extra/a.ts": "\n"},
             ["ui/src/extra/a.ts:1: ui/src/extra/ → ui/README.md (folder not placed in the folder table; 1 files)"]),
            ("outside ui/src", None, {"ui/src/base/out.ts": 'import x from "../../tests/helper";\n'},
             ["ui/src/base/out.ts:1: ui/src/base/out.ts → ui/tests/helper (import from outside ui/src)"]),
        ]
        for name, readme, extra, expected in cases:
            with self.subTest(name):
                code, lines = run_checker(extra, ui_readme=readme)
                self.assertEqual(code, 1)
                self.assertEqual(lines, expected)

    def test_order_only_from_the_readme(self):
        code, lines = run_checker(ui_readme="# Pages\n\nNo table.\n")
        self.assertEqual(code, 1)
        self.assertEqual(lines, ["ui/README.md:1: ui/src/ → ui/README.md "
                                 "(no `folder`/`holds` table: the pages' layer order is read from it alone)"])

    def test_cycles_name_their_files(self):
        extra = {
            "ui/src/database/a.ts": 'import { b } from "./b";\nexport const a = 1;\n',
            "ui/src/database/b.ts": 'export { c } from "./c";\nimport type { d } from "./d";\nexport const b = 1;\n',
            "ui/src/database/d.ts": 'import { b } from "./b";\nexport const d = 1;\n',
            "ui/src/database/c.ts": 'import { a } from "./a";\nexport const c = 1;\n',
            "ui/src/base/self.ts": 'import { s } from "./self";\nexport const s = 1;\n',
        }
        code, lines = run_checker(extra)
        self.assertEqual(code, 1)
        self.assertEqual(sorted(lines), [
            "ui/src/base/self.ts:1: ui/src/base/self.ts → ui/src/base/self.ts "
            "(import cycle: ui/src/base/self.ts → ui/src/base/self.ts)",
            "ui/src/database/a.ts:1: ui/src/database/a.ts → ui/src/database/b.ts "
            "(import cycle: ui/src/database/a.ts → ui/src/database/b.ts → ui/src/database/c.ts → ui/src/database/a.ts; "
            "tied into it: ui/src/database/d.ts)",
        ])

    def test_accepted_imports(self):
        cases = [
            ("ui/README.md's order", UI_README,
             {"ui/src/extra/x.ts": 'import "../components/Box";\n', "ui/src/database/x.ts": 'import "../extra/x";\n'}),
        ]
        for name, readme, extra in cases:
            with self.subTest(name):
                code, lines = run_checker(extra, ui_readme=readme)
                self.assertEqual(code, 0, lines)


if __name__ == "__main__":
    unittest.main()
