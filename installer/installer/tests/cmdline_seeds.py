#!/usr/bin/env python3
"""Writes the command lines and argument lists of the installer's argument and
launch tests as starting inputs of installer_cmdline_fuzzer into the folder
given. The input is UTF-16LE; 0 units separate arguments, so a seed without
them is one command line and reaches the argument parser, and a seed with
them is an argument list for the quoting round trip."""
import hashlib
import os
import shutil
import sys

lone = "x\udc00y"

# args_test.cpp's argument lists, as the command line a parent would build.
parsed = [
    [], ["/InstallType:MACHINE"], ["/InstallType:USER"], ["/InstallType:MACHINE", "/InstallType:USER"],
    ["/InstallType:machine"], ["/InstallType:"], ["/installtype:MACHINE"],
    ["/InstallType:USER", "/IsAutoUpdate:YES"], ["/IsAutoUpdate:YES", "/IsAutoUpdate:NO", "/InstallType:USER"],
    ["/InstallType:USER", "/IsAutoUpdate:yes"], ["/IsAutoUpdate:maybe", "/InstallType:USER"],
    ["/InstallType:USER", "/IsAutoUpdate:maybe"], ["/InstallType:x", "/IsAutoUpdate:y"],
    ["/Omaha4", "/InstallType:USER"], ["/omaha4", "/Omaha4x", "/InstallType:USER"],
    ["--installerdata=", "/InstallType:USER"], ['--installerdata=""a b""', "/InstallType:USER"],
    ['--installerdata=a"b', "/InstallType:USER"], ['--installerdata="""', "/InstallType:USER"],
    ["--channel-id=", "/InstallType:USER"], ["--channel-id=a", '--channel-id="b"', "/InstallType:USER"],
    ["/InstallType:USER", lone], [lone, "/InstallType:bad"], ["/InstallType:bad", lone],
    ["--channel-id=\u00e9t\u00e9 \U0001F600", "/InstallType:USER"],
]

# args_test.cpp's lines for the run-time's splitting, and launch_test.cpp's built ones.
lines = [
    "", "prog", "prog a b", "prog  \t a\t\tb  ", '"C:\\Program Files\\x.exe" a', '"C:\\dir\\"b c', 'a"b c"d e',
    " a", 'p "a b" c', 'p a"b c"d', 'p ""', 'p "" ""', 'p "unterminated arg', "p a\\b c\\\\d", 'p a\\"b',
    'p a\\\\"b c"', 'p a\\\\\\"b', 'p "a\\\\"', 'p "a\\""', "p trail\\", 'p "a""b c"', 'p """"', 'p "a"" b"',
    'p a""b', "p x\ud800y",
    '"p"', '"p" a "b c" ""', '"p" x\\', '"p" "x y\\\\"', '"p" a\\\\\\"b',
]

# launch_test.cpp's and launch_windows_test.cpp's argument lists.
arg_lists = [
    ["plain", "", "with blank", "tab\there", "/InstallDir:C:\\Program Files (x86)\\Tarvelo\\Client", "trailing\\",
     "blank and trailing\\", "two trailing\\\\", "blank two trailing \\\\", '"', 'a"b', 'a "quoted" word',
     'back\\"quote', 'back\\\\"quote two', "\\\\server\\share\\", '--installerdata="x y"', '""',
     "\u00e9\U0001F600 x", "lone\ud800surrogate"],
    ["/install", "/InstallDir:C:\\Program Files (x86)\\Tarvelo\\Client", "", "trailing\\", "blank and trailing\\",
     "two\\\\", "blank two \\\\", 'a "quoted" word', '"', 'back\\"quote', "tab\there", '--installerdata="x y"',
     "\u00e9t\u00e9 \U0001F600"],
    ["a", "b c", ""], ["x y\\"], ['a\\"b'],
]


def quote(arg):
    """The installer's own quoting of one argument."""
    blank = arg == "" or " " in arg or "\t" in arg
    text = '"' if blank else ""
    backslashes = 0
    for c in arg:
        if c == "\\":
            backslashes += 1
        else:
            if c == '"':
                text += "\\" * (backslashes + 1)
            backslashes = 0
        text += c
    return text + ("\\" * backslashes + '"' if blank else "")


seeds = [" ".join(['"C:\\x\\TarveloInstaller.exe"'] + [quote(a) for a in args]) for args in parsed]
seeds += lines
seeds += ["\0".join(args) for args in arg_lists]

out = sys.argv[1]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
for text in seeds:
    seed = text.encode("utf-16-le", "surrogatepass")
    with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
        f.write(seed)
