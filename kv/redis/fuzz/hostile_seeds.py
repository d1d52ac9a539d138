#!/usr/bin/env python3
"""Writes the RESP fuzzer's hostile seeds into the folder given: nesting at and past the reader's 512 levels
in every aggregate kind, lines and bulk strings up to the fuzzer's 1 MiB cap without their end, declared
lengths and counts at and past 512 MiB, status and number lines at and past their bounds (64 KiB, 32 bytes),
and long runs of tiny replies. The first byte of each seed is the
fuzzer's piece size (0x00: one byte at a time, 0x86: 16 KiB). Generated rather than committed: they are large."""
import os
import sys

DEPTH = 512
BIG = 900_000
LIMIT = 512 << 20
TEXT_LINE = 64 << 10
NUMBER_LINE = 32


def seed(piece, body):
    return bytes([piece]) + body


nested = {
    "array": b"*1\r\n",
    "map": b"%1\r\n+k\r\n",
    "set": b"~1\r\n",
    "push": b">1\r\n",
    "attribute": b"|1\r\n+k\r\n:1\r\n",
}
seeds = {}
for name, head in nested.items():
    seeds[f"deep-{name}-at-limit"] = seed(0x86, head * DEPTH + b":1\r\n")
    seeds[f"deep-{name}-past-limit"] = seed(0x86, head * (DEPTH + 1) + b":1\r\n")
    seeds[f"deep-{name}-unclosed"] = seed(0x10, head * (DEPTH - 1))
seeds.update({
    "deep-mixed-bytewise": seed(0x00, b"*2\r\n%1\r\n" * (DEPTH // 2) + b"_\r\n"),
    "long-simple-line": seed(0x86, b"+" + b"x" * BIG),
    "long-line-bytewise": seed(0x3f, b"-" + b"e" * BIG),
    "long-line-of-cr": seed(0x86, b"+" + b"\r" * BIG),
    "simple-line-at-bound": seed(0x86, b"+" + b"x" * TEXT_LINE + b"\r\n:1\r\n"),
    "simple-line-past-bound-bytewise": seed(0x00, b"-" + b"e" * (TEXT_LINE + 1)),
    "number-line-past-bound": seed(0x10, b":" + b"1" * (NUMBER_LINE + 1) + b"\r\n"),
    "length-line-past-bound": seed(0x10, b"$" + b"0" * BIG),
    "count-line-of-cr": seed(0x00, b"*" + b"\r" * (NUMBER_LINE * 4)),
    "long-bulk": seed(0x86, b"$%d\r\n" % BIG + b"b" * BIG + b"\r\n"),
    "long-bulk-cut": seed(0x3f, b"$%d\r\n" % (BIG + 10) + b"b" * BIG),
    "long-verbatim": seed(0x86, b"=%d\r\ntxt:" % (BIG + 4) + b"v" * BIG + b"\r\n"),
    "bulk-at-limit": seed(0x86, b"$%d\r\n" % LIMIT + b"b" * BIG),
    "bulk-past-limit": seed(0x86, b"$%d\r\n" % (LIMIT + 1)),
    "array-count-at-limit": seed(0x86, b"*%d\r\n" % LIMIT + b":1\r\n" * (BIG // 4)),
    "map-count-past-limit": seed(0x86, b"%%%d\r\n" % (LIMIT + 1)),
    "count-overflow": seed(0x86, b"*9223372036854775807\r\n|4611686018427387904\r\n"),
    "many-small-replies": seed(0x86, b":1\r\n+OK\r\n_\r\n#t\r\n,1.5\r\n(12\r\n" * (BIG // 32)),
    "wide-array": seed(0x86, b"*%d\r\n" % (BIG // 4) + b":1\r\n" * (BIG // 4)),
})

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
