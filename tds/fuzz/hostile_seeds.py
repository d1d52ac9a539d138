#!/usr/bin/env python3
"""Writes the TDS token fuzzer's hostile seeds into the folder given: column metadata of 65534 columns and a
row of them, PLP values up to the fuzzer's 1 MiB cap in one chunk and in tens of thousands of tiny ones,
declared PLP totals and lengths far past what arrives, messages and ENVCHANGE tokens at their 64 KiB
length, and long runs of rows. The first byte of each seed chooses the packet size (0x80: the largest a
server may choose, 0x00: one byte). Generated rather than committed: they are large."""
import os
import struct
import sys

BIG = 900_000
MAX_COLUMNS = 65534
PACKET = 0x80


def u8(n):
    return struct.pack("<B", n)


def u16(n):
    return struct.pack("<H", n)


def u32(n):
    return struct.pack("<I", n)


def u64(n):
    return struct.pack("<Q", n)


def b_varchar(text):
    return u8(len(text)) + text.encode("utf-16-le")


def us_varchar(text):
    return u16(len(text)) + text.encode("utf-16-le")


COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])
INT = b"\x26\x04"                            # intn(4)
NVARCHAR_MAX = b"\xe7\xff\xff" + COLLATION    # PLP
VARBINARY_MAX = b"\xa5\xff\xff"               # PLP
PLP_UNKNOWN = 0xFFFFFFFFFFFFFFFE


def colmetadata(types):
    return b"\x81" + u16(len(types)) + b"".join(u32(0) + u16(9) + t + b_varchar("c") for t in types)


def row(cells):
    return b"\xd1" + b"".join(cells)


def plp(chunks, total=None):
    size = sum(len(c) for c in chunks)
    return u64(size if total is None else total) + b"".join(u32(len(c)) + c for c in chunks) + u32(0)


def done():
    return b"\xfd" + u16(0x10) + u16(0xC1) + u64(1)


def message(token, text):
    body = u32(50000) + u8(1) + u8(16) + us_varchar(text) + b_varchar("srv") + b_varchar("") + u32(1)
    return token + u16(len(body)) + body


def seed(piece, body):
    return bytes([piece]) + body


wide = colmetadata([INT] * MAX_COLUMNS)
seeds = {
    "columns-at-limit-null-row": seed(PACKET, wide + b"\xd2" + b"\xff" * (MAX_COLUMNS // 8) + b"\x3f" + done()),
    "columns-at-limit-row": seed(PACKET, wide + row([b"\x00"] * (MAX_COLUMNS - 1000) + [b"\x04" + u32(1)] * 1000) + done()),
    "columns-announced-many": seed(PACKET, b"\x81" + u16(MAX_COLUMNS) + (u32(0) + u16(9) + INT + b_varchar("c")) * 100),
    "plp-one-huge-chunk": seed(PACKET, colmetadata([VARBINARY_MAX]) + row([plp([b"\xab" * BIG])]) + done()),
    "plp-unknown-many-chunks": seed(PACKET, colmetadata([NVARCHAR_MAX]) + row([plp([b"a\x00"] * (BIG // 6), PLP_UNKNOWN)]) + done()),
    "plp-unknown-many-chunks-small-packets": seed(0x3f, colmetadata([VARBINARY_MAX]) + row([plp([b"\x01"] * (BIG // 5), PLP_UNKNOWN)]) + done()),
    "plp-total-past-input": seed(PACKET, colmetadata([VARBINARY_MAX]) + row([u64(1 << 62) + u32(0x7FFFFFFF) + b"x" * 1000])),
    "plp-chunk-past-input": seed(PACKET, colmetadata([NVARCHAR_MAX]) + row([u64(PLP_UNKNOWN) + u32(0xFFFFFFFF) + b"x" * BIG])),
    "plp-odd-utf16": seed(PACKET, colmetadata([NVARCHAR_MAX]) + row([plp([b"\x00\xd8" * (BIG // 4) + b"\x41"])]) + done()),
    "many-rows": seed(PACKET, colmetadata([INT, INT]) + row([b"\x04" + u32(1), b"\x00"]) * (BIG // 8) + done()),
    "many-rows-bytewise": seed(0x00, colmetadata([INT]) + row([b"\x04" + u32(1)]) * (BIG // 60) + done()),
    "message-at-limit": seed(PACKET, message(b"\xaa", "e" * 32000) * 10 + done()),
    "message-length-past-input": seed(PACKET, b"\xaa" + u16(0xFFFF) + b"\x00" * 1000),
    "envchange-at-limit": seed(PACKET, b"\xe3" + u16(0xFFFF) + b"\x04" + b_varchar("32767") + b"\x00" * (0xFFFF - 12) + done()),
    "order-at-limit": seed(PACKET, b"\xa9" + u16(0xFFFE) + b"\x01\x00" * 0x7FFF + done()),
    "many-done": seed(PACKET, done() * (BIG // 13)),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
