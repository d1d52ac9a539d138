#!/usr/bin/env python3
"""Writes the Thrift reply fuzzer's hostile seeds into the folder given: skipped values nested at and past
the 64-level limit in every container kind, columns and row sets of hundreds of thousands of values, texts
up to the fuzzer's 1 MiB cap, and lengths and counts far past what the body holds. The first byte of each
seed chooses the reply (0 OpenSession ... 4 GetResultSetMetadata, 5 FetchResults). Generated rather than
committed: they are large."""
import os
import struct
import sys

DEPTH = 64
BIG = 900_000
STOP = b"\x00"
BOOL, I32, I64, STRING, STRUCT, MAP, LIST = 2, 8, 10, 11, 12, 13, 15


def i32(n):
    return struct.pack(">i", n)


def field(ttype, fid):
    return bytes([ttype]) + struct.pack(">h", fid)


def binary(data):
    return i32(len(data)) + data


def reply(kind, response, message_type=2):
    head = b"\x80\x01\x00" + bytes([message_type]) + binary(b"FetchResults") + i32(1)
    return bytes([kind]) + head + field(STRUCT, 0) + response + STOP + STOP


def status_ok():
    return field(STRUCT, 1) + field(I32, 1) + i32(0) + STOP


def fetch(row_set):
    return reply(5, status_ok() + field(BOOL, 2) + b"\x00" + field(STRUCT, 3) + row_set + STOP)


def columns(*cols):
    return field(LIST, 3) + bytes([STRUCT]) + i32(len(cols)) + b"".join(cols)


def column(kind, element_type, values, nulls=b""):
    return field(STRUCT, kind) + field(LIST, 1) + bytes([element_type]) + i32(len(values)) + b"".join(values) + \
        field(STRING, 2) + binary(nulls) + STOP + STOP


def nested(depth, open_one, close_one, inner):
    return open_one * depth + inner + close_one * depth


def skipped(value_type, value):
    # An unknown field of the response: the reader skips it.
    return reply(5, field(value_type, 99) + value)


seeds = {
    # Structs inside the skipped field: the field is the first level.
    "skip-structs-at-limit": skipped(STRUCT, nested(DEPTH - 1, field(STRUCT, 1), STOP, b"") + STOP),
    "skip-structs-past-limit": skipped(STRUCT, nested(DEPTH, field(STRUCT, 1), STOP, b"") + STOP),
    "skip-lists-at-limit": skipped(LIST, nested(DEPTH - 1, bytes([LIST]) + i32(1), b"", bytes([I32]) + i32(1) + i32(7))),
    "skip-lists-past-limit": skipped(LIST, nested(DEPTH, bytes([LIST]) + i32(1), b"", bytes([I32]) + i32(1) + i32(7))),
    "skip-maps-past-limit": skipped(MAP, nested(DEPTH, bytes([I32, MAP]) + i32(1) + i32(0), b"", bytes([I32, I32]) + i32(0))),
    "skip-wide-list": skipped(LIST, bytes([I64]) + i32(BIG // 8) + b"\x01" * (BIG // 8 * 8)),
    "skip-count-past-body": skipped(LIST, bytes([STRUCT]) + i32(0x7FFFFFFF) + STOP * 1000),
    "string-column-many": fetch(columns(column(7, STRING, [binary(b"v")] * (BIG // 5), b"\x55" * 1000))),
    "string-column-huge": fetch(columns(column(7, STRING, [binary(b"x" * BIG)]))),
    "string-length-past-body": fetch(columns(column(7, STRING, [i32(0x7FFFFFFF) + b"x" * 100]))),
    "binary-column-many": fetch(columns(column(8, STRING, [binary(b"\xff")] * (BIG // 5)))),
    "i64-column-many": fetch(columns(column(5, I64, [struct.pack(">q", i) for i in range(BIG // 8)]))),
    "bool-column-count-past-body": fetch(columns(field(STRUCT, 1) + field(LIST, 1) + bytes([BOOL]) + i32(0x7FFFFFFF))),
    "many-columns": fetch(columns(*[column(4, I32, [i32(1)]) for _ in range(BIG // 30)])),
    "many-rows": fetch(field(LIST, 2) + bytes([STRUCT]) + i32(BIG // 24) +
                       (field(LIST, 1) + bytes([STRUCT]) + i32(1) + field(STRUCT, 4) + field(I32, 1) + i32(1) + STOP + STOP + STOP) * (BIG // 24)),
    "arrow-batch-huge": fetch(field(LIST, 0x501) + bytes([STRUCT]) + i32(1) + field(STRING, 1) + binary(b"\x00" * BIG) + STOP),
    "metadata-many-columns": reply(4, status_ok() + field(STRUCT, 2) + field(LIST, 1) + bytes([STRUCT]) + i32(BIG // 40) +
                                   (field(STRING, 1) + binary(b"col") + field(STRUCT, 2) + field(LIST, 1) + bytes([STRUCT]) +
                                    i32(1) + field(STRUCT, 1) + field(I32, 1) + i32(7) + STOP + STOP + STOP + STOP) * (BIG // 40) + STOP),
    "status-many-info-messages": reply(3, field(STRUCT, 1) + field(LIST, 2) + bytes([STRING]) + i32(BIG // 6) +
                                       binary(b"in") * (BIG // 6) + STOP),
    "error-message-huge": reply(3, status_ok() + field(STRING, 5) + binary(b"e" * BIG)),
    "exception-huge": reply(2, field(STRING, 1) + binary(b"x" * BIG), message_type=3),
    "invalid-utf8-text": reply(3, status_ok() + field(STRING, 5) + binary(b"\xc0\xaf" * (BIG // 2))),
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
