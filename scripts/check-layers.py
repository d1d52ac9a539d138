#!/usr/bin/env python3
"""Checks that code depends only downward in the layer orders the docs state.

C++: docs/architecture.md's "## Layers" table orders the top-level folders, bottom first; "## Layer
exceptions" lists the includes and links allowed anyway. Every `#include "…"` and `#include <…>` that names a
file of the tree is held to it, and so is every CMake link between the tree's own targets. Pages:
ui/README.md's table orders ui/src's folders.
Prints each violation as `file:line: from → to (reason)` and exits 1, else prints a summary.

Usage: check-layers.py [--root DIR]
"""

import argparse
import posixpath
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
# The top-level harness (temporary folders, sanitizer defaults): every folder's tests may use it, so it
# includes no folder of the tree itself.
HARNESS = "testing"

CPP_SUFFIXES = (".h", ".hh", ".hpp", ".inc", ".ipp", ".c", ".cc", ".cpp", ".cxx")
TS_SUFFIXES = (".ts", ".tsx")
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.MULTILINE)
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
    """ui/src folder → (position, is an entry page), from ui/README.md's `folder`/`holds` table; empty
    without one."""
    rows = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        cells = [c.strip().strip("`").lower() for c in line.strip().strip("|").split("|")]
        if line.lstrip().startswith("|") and cells[:2] == ["folder", "holds"]:
            rows = _table_rows(list(enumerate(lines[i:], start=i + 1)))
            break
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
    """The tree's files, those not yet added to git included (ignored ones left out)."""
    done = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                          capture_output=True)
    if done.returncode != 0:
        raise SetupError(f"git ls-files failed in {root}: {done.stderr.decode(errors='replace').strip()}")
    return sorted({f for f in done.stdout.decode(errors="replace").split("\0") if f})


def _read(root, path):
    """A tracked file deleted from the work tree has nothing left to check."""
    try:
        return (root / path).read_text(errors="replace")
    except (FileNotFoundError, IsADirectoryError):
        return ""


def _is_test_code(path):
    parts = path.split("/")
    return parts[0] in TEST_FOLDERS or any(p in TEST_SEGMENTS for p in parts[:-1])


def _shared_test_code(path):
    """A folder's fakes for other folders' tests: under a `testing/` of it."""
    return "testing" in path.split("/")[1:-1]


def _normalise(path):
    """`a/./b/../c` → `a/c`; None when `..` climbs out of the tree."""
    parts = []
    for part in path.split("/"):
        if part == "..":
            if not parts:
                return None
            parts.pop()
        elif part not in ("", "."):
            parts.append(part)
    return "/".join(parts)


def resolve_include(source, written, quoted, tracked):
    """The tree path an include names, or None for a header from outside the tree. A quoted name is looked
    up beside the including file first, as the compiler does; then, like `<…>`, from the repository root,
    the one include directory of the tree's own code. A quoted name that matches no tracked file still
    names where it points; `<…>` that matches none is a system header (`<net/if.h>` is not net/'s)."""
    beside = _normalise(posixpath.join(posixpath.dirname(source), written)) if quoted else None
    from_root = _normalise(written)
    for candidate in (beside, from_root):
        if candidate and candidate in tracked:
            return candidate
    if not quoted:
        return None
    return beside if written.startswith(".") else from_root


def dependency_problem(source, source_test, target, target_test, target_shared, order, verb):
    """Why code of `source` (a tree path) may not use `target`, or None. Production code uses its own
    folder and lower ones, never test code. Test code uses its own folder, lower folders with their
    `testing/` fakes (not their own tests), and the top-level harness."""
    top, target_top = source.split("/")[0], target.split("/")[0]
    if target_top in VENDOR_FOLDERS or target_top not in order:
        return None
    if top == HARNESS and target_top != HARNESS:
        return f"the {HARNESS}/ harness, which every folder's tests use, {verb} {target_top}/"
    if not source_test:
        if target_test:
            return f"production code {verb} test code"
        if order[target_top] > order[top]:
            return f"{top}/ {verb} {target_top}/, which is above it"
        return None
    if target_top == top or target_top == HARNESS:
        return None
    if order[target_top] > order[top]:
        return f"test code of {top}/ {verb} {target_top}/, which is above it"
    if target_test and not target_shared:
        return f"test code of {top}/ {verb} {target_top}/'s own tests; only a folder's testing/ is shared"
    return None


