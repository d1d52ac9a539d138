#!/usr/bin/env python3
"""Writes the URL fuzzer's hostile seeds into the folder given: hosts, labels, ports, paths, queries and user
information far past every length the parser and the IDNA step bound, up to some tens of KiB each.
Generated rather than committed: they are large."""
import os
import sys

N = 5_000

seeds = {
    "long-host": b"http://" + b"a" * (3 * N) + b"/",
    "long-label-idna": b"http://" + "\u00fc".encode() * (2 * N) + b".example/",
    "many-labels": b"http://" + b"a." * N + b"com/",
    "long-labels-idna": b"http://" + ("\u00fc" * 70 + ".").encode() * 200 + b"de/",
    "punycode-labels": b"http://" + b"xn--" + b"a" * N + b".com/",
    "long-number-host": b"http://" + b"9" * N + b"/",
    "long-ipv4-parts": b"http://" + b"0x" + b"f" * N + b".1.1.1/",
    "long-ipv6": b"http://[" + b"1:" * N + b"1]/",
    "long-port": b"http://h:" + b"9" * N + b"/",
    "dot-segments": b"http://h/" + b"../" * N + b"x",
    "encoded-dot-segments": b"http://h/" + b"%2e%2E/" * N + b"x",
    "long-query": b"http://h/?" + b"a=%zz&" * N,
    "long-fragment": b"http://h/#" + b"\xff" * N,
    "long-userinfo": b"http://" + b"u" * (3 * N) + b":" + b"p" * N + b"@h/",
    "opaque": b"sc:" + b"\\" * (2 * N),
    "file-drive": b"file:///C:/" + b"a/" * N,
    "invalid-utf8-host": b"http://" + b"\xc0\xaf" * N + b"/",
}

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
