#!/usr/bin/env python3
"""Checks that every path the docs name in backticks exists in the tree.

Looks at docs/*.md and every README.md that git tracks (vendored trees aside). A backticked text counts as a
path when it has no blank, is no URL, and contains a "/" or ends in a source or document suffix. Texts with a
placeholder (`<folder>`, `{a,b}`, `$VAR`, "…") are skipped; a glob (`*`, `?`) must match at least one file.
A path is looked up from the repository root and, in a README.md, from that README's folder too; a bare name
(`reply.cpp`, `shims/`) is found by any file or folder of that name under the README's folder (for docs/, the
whole tree), since the text around it names the component. Absolute paths, `~/…`, media types and what the
build or the package manager makes (`build/`, `ui/dist`, `node_modules`) are not part of the tree.

Usage: check-doc-paths.py [--root DIR]
Prints each missing path as "file:line: `path` names nothing in the tree" and exits 1 if there is any.
"""

import argparse
import fnmatch
import re
import subprocess
import sys
from pathlib import PurePosixPath

SUFFIXES = (
    ".h", ".hpp", ".c", ".cc", ".cpp", ".ts", ".tsx", ".js", ".mjs", ".py", ".sh", ".md", ".txt", ".cmake",
    ".json", ".html", ".css", ".svg", ".png", ".pin", ".sql", ".toml", ".yml", ".yaml",
)
# A path's segments: so placeholders (`<folder>`, `{a,b}`, `$VAR`, "…"), URLs and command lines are no paths.
SEGMENT = re.compile(r"^[\w.*?+@-]+$", re.ASCII)
GENERATED = ("build/", "build-", "ui/dist", "dist/", "node_modules")
MEDIA_TYPES = ("text/", "application/", "image/", "audio/", "video/", "font/", "multipart/")
CODE_SPAN = re.compile(r"(`+)((?:(?!\n\s*\n).)+?)\1", re.DOTALL)  # not across a blank line


def tracked_files(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True, text=True)
    return [name for name in out.stdout.split("\0") if name]


def documents(files):
    """docs/*.md and every README.md outside vendored trees, in a stable order."""
    chosen = []
    for name in files:
        parts = PurePosixPath(name).parts
        if len(parts) == 2 and parts[0] == "docs" and name.endswith(".md"):
            chosen.append(name)
        elif parts[-1] == "README.md" and not (len(parts) > 2 and parts[0] == "third_party"):
            chosen.append(name)
    return sorted(chosen)


def spans(text):
    """Yields (line number, code span text) outside fenced blocks; a span may go on over a line break."""
    kept = []
    fenced = False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            line = ""
        kept.append("" if fenced else line)
    prose = "\n".join(kept)
    for match in CODE_SPAN.finditer(prose):
        yield prose.count("\n", 0, match.start()) + 1, " ".join(match.group(2).split())


def is_path(span):
    if not span or span.startswith(("/", "~", "-")) or "..." in span:
        return False
    if span.startswith(GENERATED + MEDIA_TYPES) or "/node_modules" in span:
        return False
    if not all(SEGMENT.match(part) for part in span.rstrip("/").split("/")):
        return False  # a placeholder, an operator such as `|/`, a name with quotes or brackets
    return "/" in span or span.endswith(SUFFIXES + (".*",))  # `name.*`: a file under any of its suffixes


class Tree:
    def __init__(self, files):
        self.files = set(files)
        self.folders = set()
        for name in files:
            parent = PurePosixPath(name).parent
            while str(parent) != ".":
                self.folders.add(str(parent))
                parent = parent.parent

    def exists(self, path):
        path = path.rstrip("/")
        if any(c in path for c in "*?"):
            return any(fnmatch.fnmatchcase(c, path) for c in self.files | self.folders)
        return path in self.files or path in self.folders

    def has_name(self, folder, name):
        """Whether a file or folder called `name` (a glob allowed) lies anywhere under `folder` ("" = root)."""
        name = name.rstrip("/")
        prefix = f"{folder}/" if folder else ""
        for candidate in self.files | self.folders:
            if candidate.startswith(prefix) and fnmatch.fnmatchcase(PurePosixPath(candidate).name, name):
                return True
        return False


def normalise(base, span):
    joined = PurePosixPath(base) / span if base else PurePosixPath(span)
    parts = []
    for part in joined.parts:
        if part == "..":
            if not parts:
                return None
            parts.pop()
        elif part != ".":
            parts.append(part)
    return "/".join(parts)


def missing_paths(root):
    files = tracked_files(root)
    tree = Tree(files)
    docs = documents(files)
    missing = []
    checked = 0
    for doc in docs:
        with open(f"{root}/{doc}", encoding="utf-8") as handle:
            text = handle.read()
        folder = str(PurePosixPath(doc).parent)
        scope = "" if folder in (".", "docs") else folder
        bases = [scope, ""] if scope else [""]
        for number, span in spans(text):
            if not is_path(span):
                continue
            checked += 1
            candidates = [normalise(base, span) for base in bases]
            found = any(c is not None and tree.exists(c) for c in candidates)
            if not found and "/" not in span.rstrip("/"):
                found = tree.has_name(scope, span)
            if not found:
                missing.append(f"{doc}:{number}: `{span}` names nothing in the tree")
    return missing, len(docs), checked


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=".")
    args = parser.parse_args()
    missing, docs, checked = missing_paths(args.root)
    for line in missing:
        print(line)
    if missing:
        print(f"doc paths: {len(missing)} of {checked} paths in {docs} files name nothing", file=sys.stderr)
        return 1
    print(f"doc paths: {docs} files, {checked} paths, all found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
