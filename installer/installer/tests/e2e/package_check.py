#!/usr/bin/env python3
"""Checks a release package as users get it: exactly the two programs, each
importing system DLLs only, stripped, linked by a debug link to its symbols
file, and carrying the log host it was built with and nothing of the test
set-up. Imports and sections are read with the cross binutils' objdump."""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

# DLLs every supported Windows has in System32. A MinGW run-time DLL
# (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) or zlib1 would not be there.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dnsapi.dll", "gdi32.dll",
    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "msvcrt.dll", "mswsock.dll", "ncrypt.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "rpcrt4.dll", "secur32.dll", "shell32.dll", "shlwapi.dll", "sspicli.dll",
    "user32.dll", "userenv.dll", "version.dll", "winhttp.dll", "wininet.dll", "winspool.drv", "ws2_32.dll",
}
# The test build's log endpoint and the names the test CAs carry.
TEST_SETUP_TEXTS = [b"localhost:47443", b"Tarvelo Test ", b"-----BEGIN "]

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def symbol_count(path):
    """NumberOfSymbols of the PE file header: 0 once the symbol table is stripped."""
    with open(path, "rb") as f:
        data = f.read(4096)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<I", data, pe + 4 + 12)[0]


def debuglink(objcopy, path):
    """(file name, CRC-32) of the .gnu_debuglink section, or None."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "link")
        p = subprocess.run([objcopy, "--dump-section", ".gnu_debuglink=" + out, path, os.path.join(tmp, "copy")],
                           capture_output=True)
        if p.returncode != 0 or not os.path.exists(out):
            return None
        data = open(out, "rb").read()
    name, _, _ = data.partition(b"\0")
    crc_at = (len(name) + 1 + 3) // 4 * 4
    if len(data) < crc_at + 4:
        return None
    return name.decode("utf-8", "replace"), struct.unpack_from("<I", data, crc_at)[0]


def check_exe(args, name):
    path = os.path.join(args.package, name)
    imports = re.findall(r"DLL Name: (\S+)", objdump(args.objdump, "-p", path))
    if not imports:
        fail("%s: no imports found" % name)
    foreign = sorted(d for d in imports if d.lower() not in SYSTEM_DLLS)
    if foreign:
        fail("%s imports DLLs that are not part of Windows: %s" % (name, ", ".join(foreign)))

    sections = re.findall(r"^\s*\d+\s+(\S+)\s+[0-9a-f]{8}", objdump(args.objdump, "-h", path), re.M)
    debug = [s for s in sections if s.startswith((".debug", ".zdebug", ".stab"))]
    if debug:
        fail("%s holds debug sections: %s" % (name, ", ".join(debug)))
    symbols = symbol_count(path)
    if symbols != 0:
        fail("%s is not stripped: %s symbols" % (name, symbols))

    link = debuglink(args.objcopy, path)
    if link is None:
        fail("%s has no debug link" % name)
    else:
        target = os.path.join(args.symbols, link[0])
        if link[0] != name + ".debug":
            fail("%s: debug link names %r" % (name, link[0]))
        elif not os.path.isfile(target):
            fail("%s: linked symbols file %s is missing" % (name, target))
        else:
            crc = zlib.crc32(open(target, "rb").read()) & 0xFFFFFFFF
            if crc != link[1]:
                fail("%s: debug link CRC %08x, symbols file has %08x" % (name, link[1], crc))
            symbol_sections = objdump(args.objdump, "-h", target)
            if ".debug_info" not in symbol_sections:
                fail("%s: symbols file holds no .debug_info" % name)

    data = open(path, "rb").read()
    for text in TEST_SETUP_TEXTS:
        if text in data and text != args.log_host.encode():
            fail("%s holds %r from the test set-up" % (name, text.decode()))
    return data


def main():
    p = argparse.ArgumentParser()
    for option in ("--package", "--symbols", "--version", "--log-host", "--objdump", "--objcopy"):
        p.add_argument(option, required=True)
    args = p.parse_args()

    installer = "TarveloInstaller.exe"
    unzipper = "TarveloUnzipper_%s.x64.exe" % args.version
    names = sorted(os.listdir(args.package))
    if names != sorted([installer, unzipper]):
        fail("package holds %r, want exactly %r" % (names, [installer, unzipper]))
    for name in (installer, unzipper):
        if name not in names:
            continue
        data = check_exe(args, name)
        if name == installer and args.log_host.encode() not in data:
            fail("%s does not carry the log host %r" % (name, args.log_host))
    if failures:
        sys.exit(1)
    print("PASS: package %s" % args.package)


if __name__ == "__main__":
    main()
