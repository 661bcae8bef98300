#!/usr/bin/env python3
"""Writes src/text/unicode_tables.inc: the white-space, printable, right-to-left
and simple lower-case tables that src/text/unicode.cpp searches.

Reads UnicodeData.txt and PropList.txt (Debian's unicode-data package puts
them in /usr/share/unicode). The output is committed, so a build needs
neither this script nor the data files; run it again after a Unicode update:

    python3 scripts/gen_unicode_tables.py [--data-dir DIR] [--output FILE]
"""

import argparse
import os
import re
import sys

MAX_CP = 0x10FFFF
PRINTABLE_CATEGORIES = ("L", "M", "N", "P", "S")
# Bidirectional classes whose characters are laid out right to left, or
# (Arabic numbers) pull the neutral characters between them along.
RIGHT_TO_LEFT_CLASSES = ("R", "AL", "AN")


def read_unicode_data(path):
    """Returns ({cp: general category}, {cp: simple lower-case mapping},
    {cp: bidirectional class})."""
    category = {}
    lower = {}
    bidi = {}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                # A range such as the CJK ideographs: every code point in it
                # shares the category and none has a case mapping.
                for c in range(first, cp + 1):
                    category[c] = cat
                    bidi[c] = fields[4]
                first = None
                continue
            category[cp] = cat
            bidi[cp] = fields[4]
            if fields[13]:
                lower[cp] = int(fields[13], 16)
    return category, lower, bidi


def read_white_space(path):
    """Returns (the set of White_Space code points, the Unicode version)."""
    spaces = set()
    version = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if version is None:
                m = re.match(r"#\s*PropList-([0-9.]+)\.txt", line)
                if m:
                    version = m.group(1)
            data = line.split("#", 1)[0].strip()
            if not data:
                continue
            cps, prop = (part.strip() for part in data.split(";"))
            if prop != "White_Space":
                continue
            lo, _, hi = cps.partition("..")
            for c in range(int(lo, 16), int(hi or lo, 16) + 1):
                spaces.add(c)
    return spaces, version


def to_ranges(cps):
    """Sorted, merged [lo, hi] ranges covering exactly the given code points."""
    ranges = []
    for c in sorted(cps):
        if ranges and ranges[-1][1] == c - 1:
            ranges[-1][1] = c
        else:
            ranges.append([c, c])
    return ranges


def lower_runs(lower):
    """Compresses the mapping into disjoint runs (lo, hi, delta, stride): every
    code point lo + k*stride up to hi maps to itself plus delta. Stride 2
    catches the alternating upper/lower pairs of Latin Extended and others;
    the code points between the members of such a run have no mapping."""
    cps = sorted(lower)
    runs = []
    i = 0
    while i < len(cps):
        lo = cps[i]
        delta = lower[lo] - lo
        stride = 1
        if i + 1 < len(cps) and lower[cps[i + 1]] - cps[i + 1] == delta:
            gap = cps[i + 1] - lo
            if gap == 2 and (lo + 1) not in lower:
                stride = 2
        hi = lo
        j = i + 1
        while j < len(cps):
            nxt = cps[j]
            if nxt != hi + stride or lower[nxt] - nxt != delta:
                break
            if stride == 2 and (hi + 1) in lower:
                break
            hi = nxt
            j += 1
        runs.append((lo, hi, delta, stride))
        i = j
    return runs


def check(ranges, runs, printable, spaces, lower):
    """Recomputes every code point from the tables the way the C++ side looks
    them up, so a compression fault cannot slip into the output."""

    def in_ranges(rs, c):
        return any(lo <= c <= hi for lo, hi in rs)

    for lo, hi in ranges["print"]:
        assert all(c in printable for c in range(lo, hi + 1))
    assert sum(hi - lo + 1 for lo, hi in ranges["print"]) == len(printable)
    assert all(in_ranges(ranges["space"], c) == (c in spaces) for c in range(0x3001))
    mapped = {}
    prev_hi = -1
    for lo, hi, delta, stride in runs:
        assert lo > prev_hi, "runs must be sorted and disjoint"
        prev_hi = hi
        for c in range(lo, hi + 1, stride):
            mapped[c] = c + delta
    assert mapped == lower


def c_ranges(name, ranges, per_line):
    out = ["constexpr Range %s[] = {" % name]
    items = ["{0x%x, 0x%x}" % (lo, hi) for lo, hi in ranges]
    for i in range(0, len(items), per_line):
        out.append("    " + ", ".join(items[i:i + per_line]) + ",")
    out.append("};")
    return out


def c_runs(name, runs, per_line):
    out = ["constexpr LowerRun %s[] = {" % name]
    items = ["{0x%x, 0x%x, %d, %d}" % run for run in runs]
    for i in range(0, len(items), per_line):
        out.append("    " + ", ".join(items[i:i + per_line]) + ",")
    out.append("};")
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data-dir", default="/usr/share/unicode")
    parser.add_argument("--output", default=os.path.join(root, "src", "text", "unicode_tables.inc"))
    args = parser.parse_args()

    category, lower, bidi = read_unicode_data(os.path.join(args.data_dir, "UnicodeData.txt"))
    spaces, version = read_white_space(os.path.join(args.data_dir, "PropList.txt"))
    printable = {c for c, cat in category.items() if cat[0] in PRINTABLE_CATEGORIES}
    printable.add(0x20)

    right_to_left = {c for c, cls in bidi.items() if cls in RIGHT_TO_LEFT_CLASSES}

    ranges = {"space": to_ranges(spaces), "print": to_ranges(printable),
              "rtl": to_ranges(right_to_left)}
    runs = lower_runs(lower)
    check(ranges, runs, printable, spaces, lower)

    lines = [
        "// Unicode %s tables for unicode.cpp, generated by scripts/gen_unicode_tables.py"
        % (version or "(unknown version)"),
        "// from UnicodeData.txt and PropList.txt. Do not edit; run the script again.",
        "// clang-format off",
        "",
        "// White_Space.",
    ]
    lines += c_ranges("kSpaceRanges", ranges["space"], 4)
    lines += ["", "// General categories L, M, N, P and S, and U+0020."]
    lines += c_ranges("kPrintRanges", ranges["print"], 5)
    lines += ["", "// Bidirectional classes R, AL and AN."]
    lines += c_ranges("kRightToLeftRanges", ranges["rtl"], 5)
    lines += ["", "// Simple lower-case mappings as runs {lo, hi, delta, stride}."]
    lines += c_runs("kLowerRuns", runs, 3)
    lines += ["", "// clang-format on", ""]
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines))
    print("%s: %d space ranges, %d printable ranges, %d right-to-left ranges, "
          "%d lower-case runs (%d mappings)"
          % (args.output, len(ranges["space"]), len(ranges["print"]), len(ranges["rtl"]),
             len(runs), len(lower)),
          file=sys.stderr)


if __name__ == "__main__":
    main()
