#!/usr/bin/env python3
"""Writes the printable and Grapheme_Extend range tables from the Unicode Character Database."""
import sys

NOT_PRINTABLE = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp", "Zs"}


def categories(path):
    cats = {}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                for c in range(first, cp + 1):
                    cats[c] = cat
                first = None
                continue
            cats[cp] = cat
    return cats


def to_ranges(points):
    ranges = []
    for c in sorted(points):
        if ranges and ranges[-1][1] + 1 == c:
            ranges[-1][1] = c
        else:
            ranges.append([c, c])
    return ranges


def grapheme_extend(path):
    points = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            rng, prop = [x.strip() for x in line.split(";")]
            if prop != "Grapheme_Extend":
                continue
            if ".." in rng:
                a, b = rng.split("..")
                points.update(range(int(a, 16), int(b, 16) + 1))
            else:
                points.add(int(rng, 16))
    return points


def emit(out, name, ranges):
    out.write(f"constexpr Range {name}[] = {{\n")
    for a, b in ranges:
        out.write(f"    {{0x{a:X}, 0x{b:X}}},\n")
    out.write("};\n")


def main():
    unicode_data, derived, target = sys.argv[1:4]
    cats = categories(unicode_data)
    printable = [c for c, cat in cats.items() if cat not in NOT_PRINTABLE or c == 0x20]
    with open(target, "w", encoding="utf-8") as out:
        out.write("// Generated from UnicodeData.txt and DerivedCoreProperties.txt; do not edit.\n")
        emit(out, "kPrintable", to_ranges(printable))
        emit(out, "kGraphemeExtend", to_ranges(grapheme_extend(derived)))


main()
