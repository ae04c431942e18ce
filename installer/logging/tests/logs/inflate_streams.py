#!/usr/bin/env python3
"""Decompresses a file made of concatenated zlib streams, with Python's zlib.

Usage: inflate_streams.py INPUT OUTPUT

OUTPUT gets, one per line: "ok" or "error: <text>"; the compressed size of
each complete stream; the decompressed size of each; the number of bytes
after the last complete stream; then "---" and the joined text. It is written
under a temporary name and renamed, so a reader that polls sees it whole.
"""
import os
import sys
import zlib


def main() -> None:
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        data = f.read()
    status = "ok"
    sizes, lengths, parts = [], [], []
    pos = 0
    while pos < len(data):
        d = zlib.decompressobj()
        try:
            out = d.decompress(data[pos:])
        except zlib.error as e:
            status = "error: " + str(e)
            break
        if not d.eof:
            break  # an incomplete stream at the end
        used = len(data) - pos - len(d.unused_data)
        sizes.append(used)
        lengths.append(len(out))
        parts.append(out)
        pos += used
    trailing = len(data) - sum(sizes)
    body = "\n".join([status, " ".join(map(str, sizes)), " ".join(map(str, lengths)), str(trailing), "---", ""])
    tmp = target + ".tmp"
    with open(tmp, "wb") as f:
        f.write(body.encode() + b"".join(parts))
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
