#!/usr/bin/env python3
"""Writes the fuzzers' hostile seeds into the folder given: nesting tens of thousands of levels deep, huge
strings (up to the fuzzer's 1 MiB cap) and invalid UTF-8, bare and inside a settings envelope (in a field that is read and in one that is
skipped), and as a MySQL JSON cell (type byte 23, flags 0). Generated rather than committed: they are large."""
import os
import sys

DEPTH = 40_000
HUGE = 400_000


def envelope(path=b'"/a.db"', extra=b""):
    return b'{"type":"SQLite","options":{"path":' + path + b',"readonly":false,"initial":null' + extra + b"}}"


deep_arrays = b"[" * DEPTH + b"]" * DEPTH
deep_objects = b'{"":' * DEPTH + b"1" + b"}" * DEPTH
deep_mixed = b'[{"a":' * (DEPTH // 2) + b"null" + b"}]" * (DEPTH // 2)
huge_string = b'"' + b"x" * HUGE + b'"'
invalid_utf8 = [b'"\xff"', b'"\xc0\xaf"', b'"\xed\xa0\x80"', b'"\xe2\x82"', b'"\xf4\x90\x80\x80"', b'"a\\ud800"']

seeds = {
    "deep-arrays": deep_arrays,
    "deep-arrays-unclosed": b"[" * DEPTH,
    "deep-objects": deep_objects,
    "deep-mixed": deep_mixed,
    "huge-string": huge_string,
    "huge-number": b"1" * HUGE,
    "envelope-deep-skipped": envelope(extra=b',"x":' + deep_arrays),
    "envelope-deep-read": envelope(path=deep_objects),
    "envelope-deep-options": b'{"type":"SQLite","options":' + deep_objects + b"}",
    "envelope-huge-path": envelope(path=huge_string),
    "mysql-json-deep": b"\x17\x00" + deep_mixed,
    "mysql-json-huge": b"\x17\x00" + b'{"a":' + huge_string + b"}",
}
for i, text in enumerate(invalid_utf8):
    seeds[f"invalid-utf8-{i}"] = text
    seeds[f"envelope-invalid-utf8-{i}"] = envelope(path=text)
    seeds[f"mysql-json-invalid-utf8-{i}"] = b"\x17\x00[" + text + b"]"

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
