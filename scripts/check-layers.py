#!/usr/bin/env python3
"""Checks that code depends only downward in the layer orders the docs state.

C++: docs/architecture.md's "## Layers" table orders the top-level folders, bottom first; "## Layer
exceptions" lists the includes allowed anyway. Pages: ui/README.md's table orders ui/src's folders.
Prints each violation as `file:line: from → to (reason)` and exits 1, else prints a summary.

Usage: check-layers.py [--root DIR]
"""

import argparse
import re
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

ARCHITECTURE = "docs/architecture.md"
UI_README = "ui/README.md"
UI_SRC = "ui/src/"

# Vendored code keeps its own layout and is never held to ours.
VENDOR_FOLDERS = {"third_party"}
# Folders whose code is all test code, wherever they stand in the order.
TEST_FOLDERS = {"bench", "tools", "testing"}
TEST_SEGMENTS = {"tests", "testing", "fuzz"}
PRODUCTION_FORBIDDEN_SEGMENTS = {"tests", "testing"}

# Used while ui/README.md has no order table of its own.
DEFAULT_UI_ORDER = [
    ("base", False), ("i18n", False), ("bridge", False), ("components", False),
    ("backup", True), ("connections", True), ("database", True), ("settings", True),
]

CPP_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
TS_SUFFIXES = (".ts", ".tsx")
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
# `from "x"` also covers `export … from "x"`; `import "x"` and `import("x")` are the other forms.
IMPORT_RE = re.compile(r'''(?:\bfrom|\bimport)\s*\(?\s*(["'])(\.{1,2}/[^"']*)\1''')
EXCEPTION_RE = re.compile(r"^\s*[-*]\s+`([^`]+)`\s*(?:→|->)\s*`([^`]+)`\s*(?::\s*(.*?))?\s*$")


@dataclass
class Violation:
    file: str
    line: int
    source: str
    target: str
    reason: str

    def __str__(self):
        return f"{self.file}:{self.line}: {self.source} → {self.target} ({self.reason})"


@dataclass
class LayerException:
    line: int
    source: str
    target: str
    reason: str
    used: bool = False

    def covers(self, source, target):
        return _under(source, self.source) and _under(target, self.target)


def _under(path, pattern):
    """A file pattern names one file; a folder pattern everything below it."""
    pattern = pattern.rstrip("/")
    return path == pattern or path.startswith(pattern + "/")


def _line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def _section(text, title):
    """The lines of one `## ` section, each with its 1-based line number."""
    lines = text.split("\n")
    start = next((i for i, line in enumerate(lines) if line.strip() == title), None)
    if start is None:
        return []
    out = []
    for i in range(start + 1, len(lines)):
        if lines[i].startswith("## "):
            break
        out.append((i + 1, lines[i]))
    return out


def _table_rows(section_lines):
    """Rows of the first Markdown table in a section, as lists of cell texts (header and rule skipped)."""
    rows = []
    seen_table = False
    for _, line in section_lines:
        if not line.lstrip().startswith("|"):
            if seen_table:
                break
            continue
        seen_table = True
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        rows.append(cells)
    if len(rows) < 2:
        return []
    return [r for r in rows[2:] if r and r[0]]


def _folder_name(cell):
    return cell.strip().strip("`").strip().strip("/")


def read_cpp_order(text):
    """Top-level folder → position; a sub-folder row places its top folder if that is not placed yet."""
    order = {}
    for row in _table_rows(_section(text, "## Layers")):
        top = _folder_name(row[0]).split("/")[0]
        if top and top not in order:
            order[top] = len(order)
    return order


def read_exceptions(text):
    exceptions, problems = [], []
    for number, line in _section(text, "## Layer exceptions"):
        if not re.match(r"^\s*[-*]\s", line):
            continue
        match = EXCEPTION_RE.match(line)
        if not match:
            problems.append(Violation(ARCHITECTURE, number, line.strip(), "?",
                                      "exception not in the form `from` → `to`: reason"))
            continue
        source, target, reason = match.group(1), match.group(2), (match.group(3) or "").strip()
        if not reason:
            problems.append(Violation(ARCHITECTURE, number, source, target, "exception without a reason"))
            continue
        exceptions.append(LayerException(number, source, target, reason))
    return exceptions, problems