def check_cpp(root, files, order):
    tracked = set(files)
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
            quoted = match.group(1) is not None
            target = resolve_include(path, match.group(1) if quoted else match.group(2), quoted, tracked)
            if not target or "/" not in target:
                continue
            reason = dependency_problem(path, test_code, target, _is_test_code(target), _shared_test_code(target),
                                        order, "includes")
            if reason:
                violations.append(Violation(path, _line_of(text, match.start()), path, target, reason))
    for top, paths in sorted(unplaced.items()):
        violations.append(Violation(paths[0], 1, f"{top}/", ARCHITECTURE,
                                    f'folder not placed in the "## Layers" table; {len(paths)} C++ files'))
    return violations


# CMake: the commands that make a target, and the keywords that end a qx_library/qx_test DEPS list. The tree's
# own target-making functions (`function(name target …)` whose body links `${ARG_X}`) are read from the tree.
CMAKE_DEFINERS = {"qx_library", "qx_test", "add_library", "add_executable"}
CMAKE_LINK_KEYWORDS = {"qx_library": {"DEPS"}, "qx_test": {"DEPS"}}
CMAKE_KEYWORDS = {"SOURCES", "DEPS", "LABELS", "LOCK", "PUBLIC", "PRIVATE", "INTERFACE"}
CMAKE_ARG_RE = re.compile(r'"[^"]*"|(?:\$<(?:[^<>]|<[^<>]*>)*>|[^\s()"])+')
CMAKE_VARIABLE_RE = re.compile(r"^\$\{([A-Za-z0-9_]+)\}$")
CMAKE_NAME_RE = re.compile(r"[A-Za-z_][A-Za-z0-9_.:+-]*")
CMAKE_FILES = ("CMakeLists.txt", ".cmake")


