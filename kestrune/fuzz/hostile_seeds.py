#!/usr/bin/env python3
"""Writes the Kestrune reply fuzzer's hostile seeds into the folder given: column counts at and past 32767,
names, types, texts and blobs up to the fuzzer's 1 MiB cap, lengths announced at and past the 1 MiB header
and 1 GiB payload caps, error texts at and past their 1 MiB cap, value counts far past what arrives and
hundreds of thousands of small values. The first byte of each seed is the reader's piece size (0x00: one
byte at a time, 0x86: 16 KiB). Generated rather than committed: they are large."""
import os
import sys

BIG = 900_000
MAX_COLUMNS = 32767
MIB = 1 << 20
GIB = 1 << 30


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def text(data):
    return varint(len(data)) + data


def ok_result(columns, values, count=None):
    head = varint(len(columns)) + b"".join(text(n) + text(t) for n, t in columns)
    return b"\x00" + head + varint(len(values) if count is None else count) + b"".join(values) + varint(1) + varint(2)


def seed(piece, body):
    return bytes([piece]) + body


one_int = [(b"a", b"INTEGER")]
seeds = {
    "columns-at-limit": seed(0x86, ok_result([(b"c", b"")] * MAX_COLUMNS, [b"\x00"] * MAX_COLUMNS)),
    "columns-past-limit": seed(0x86, b"\x00" + varint(MAX_COLUMNS + 1)),
    "columns-announced-many": seed(0x86, b"\x00" + varint(MAX_COLUMNS) + (text(b"c") + text(b"")) * 100),
    "long-column-name": seed(0x86, ok_result([(b"n" * (BIG // 2), b"t" * (BIG // 2 - 100))], [b"\x00"])),
    "column-name-past-limit": seed(0x86, b"\x00\x01" + varint(MIB + 1) + b"n" * 1000),
    "column-name-at-limit-cut": seed(0x3f, b"\x00\x01" + varint(MIB) + b"n" * BIG),
    "huge-text": seed(0x86, ok_result(one_int, [b"\x07" + text(b"x" * BIG)])),
    "huge-blob-bytewise": seed(0x00, ok_result(one_int, [b"\x05" + text(b"\xff" * (BIG // 8))])),
    "text-past-limit": seed(0x86, ok_result(one_int, [b"\x07" + varint(GIB + 1)])),
    "text-at-limit-cut": seed(0x86, ok_result(one_int, [b"\x07" + varint(GIB) + b"x" * BIG])),
    "many-values": seed(0x86, ok_result(one_int, [b"\x01\x05", b"\x02\x03", b"\x00", b"\x06", b"\x04"] * (BIG // 8))),
    "count-past-values": seed(0x86, ok_result(one_int, [b"\x01\x01"] * 1000, count=(1 << 63))),
    "long-varints": seed(0x86, ok_result(one_int, [b"\x01" + b"\xff" * 9 + b"\x01"] * (BIG // 12))),
    "varint-too-long": seed(0x86, b"\x00" + b"\xff" * 11),
    "error-at-limit": seed(0x86, b"\x01" + varint(MIB) + b"e" * BIG),
    "error-past-limit": seed(0x86, b"\x01" + varint(MIB + 1)),
    "error-invalid-utf8": seed(0x86, b"\x01" + text(b"\xc0\xaf" * (BIG // 2))),
    "many-replies": seed(0x86, ok_result([], []) * (BIG // 60)),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