def read_ui_order(text):
    """ui/src folder → (position, is an entry page), from ui/README.md's `folder`/`holds` table."""
    rows = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        cells = [c.strip().strip("`").lower() for c in line.strip().strip("|").split("|")]
        if line.lstrip().startswith("|") and cells[:2] == ["folder", "holds"]:
            rows = _table_rows(list(enumerate(lines[i:], start=i + 1)))
            break
    if not rows:
        return {name: (i, entry) for i, (name, entry) in enumerate(DEFAULT_UI_ORDER)}
    order = {}
    for row in rows:
        name = _folder_name(row[0]).split("/")[0]
        holds = row[1] if len(row) > 1 else ""
        if name and name not in order:
            order[name] = (len(order), holds.lower().startswith("entry page"))
    return order


class SetupError(Exception):
    pass


def tracked_files(root):
    done = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], capture_output=True)
    if done.returncode != 0:
        raise SetupError(f"git ls-files failed in {root}: {done.stderr.decode(errors='replace').strip()}")
    return [f for f in done.stdout.decode(errors="replace").split("\0") if f]


def _read(root, path):
    """A tracked file deleted from the work tree has nothing left to check."""
    try:
        return (root / path).read_text(errors="replace")
    except (FileNotFoundError, IsADirectoryError):
        return ""


def _is_test_code(path):
    parts = path.split("/")
    return parts[0] in TEST_FOLDERS or any(p in TEST_SEGMENTS for p in parts[:-1])


def check_cpp(root, files, order):
    violations, unplaced = [], {}
    for path in files:
        if not path.endswith(CPP_SUFFIXES) or "/" not in path:
            continue
        top = path.split("/")[0]
        if top in VENDOR_FOLDERS:
            continue
        if top not in order:
            unplaced.setdefault(top, []).append(path)
            continue
        test_code = _is_test_code(path)
        text = _read(root, path)
        for match in INCLUDE_RE.finditer(text):
            target = match.group(1)
            target_top = target.split("/")[0]
            if "/" not in target or target_top not in order:
                continue
            line = _line_of(text, match.start())
            if not test_code and any(p in PRODUCTION_FORBIDDEN_SEGMENTS for p in target.split("/")[:-1]):
                violations.append(Violation(path, line, path, target, "production code includes test code"))
            elif not test_code and order[target_top] > order[top]:
                violations.append(Violation(path, line, path, target,
                                            f"{top}/ includes {target_top}/, which is above it"))
    for top, paths in sorted(unplaced.items()):
        violations.append(Violation(paths[0], 1, f"{top}/", ARCHITECTURE,
                                    f'folder not placed in the "## Layers" table; {len(paths)} C++ files'))
    return violations


def _resolve_import(source, spec, tracked):
    base = (Path(source).parent / spec).as_posix()
    parts = []
    for part in base.split("/"):
        if part == "..":
            if parts:
                parts.pop()
        elif part not in ("", "."):
            parts.append(part)
    base = "/".join(parts)
    for candidate in (base, base + ".ts", base + ".tsx", base + ".d.ts", base + "/index.ts", base + "/index.tsx"):
        if candidate in tracked:
            return candidate
    return base


def _ui_folder(path):
    rest = path[len(UI_SRC):]
    return rest.split("/")[0] if "/" in rest else None


def check_ui(root, files, order):
    tracked = set(files)
    sources = [f for f in files if f.startswith(UI_SRC) and f.endswith(TS_SUFFIXES)]
    violations, graph, unplaced = [], {}, {}
    for path in sources:
        folder = _ui_folder(path)
        if folder is not None and folder not in order:
            unplaced.setdefault(folder, []).append(path)
        text = _read(root, path)
        edges = graph.setdefault(path, [])
        for match in IMPORT_RE.finditer(text):
            target = _resolve_import(path, match.group(2), tracked)
            line = _line_of(text, match.start())
            if target.endswith(TS_SUFFIXES) and target in tracked:
                edges.append((target, line))
            if not target.startswith(UI_SRC):
                violations.append(Violation(path, line, path, target, "import from outside ui/src"))
                continue
            target_folder = _ui_folder(target)
            if folder is None or target_folder is None or folder == target_folder:
                continue
            if folder not in order or target_folder not in order:
                continue
            if order[target_folder][1]:
                violations.append(Violation(path, line, path, target,
                                            f"{target_folder}/ is an entry page; no other folder imports it"))
            elif order[target_folder][0] > order[folder][0]:
                violations.append(Violation(path, line, path, target,
                                            f"{folder}/ imports {target_folder}/, which is above it"))
    for folder, paths in sorted(unplaced.items()):
        violations.append(Violation(paths[0], 1, f"{UI_SRC}{folder}/", UI_README,
                                    f"folder not placed in the folder table; {len(paths)} files"))
    return violations, graph