def _cmake_calls(text):
    """(command, arguments, line) of each command call, comments dropped."""
    calls, i, n = [], 0, len(text)
    code = re.sub(r'#[^\n]*', lambda m: " " * len(m.group(0)), text)
    name_re = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(")
    while i < n:
        match = name_re.search(code, i)
        if not match:
            break
        depth, j = 1, match.end()
        while j < n and depth:
            depth += {"(": 1, ")": -1}.get(code[j], 0)
            j += 1
        args = [a.strip('"') for a in CMAKE_ARG_RE.findall(code[match.end():j - 1])]
        calls.append((match.group(1).lower(), args, _line_of(code, match.start())))
        i = j
    return calls


@dataclass
class CMakeTarget:
    file: str
    test: bool
    shared: bool  # a library of fakes other folders' tests link, not a test program


@dataclass
class CMakeFunction:
    """A target-making function of the tree: its first parameter names the target it makes."""
    keywords: set  # every list keyword it parses, each of which ends another's list
    links: set  # the keywords whose values it links to the target


def _read_functions(calls):
    """The target-making functions among `calls`, by name."""
    functions, body, name, params = {}, [], None, []
    for command, args, _ in calls:
        if command == "function" and args:
            name, params, body = args[0].lower(), args[1:], []
        elif command == "endfunction" and name:
            made = params and any(c in ("add_library", "add_executable") and a and a[0] == "${%s}" % params[0]
                                  for c, a in body)
            if made:
                keywords, links = set(), set()
                for c, a in body:
                    if c == "cmake_parse_arguments" and len(a) >= 4:
                        keywords |= {k for group in a[1:4] for k in group.split(";") if k}
                for c, a in body:
                    if c == "target_link_libraries" and a and a[0] == "${%s}" % params[0]:
                        links |= {m.group(1)[len("ARG_"):] for m in map(CMAKE_VARIABLE_RE.match, a[1:])
                                  if m and m.group(1).startswith("ARG_")}
                functions[name] = CMakeFunction(keywords, links & keywords)
            name = None
        elif name:
            body.append((command, args))
    return functions


def _expand(arg, variables, seen=()):
    """The names one argument stands for: a `${VAR}` set or appended to in the tree gives its values, and a
    generator expression the names inside it (`$<$<CONFIG:Debug>:qx_x>` → qx_x)."""
    match = CMAKE_VARIABLE_RE.match(arg)
    if match:
        name = match.group(1)
        if name in seen:
            return []
        return [v for value in variables.get(name, []) for v in _expand(value, variables, seen + (name,))]
    if arg.startswith("$<"):
        inner = re.sub(r"\$<[A-Za-z_]+:", " ", arg).replace(">", " ").replace(",", " ").replace(";", " ")
        return CMAKE_NAME_RE.findall(inner)
    return [arg]


def _list_after(args, keyword, ends):
    if keyword not in args:
        return []
    start = args.index(keyword) + 1
    end = next((k for k in range(start, len(args)) if args[k] in ends), len(args))
    return args[start:end]


def _source_path(folder, written):
    """The tree path a target's source names, or None when it lies outside the tree or behind a variable."""
    for prefix, base in (("${CMAKE_SOURCE_DIR}/", ""), ("${PROJECT_SOURCE_DIR}/", ""),
                         ("${CMAKE_CURRENT_SOURCE_DIR}/", folder)):
        if written.startswith(prefix):
            written = posixpath.join(base, written[len(prefix):]) if base else written[len(prefix):]
            break
    else:
        if "$" in written:
            return None
        written = posixpath.join(folder, written)
    return _normalise(written)


def check_cmake(root, files, order):
    """Each link of one of the tree's targets to another, and each source it compiles from another folder,
    held to the include rules. Links are read from qx_library/qx_test DEPS, target_link_libraries and the
    tree's own target-making functions, through `${VAR}`s and generator expressions."""
    lists = [f for f in files if f.endswith(CMAKE_FILES) and f.split("/")[0] not in VENDOR_FOLDERS]
    calls = {path: _cmake_calls(_read(root, path)) for path in lists}
    functions = {}
    for path in lists:
        functions.update(_read_functions(calls[path]))
    variables = {}
    for path in lists:
        for command, args, _ in calls[path]:
            if command == "set" and args and "PARENT_SCOPE" not in args and "CACHE" not in args:
                variables.setdefault(args[0], []).extend(args[1:])
            elif command == "list" and len(args) > 1 and args[0] in ("APPEND", "PREPEND"):
                variables.setdefault(args[1], []).extend(args[2:])
    targets, links, compiled = {}, [], []
    for path in lists:
        if "/" not in path or path.split("/")[0] not in order:
            continue
        folder = posixpath.dirname(path)
        depth = 0
        for command, args, line in calls[path]:
            depth += {"function": 1, "macro": 1, "endfunction": -1, "endmacro": -1}.get(command, 0)
            if depth or not args or args[0].startswith("$"):
                continue
            name = args[0]
            own = None if command in CMAKE_DEFINERS else functions.get(command)
            if (command in CMAKE_DEFINERS or own) and name not in targets:
                own_sources = _list_after(args, "SOURCES", CMAKE_KEYWORDS | (own.keywords if own else set()))
                written = own_sources if command in ("qx_library", "qx_test") or own else args[1:]
                sources = [s for s in (_source_path(folder, a) for a in written if a.endswith(CPP_SUFFIXES)) if s]
                test = (command == "qx_test" or _is_test_code(path)
                        or bool(sources) and all(_is_test_code(s) for s in sources))
                targets[name] = CMakeTarget(path, test, test and command != "qx_test")
                if not own:  # a function may put its sources under a folder of its own
                    compiled += [(path, line, name, s) for s in sources]
            if command in CMAKE_LINK_KEYWORDS or own:
                keywords = CMAKE_LINK_KEYWORDS.get(command) or own.links
                ends = CMAKE_KEYWORDS | (own.keywords if own else set())
                links += [(path, line, name, dep) for keyword in keywords
                          for arg in _list_after(args, keyword, ends) for dep in _expand(arg, variables)]
            elif command == "target_link_libraries":
                links += [(path, line, name, dep) for arg in args[1:] if arg not in CMAKE_KEYWORDS
                          for dep in _expand(arg, variables)]
            elif command == "target_sources":
                compiled += [(path, line, name, s) for s in (_source_path(folder, a) for a in args[1:]
                                                            if a.endswith(CPP_SUFFIXES)) if s]
    violations = []
    for path, line, name, dep in links:
        source, target = targets.get(name), targets.get(dep)
        if source is None or target is None:
            continue
        reason = dependency_problem(source.file, source.test, target.file, target.test, target.shared, order,
                                    "links")
        if reason:
            violations.append(Violation(path, line, path, target.file, f"{name} → {dep}: {reason}"))
    for path, line, name, file in compiled:
        source = targets.get(name)
        if source is None or "/" not in file or file.split("/")[0] == path.split("/")[0]:
            continue
        reason = dependency_problem(source.file, source.test, file, _is_test_code(file), _shared_test_code(file),
                                    order, "compiles")
        if reason:
            violations.append(Violation(path, line, path, file, f"{name} compiles {file}: {reason}"))
    return violations, len(targets)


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
    cmake_violations, target_count = check_cmake(root, files, order)
    violations += cmake_violations
    graph = {}
    if ui_order:
        ui_violations, graph = check_ui(root, files, ui_order)
        violations += ui_violations + cycle_violations(graph)
    elif any(f.startswith(UI_SRC) and f.endswith(TS_SUFFIXES) for f in files):
        violations.append(Violation(UI_README, 1, UI_SRC, UI_README,
                                    "no `folder`/`holds` table: the pages' layer order is read from it alone"))
    counts = {"folders": len(order), "ui folders": len(ui_order),
              "C++ files": sum(f.endswith(CPP_SUFFIXES) for f in files), "CMake targets": target_count,
              "page files": len(graph)}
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
