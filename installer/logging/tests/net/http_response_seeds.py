#!/usr/bin/env python3
"""Writes the responses of http_test.cpp's tables as starting inputs of
http_response_fuzz into the folder given: one leading byte that picks the
piece size (byte % 17 + 1), then the response. Each response comes fed byte
by byte and in pieces of 17. Left out: the 100,000-byte body and the
70,000-byte head, since libFuzzer sizes every input after the largest seed."""
import hashlib
import os
import shutil
import sys

chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
responses = [
    # Well formed.
    b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: x\r\n\r\nhello",
    b"HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc",
    chunked + b"5;name=val\r\nhello\r\nA \r\n0123456789\r\n00\r\nX-Trailer: yes\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
    b"HTTP/1.1 102 Processing\r\nX: 1\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: <a>\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
    b"HTTP/1.1 199 Odd\r\nX: 1\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
    b"HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n",
    b"HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n",
    b"HTTP/1.1 200 OK\r\n\r\nstream to the end",
    b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nraw",
    b"HTTP/1.1 500 Oops\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx",
    b"HTTP/1.0 404 Not Found\r\nContent-Length: 1\r\n\r\nx",
    b"HTTP/1.0 302 Found\r\nConnection: keep-alive\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n",
    b"HTTP/1.1 299 Whatever\nContent-Length: 2\n\nok",
    b"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
    b"HTTP/1.1 200 \xC3\xA9t\xC3\xA9\r\nX: caf\xC3\xA9\t\r\nContent-Length: 0\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
    # A response with the next one behind it.
    chunked + b"2\r\nab\r\n0\r\n\r\nHTTP/1.1 404 x\r\n\r\n",
    # Broken.
    b"",
    b"HTTP/1.1 200 OK\r\nContent-Len",
    b"HTTP/1.1 100 Continue\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
    chunked + b"5\r\nab",
    chunked + b"0\r\n",
    b"HTTP/2 200\r\n\r\n",
    b"SSH-2.0",
    b"HTTP/1.1 2x0 OK\r\n\r\n",
    b"HTTP/1.1 099 Low\r\n\r\n",
    b"HTTP/1.1 2000 OK\r\n\r\n",
    b"HTTP/1.1 200 O\x01K\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n",
    b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
    b"HTTP/1.1 101 Switching Protocols\r\n\r\n",
    b"HTTP/1.1 200 OK\r\n" + b"".join(b"X-%d: v\r\n" % i for i in range(101)) + b"\r\n",
    chunked + b"zz\r\n",
    chunked + b"11111111111111111\r\n",
    chunked + b"1\r\nabc\r\n",
    chunked + b"1\r\na\rx",
    chunked + b"1;" + b"e" * 5000,
]

out = sys.argv[1]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
for response in responses:
    for selector in (0, 16):
        seed = bytes([selector]) + response
        with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
            f.write(seed)