def find_cycles(graph):
    """Strongly connected components with more than one file, or a file importing itself (iterative Tarjan)."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, 0)]
        while work:
            node, i = work.pop()
            if i == 0:
                index[node] = low[node] = counter
                counter += 1
                stack.append(node)
                on_stack.add(node)
            edges = graph.get(node, [])
            if i < len(edges):
                work.append((node, i + 1))
                nxt = edges[i][0]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                self_loop = any(t == node for t, _ in graph.get(node, []))
                if len(component) > 1 or self_loop:
                    components.append(sorted(component))
    return components


def _cycle_path(graph, members):
    """One cycle through the component's first file, by breadth-first search inside the component."""
    inside = set(members)
    start = members[0]
    came_from = {}
    frontier = [start]
    while frontier:
        following = []
        for node in frontier:
            for target, line in graph[node]:
                if target not in inside:
                    continue
                if target == start:
                    path = [(node, line)]
                    while path[-1][0] != start:
                        path.append(came_from[path[-1][0]])
                    return list(reversed(path))
                if target not in came_from:
                    came_from[target] = (node, line)
                    following.append(target)
        frontier = following
    return [(start, 1)]


def cycle_violations(graph):
    violations = []
    for members in find_cycles(graph):
        path = _cycle_path(graph, members)
        loop = " → ".join([f for f, _ in path] + [path[0][0]])
        first, line = path[0]
        following = path[1][0] if len(path) > 1 else first
        others = [m for m in members if m not in {f for f, _ in path}]
        extra = "; tied into it: " + ", ".join(others) if others else ""
        violations.append(Violation(first, line, first, following, f"import cycle: {loop}{extra}"))
    return violations


def apply_exceptions(violations, exceptions):
    kept = []
    for v in violations:
        match = next((e for e in exceptions if e.covers(v.source, v.target)), None)
        if match is None:
            kept.append(v)
        else:
            match.used = True
    for e in exceptions:
        if not e.used:
            kept.append(Violation(ARCHITECTURE, e.line, e.source, e.target,
                                  "stale exception: no include or import needs it"))
    return kept


def run(root):
    root = Path(root)
    try:
        architecture = (root / ARCHITECTURE).read_text(errors="replace")
    except OSError as error:
        raise SetupError(f"cannot read {ARCHITECTURE}: {error.strerror}") from error
    order = read_cpp_order(architecture)
    if not order:
        return [Violation(ARCHITECTURE, 1, ARCHITECTURE, "## Layers", "no layer table found")], {}
    exceptions, problems = read_exceptions(architecture)
    ui_order = read_ui_order(_read(root, UI_README))
    files = tracked_files(root)
    violations = check_cpp(root, files, order)
    ui_violations, graph = check_ui(root, files, ui_order)
    violations += ui_violations + cycle_violations(graph)
    counts = {"folders": len(order), "ui folders": len(ui_order),
              "C++ files": sum(f.endswith(CPP_SUFFIXES) for f in files), "page files": len(graph)}
    return problems + apply_exceptions(violations, exceptions), counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=Path(__file__).resolve().parent.parent)
    args = parser.parse_args()
    try:
        violations, counts = run(args.root)
    except SetupError as error:
        print(f"check-layers: {error}", file=sys.stderr)
        return 2
    for v in violations:
        print(v)
    if violations:
        print(f"{len(violations)} layer violations", file=sys.stderr)
        return 1
    print("layers: " + ", ".join(f"{n} {what}" for what, n in counts.items()) + ", no violations")
    return 0


if __name__ == "__main__":
    sys.exit(main())
