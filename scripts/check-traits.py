#!/usr/bin/env python3
"""Holds the HTTP families' traits to their vocabulary.

db/traits.h names every member a traits type may have (`requires { T::name; }` in declares_the_vocabulary),
and the build holds each traits type to declaring all of them. A misspelt member placed beside the real one's
`= kFallback` line still compiles, though: the shape never reads it. This check reads each traits type that a
file of db/ passes through `Traits<…>` and refuses any member whose name is not in the vocabulary.

    check-traits.py [--root DIR]
"""

import argparse
import re
import sys
from pathlib import Path

VOCABULARY_FILE = "db/traits.h"


def vocabulary(root):
    text = (root / VOCABULARY_FILE).read_text()
    names = re.findall(r"requires\s*\{\s*T::(\w+);\s*\}", text)
    if not names:
        sys.exit(f"{VOCABULARY_FILE}: no `requires {{ T::name; }}` found: where is the vocabulary?")
    return set(names)


def without_comments_and_strings(text):
    """The text with comments, string and character literals blanked, lines kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
    return pattern.sub(lambda m: "".join(c if c == "\n" else " " for c in m.group(0)) if m.group(0)[0] == "/"
                       else '""', text)


def matching_brace(text, at):
    """The index just past the `}` that closes the `{` at `at`."""
    depth = 0
    for i in range(at, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def members(body):
    """(head, offset) of each member declaration at the top level of a struct body."""
    out, start, i = [], 0, 0
    while i < len(body):
        c = body[i]
        if c == "{":
            out.append((body[start:i], start))
            i = matching_brace(body, i)
            rest = body[i:].lstrip()
            if rest.startswith(";"):  # a brace initialiser, not a function body
                i = len(body) - len(rest) + 1
            start = i
            continue
        if c == ";":
            out.append((body[start:i], start))
            start = i + 1
        i += 1
    return [(h, o) for h, o in out if h.strip()]


def member_name(head):
    head = re.sub(r"^\s*(?:public|private|protected)\s*:", "", head).strip()
    head = re.sub(r"^template\s*<[^{;]*?>\s*", "", head)
    if not head.startswith("static"):
        return None
    found = re.search(r"([A-Za-z_]\w*)\s*(?:[(={]|$)", head)
    return found.group(1) if found else None


def check_file(path, rel, words):
    text = without_comments_and_strings(path.read_text())
    families = set(re.findall(r"\bTraits<\s*(\w+)\s*<", text))
    problems = []
    for family in sorted(families):
        # A base clause (`struct Service<C> : Quiet {`) may stand before the body.
        for header in re.finditer(r"\bstruct\s+" + family + r"\s*<[^;{:]*>\s*(?::[^;{]*)?\{", text):
            open_at = header.end() - 1
            body = text[open_at + 1:matching_brace(text, open_at) - 1]
            base_line = text.count("\n", 0, open_at + 1) + 1
            traits = re.sub(r"\s+", " ", header.group(0)[len("struct "):-1].split(":")[0]).strip()
            for head, offset in members(body):
                line = base_line + body.count("\n", 0, offset + len(head) - len(head.lstrip()))
                name = member_name(head)
                if name is None:
                    if re.fullmatch(r"\s*(?:public|private|protected)\s*:\s*", head):
                        continue
                    problems.append(f"{rel}:{line}: {traits}: `{' '.join(head.split())[:60]}` is not a static member "
                                    f"of the traits vocabulary ({VOCABULARY_FILE})")
                elif name not in words:
                    problems.append(f"{rel}:{line}: {traits}: `{name}` is not a member of the traits vocabulary "
                                    f"({VOCABULARY_FILE}): misspelt? Its members are {', '.join(sorted(words))}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=Path(__file__).resolve().parent.parent, type=Path)
    root = parser.parse_args().root
    words = vocabulary(root)
    problems = []
    for path in sorted((root / "db").rglob("*.cpp")) + sorted((root / "db").rglob("*.h")):
        problems += check_file(path, path.relative_to(root).as_posix(), words)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
