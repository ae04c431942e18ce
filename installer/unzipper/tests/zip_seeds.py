#!/usr/bin/env python3
"""Copies the test archives up to a size cap into the folder the ZIP reader's
fuzzer starts from: zip_seeds.py OUT FIXTURES CAP. libFuzzer sizes its inputs
after the largest seed, so one big archive would slow every run."""
import os
import shutil
import sys

out, fixtures, cap = sys.argv[1], sys.argv[2], int(sys.argv[3])
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
for name in sorted(os.listdir(fixtures)):
    src = os.path.join(fixtures, name)
    # "stamp" only marks the fixtures as written.
    if name == "stamp" or not os.path.isfile(src) or os.path.getsize(src) > cap:
        continue
    shutil.copyfile(src, os.path.join(out, name))
