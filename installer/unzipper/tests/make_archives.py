#!/usr/bin/env python3
"""Writes the test archives with tools that are not ours: Info-ZIP zip, 7z and
Python's zipfile. Names that zipfile would not write as they are (NUL, code
page 437, broken UTF-8) are written with a stand-in of the same length and
then replaced byte for byte in the local and central headers."""
import os
import shutil
import struct
import subprocess
import sys
import zlib
import zipfile

out = os.path.abspath(sys.argv[1])
work = os.path.join(out, "work")
shutil.rmtree(out, ignore_errors=True)
os.makedirs(work)


def path(name):
    return os.path.join(out, name)


def run(*cmd, cwd=work):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def write_tree(root, files):
    for name, data in files.items():
        p = os.path.join(root, name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


def patch_names(archive, replacements):
    with open(archive, "rb") as f:
        data = f.read()
    for stand_in, raw in replacements:
        assert len(stand_in) == len(raw) and data.count(stand_in) == 2, stand_in
        data = data.replace(stand_in, raw)
    with open(archive, "wb") as f:
        f.write(data)


def data_offset(archive, name):
    with zipfile.ZipFile(archive) as z:
        info = z.getinfo(name)
    with open(archive, "rb") as f:
        f.seek(info.header_offset + 26)
        n, e = struct.unpack("<HH", f.read(4))
    return info.header_offset + 30 + n + e, info


def patch_bytes(archive, offset, new):
    with open(archive, "r+b") as f:
        f.seek(offset)
        f.write(new)


text = b"".join(b"line %d of some compressible text\n" % i for i in range(4000))

# Names: safe, unsafe, CP437 and UTF-8.
with zipfile.ZipFile(path("names.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a/", b"")
    z.writestr("a/b.txt", b"B")
    z.writestr("../evil.txt", b"evil")
    z.writestr("C:/x.txt", b"x")
    z.writestr("/x.txt", b"x")
    z.writestr("\\x.txt", b"x")
    z.writestr("a/../b.txt", b"AB")
    z.writestr("a/../../b.txt", b"up")
    z.writestr("nulQname.txt", b"nul")
    z.writestr("d/e/f.txt", b"F")
    z.writestr("cafQ.txt", b"C")
    z.writestr("\u65e5\u672c.txt", b"J")
    z.writestr("bad\u00e9\u00e9.txt", b"U")
patch_names(path("names.zip"),
            [(b"nulQname.txt", b"nul\0name.txt"), (b"cafQ.txt", b"caf\x82.txt"),
             (b"bad\xc3\xa9\xc3\xa9.txt", b"bad\xe2\x82(\xff.txt")])

# A tree packed by Info-ZIP and by 7z.
tree = {"docs/readme.txt": text, "docs/empty.txt": b"", "bin/random.bin": os.urandom(200000),
        "top.txt": b"top\n"}
write_tree(os.path.join(work, "tree"), tree)
run("zip", "-q", "-r", path("infozip.zip"), ".", cwd=os.path.join(work, "tree"))
run("7z", "a", "-tzip", "-bd", path("7z.zip"), ".", cwd=os.path.join(work, "tree"))
run("zip", "-q", "-r", "-fz", path("zip64_forced.zip"), ".", cwd=os.path.join(work, "tree"))

# An encrypted entry between two plain ones.
write_tree(work, {"1.txt": b"one\n", "2.txt": b"two\n", "3.txt": b"three\n"})
run("zip", "-q", path("encrypted_zip.zip"), "1.txt")
run("zip", "-q", "-P", "secret", path("encrypted_zip.zip"), "2.txt")
run("zip", "-q", path("encrypted_zip.zip"), "3.txt")
run("7z", "a", "-tzip", "-bd", path("encrypted_7z.zip"), "1.txt")
run("7z", "a", "-tzip", "-bd", "-psecret", "-mem=AES256", path("encrypted_7z.zip"), "2.txt")
run("7z", "a", "-tzip", "-bd", path("encrypted_7z.zip"), "3.txt")

# Methods other than stored and deflated.
write_tree(work, {"big.txt": text})
run("7z", "a", "-tzip", "-bd", "-mm=LZMA", path("lzma_7z.zip"), "1.txt", "big.txt")
with zipfile.ZipFile(path("bzip2_unsafe.zip"), "w") as z:
    z.writestr("ok.txt", b"ok")
    z.writestr(zipfile.ZipInfo("../bz.txt"), text, compress_type=zipfile.ZIP_BZIP2)

# A stored entry with one data byte changed.
with zipfile.ZipFile(path("crc.zip"), "w") as z:
    z.writestr("c.txt", b"checksummed content")
off, _ = data_offset(path("crc.zip"), "c.txt")
patch_bytes(path("crc.zip"), off, b"C")

# Deflate data starting with a block of the reserved type 3.
with zipfile.ZipFile(path("bad_deflate.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("ok.txt", b"fine")
    z.writestr("d.txt", text)
off, _ = data_offset(path("bad_deflate.zip"), "d.txt")
with open(path("bad_deflate.zip"), "rb") as f:
    f.seek(off)
    first = f.read(1)[0]
patch_bytes(path("bad_deflate.zip"), off, bytes([first | 0x06]))


def raw_deflate_entry(archive, name, plain, stream):
    """A deflated entry whose compressed bytes are exactly `stream`."""
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr(name, stream)
    with open(archive, "r+b") as f:
        data = bytearray(f.read())
        cd = data.index(b"PK\x01\x02")
        crc = zlib.crc32(plain)
        struct.pack_into("<H", data, 8, 8)
        struct.pack_into("<I", data, 14, crc)
        struct.pack_into("<I", data, 22, len(plain))
        struct.pack_into("<H", data, cd + 10, 8)
        struct.pack_into("<I", data, cd + 16, crc)
        struct.pack_into("<I", data, cd + 24, len(plain))
        f.seek(0)
        f.write(data)


def deflate(data, final=True):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FINISH if final else zlib.Z_SYNC_FLUSH)


full = deflate(text)
# Cut in the middle: the data ends early and its checksum differs.
raw_deflate_entry(path("cut_deflate.zip"), "cut.txt", text, full[: len(full) // 2])
# Every byte present but no final block: the checksum matches, the stream is still incomplete.
raw_deflate_entry(path("unfinished_deflate.zip"), "unfinished.txt", text, deflate(text, final=False))

# The same name twice: the later data at the earlier place.
import warnings
warnings.simplefilter("ignore")
with zipfile.ZipFile(path("dup.zip"), "w") as z:
    z.writestr("x.txt", b"first")
    z.writestr("y.txt", b"Y")
    z.writestr("x.txt", b"second")

# More entries than a ZIP32 directory can count.
with zipfile.ZipFile(path("many.zip"), "w") as z:
    for i in range(65540):
        z.writestr("f%05d" % i, b"")

with zipfile.ZipFile(path("empty.zip"), "w"):
    pass
with open(path("notzip.txt"), "w") as f:
    f.write("This is a text file, not a ZIP archive.\n" * 4)
with open(path("short.bin"), "wb") as f:
    f.write(b"PK\x05\x06" + b"\0" * 10)

# A small archive for the command line and target tests.
write_tree(os.path.join(work, "small"), {"hello.txt": b"hello\n", "sub/inner.txt": b"inner\n"})
run("zip", "-q", "-r", "-D", path("small.zip"), "hello.txt", "sub/inner.txt", cwd=os.path.join(work, "small"))

# Extra fields and headers with the faults the reader must name.
def with_extra(name, extra, method=None, entries=(("first.txt", b"1"),)):
    with zipfile.ZipFile(path(name), "w") as z:
        for n, d in entries:
            z.writestr(n, d)
        zi = zipfile.ZipInfo("e.txt")
        zi.extra = extra
        z.writestr(zi, b"data")
    if method is not None:
        with open(path(name), "r+b") as f:
            data = bytearray(f.read())
            local = data.index(b"PK\x03\x04e.txt"[:4], data.index(b"e.txt") - 40)
            struct.pack_into("<H", data, local + 8, method)
            cd = data.index(b"PK\x01\x02", data.rindex(b"PK\x01\x02", 0, data.index(b"PK\x05\x06")))
            struct.pack_into("<H", data, cd + 10, method)
            f.seek(0)
            f.write(data)


def aes(version=2, vendor=b"AE", strength=3, method=0, length=7):
    body = struct.pack("<H", version) + vendor + bytes([strength]) + struct.pack("<H", method)
    return struct.pack("<HH", 0x9901, length) + body[:length] + b"\0" * max(0, length - len(body))


with_extra("aes_length.zip", aes(length=6))
with_extra("aes_vendor.zip", aes(vendor=b"XX"))
with_extra("aes_version.zip", aes(version=3))
with_extra("aes_strength.zip", aes(strength=4))
with_extra("aes_without_flag.zip", aes(), method=99)
with_extra("aes_missing.zip", b"", method=99)
with_extra("timestamp_length.zip", struct.pack("<HHBII", 0x5455, 9, 1, 0, 0))
with_extra("timestamp_flags.zip", struct.pack("<HHBI", 0x5455, 5, 0x09, 0))


def patched(src, name, fn):
    with open(path(src), "rb") as f:
        data = bytearray(f.read())
    fn(data)
    with open(path(name), "wb") as f:
        f.write(data)


# The second entry's local header loses its signature.
patched("small.zip", "local_signature.zip",
        lambda d: d.__setitem__(slice(d.index(b"PK\x03\x04", 4), d.index(b"PK\x03\x04", 4) + 4), b"XXXX"))
# The first central header loses its signature.
patched("small.zip", "central_signature.zip",
        lambda d: d.__setitem__(slice(d.index(b"PK\x01\x02"), d.index(b"PK\x01\x02") + 4), b"XXXX"))
# The end record claims a second disk.
patched("small.zip", "multidisk.zip", lambda d: struct.pack_into("<H", d, d.rindex(b"PK\x05\x06") + 4, 1))
# ZIP32 and ZIP64 records disagree on the number of entries.
patched("zip64_forced.zip", "zip64_count_mismatch.zip",
        lambda d: struct.pack_into("<H", d, d.rindex(b"PK\x05\x06") + 10, 3))

# One entry 16,000 folders deep between two plain ones.
with zipfile.ZipFile(path("deep.zip"), "w") as z:
    z.writestr("first.txt", b"first")
    z.writestr("a/" * 16000 + "x.txt", b"deep")
    z.writestr("last.txt", b"last")

# Names Windows reads as devices or streams, or changes silently, beside plain ones.
with zipfile.ZipFile(path("windows_names.zip"), "w") as z:
    z.writestr("first.txt", b"first")
    for name in ["NUL", "con.txt", "sub/NUL", "CONOUT$", "AUX", "conin$.log", "Com1", "lpt9.txt", "PRN",
                 "nul .txt", "CON./x.txt", "ads.txt:evil", "first.txt::$DATA", "dot.txt.", "space.txt ",
                 "dir./inner.txt", "dir /inner.txt", "1:x"]:
        z.writestr(name, b"unsafe " + name.encode())
    for name in ["ok.txt", "sub/ok.txt", "console.txt", "com10.txt", "nul_file.txt", "lpt.txt", "auxiliary/a.txt",
                 ".hidden", "a.b.c"]:
        z.writestr(name, name.encode())


def fake_end_records(archive, count, files, point_at):
    """Ends the archive with a comment of `count` end records. The k-th record
    (from the first) claims `files` entries and a directory starting at
    point_at(k, directory offsets), laid out so that it ends right before the
    record itself. The archive's own end record claims `files` entries too."""
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    end = data.rindex(b"PK\x05\x06")
    cd_size, cd_offset = struct.unpack_from("<II", data, end + 12)
    central = [cd_offset]
    pos = cd_offset
    while pos < end:
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + n + e + c
        central.append(pos)
    del central[-1]
    comment_start = end + 22
    records = b""
    for k in range(count):
        at = comment_start + len(records)
        start = point_at(k, central)
        records += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, files, files, at - start, start, 0)
    struct.pack_into("<HHII", data, end + 8, files, files, cd_size, cd_offset)
    struct.pack_into("<H", data, end + 20, len(records))
    with open(archive, "wb") as f:
        f.write(bytes(data[: end + 22]) + records)


# 2,978 end records, each claiming one entry more than the 65,000 of the
# directory they all point at, so that each is found wrong only at its end.
with zipfile.ZipFile(path("fake_ends.zip"), "w") as z:
    for i in range(65000):
        z.writestr("f%05d" % i, b"")
fake_end_records(path("fake_ends.zip"), 2978, 65001, lambda k, central: central[0])
# The same, but each record points at another header of the directory.
with zipfile.ZipFile(path("fake_ends_chain.zip"), "w") as z:
    for i in range(65000):
        z.writestr("f%05d" % i, b"")
fake_end_records(path("fake_ends_chain.zip"), 2978, 65001, lambda k, central: central[k])
# A readable archive under a comment of such records: the archive's own
# record claims the right count and is read after the others fail.
with zipfile.ZipFile(path("fake_ends_readable.zip"), "w") as z:
    z.writestr("hello.txt", b"hello\n")
    z.writestr("sub/inner.txt", b"inner\n")
fake_end_records(path("fake_ends_readable.zip"), 2978, 3, lambda k, central: central[0])
with open(path("fake_ends_readable.zip"), "r+b") as f:
    data = bytearray(f.read())
    own = data.index(b"PK\x05\x06")
    struct.pack_into("<HH", data, own + 8, 2, 2)
    f.seek(0)
    f.write(data)

shutil.rmtree(work)
with open(path("stamp"), "w") as f:
    f.write("ok\n")
