#!/usr/bin/env python3
"""Writes the URLs of the upload tests' tables as starting inputs of
upload_url_fuzz into the folder given. Left out: the 65,535-byte URL, since
libFuzzer sizes every input after the largest seed."""
import hashlib
import os
import shutil
import sys

urls = [
    # Accepted.
    "https://logs.example.com/installer/log",
    "HTTPS://localhost:8443/installer/log?x=1#frag",
    "https://user:pw@localhost:443/a",
    "https://[::1]:9000/",
    "https://localhost",
    "https://localhost:1/x",
    "https://localhost:47443/upl_4242_UploadLogs_PassFailuresComeBeforeAnyFileIsRead/plan",
    # Refused.
    "",
    "https://local host/x",
    "https://localhost/a b",
    "https://a:1:2/x",
    "https://[::1/x",
    "https://a@/x",
    "https:///x",
    "localhost/x",
    "localhost:8443",
    "/installer/log",
    "https://localhost:99999/x",
    "https://localhost:8x/x",
    "a" * 65 + "://h/x",
]

out = sys.argv[1]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
for url in urls:
    seed = url.encode()
    with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
        f.write(seed)
