#!/usr/bin/env python3
"""Generates the Pon library's UCS-2 character-type and case tables.

Reads UnicodeData.txt and DerivedAge.txt (Debian package unicode-data,
/usr/share/unicode) and writes uni_tables.inc beside this script:

    python3 gen_uni_tables.py [--data DIR] [--output FILE]

The classes and case pairs are those of the Unicode 3.0 character database,
which the library has always answered with: characters assigned later get no
class, and OVERRIDES puts back the 3.0 categories that later versions changed.
"""

import argparse
import os
import sys

MAX_AGE = (3, 0)
BMP_END = 0x10000
BASE_END = 0x200  # U+0000..U+01FF have their own tables

# Class bits of the class mask.
UPPER, LOWER, DIGIT, SPACE, PUNCT, CNTRL, BLANK, XDIGIT = 1, 2, 4, 8, 16, 32, 64, 128
ALPHA, ALNUM, GRAPH, PRINT = 256, 512, 1024, 2048

# Bits of the extended mask.
EXT_MIRRORED = 0x0001
EXT_COMBINING = 0x0002  # canonical combining class other than 0
EXT_CANONICAL = 0x0004  # has a canonical decomposition
EXT_COMPAT = 0x0008  # has a compatibility decomposition

# Numbering of the general categories and bidirectional classes (first and
# second 8-bit codes of a record); must match the enums in pon/wchar.h.
CATEGORIES = ["Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd",
              "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf",
              "Cs", "Co"]
BIDI = ["", "L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN", "ES", "ET", "AN", "CS", "NSM",
        "BN", "B", "S", "WS", "ON"]
NO_VALUE = 0xFFFF  # 16-bit code of a character without a decimal digit value

# Unicode 3.0 categories of characters whose category changed afterwards.
OVERRIDES = {
    0x00AA: ("Ll", "L"),  # feminine ordinal indicator, Lo since 6.0
    0x00AD: ("Pd", "ON"),  # soft hyphen, Cf since 4.0
    0x00BA: ("Ll", "L"),  # masculine ordinal indicator, Lo since 6.0
    0x200B: ("Zs", "WS"),  # zero width space, Cf since 4.0.1
    0x207F: ("Ll", "L"),  # superscript latin small n, Lm since 5.0
}

# Case pairs of U+0180..U+01FF that the tables carry (capital, small).
PAIRS_0180 = [(0x0182, 0x0183), (0x018B, 0x018C), (0x01A0, 0x01A1), (0x01AF, 0x01B0)] + [
    (c, c + 1) for c in range(0x01CD, 0x01DC, 2)] + [(c, c + 1) for c in range(0x01DE, 0x01ED, 2)]

# Range lists above U+01FF: (first, last) of the capital-to-small and the
# small-to-capital lists, and the block whose pairs each range carries.
# Greek and Cyrillic carry only letters that Unicode 2 already had.
UPPER_RANGES = [(0x03AC, 0x03CE), (0x0430, 0x045F), (0x0491, 0x04CC), (0x1E00, 0x1FFC),
                (0xFF41, 0xFF5A)]
LOWER_RANGES = [(0x0386, 0x03AB), (0x0401, 0x042F), (0x0490, 0x04CB), (0x1E00, 0x1FFC),
                (0xFF21, 0xFF3A)]
OLD_LETTER_AGE = (2, 1)
OLD_LETTER_BLOCKS = [(0x0370, 0x03FF), (0x0400, 0x04FF)]


def parse_age(path):
    age = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, version = (x.strip() for x in line.split(";"))
            lo, _, hi = cps.partition("..")
            lo = int(lo, 16)
            hi = int(hi, 16) if hi else lo
            v = tuple(int(x) for x in version.split("."))
            for c in range(lo, min(hi, BMP_END - 1) + 1):
                age[c] = v
    return age


def parse_data(path):
    """Fields of UnicodeData.txt per BMP code point (ranges expanded)."""
    data = {}
    first = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            c = int(fields[0], 16)
            if c >= BMP_END:
                break
            if fields[1].endswith(", First>"):
                first = c
                continue
            if fields[1].endswith(", Last>"):
                for x in range(first, c + 1):
                    data[x] = fields
                first = None
                continue
            data[c] = fields
    return data


def char_info(c, data, age):
    """(category, bidi, fields) as of Unicode 3.0; fields None when unassigned."""
    fields = data.get(c)
    if fields is None or age.get(c, (99,)) > MAX_AGE:
        return "Cn", "", None
    category, bidi = fields[2], fields[4]
    if c in OVERRIDES:
        category, bidi = OVERRIDES[c]
    return category, bidi, fields


def class_mask(c, category):
    if category == "Cn":
        return 0
    mask = 0
    group = category[0]
    if category == "Lu":
        mask |= UPPER | ALPHA | ALNUM
    elif category == "Ll":
        mask |= LOWER | ALPHA | ALNUM
    elif category in ("Lt", "Lo"):
        mask |= ALPHA | ALNUM
    elif group == "N":
        # Numbers are alphanumeric; only the ASCII digits have the digit class.
        mask |= ALNUM
    elif group in ("M", "P", "S") or category == "Lm":
        mask |= PUNCT
    if group in ("L", "M", "N", "P", "S") or category == "Co":
        mask |= GRAPH | PRINT
    if category == "Zs":
        mask |= SPACE | PRINT
    if category in ("Zl", "Zp"):
        mask |= SPACE | CNTRL
    if category in ("Cc", "Cf", "Cs"):
        mask |= CNTRL
    if 0x09 <= c <= 0x0D:
        mask |= SPACE
    if c in (0x09, 0x20):
        mask |= BLANK
    if 0x30 <= c <= 0x39:
        mask |= DIGIT | XDIGIT
    if 0x41 <= c <= 0x46 or 0x61 <= c <= 0x66:
        mask |= XDIGIT
    return mask


def type_record(c, data, age):
    category, bidi, fields = char_info(c, data, age)
    extended = 0
    value = NO_VALUE
    if fields is not None:
        if fields[9] == "Y":
            extended |= EXT_MIRRORED
        if fields[3] != "0":
            extended |= EXT_COMBINING
        if fields[5]:
            extended |= EXT_COMPAT if fields[5].startswith("<") else EXT_CANONICAL
        if fields[6]:
            value = int(fields[6])
    return (class_mask(c, category), CATEGORIES.index(category), BIDI.index(bidi), extended, value)


def build_type_tables(data, age):
    records = [type_record(c, data, age) for c in range(BMP_END)]

    base_records = []
    base_index = {}
    base = []
    for c in range(BASE_END):
        r = records[c]
        if r not in base_index:
            base_index[r] = len(base_records)
            base_records.append(r)
        base.append(base_index[r])

    table_records = []
    table_index = {}

    def number(r):
        if r not in table_index:
            table_index[r] = len(table_records)
            table_records.append(r)
        return table_index[r]

    index = [0] * 256
    pages = []
    page_numbers = {}
    for hi in range(BASE_END >> 8, 256):
        block = [number(records[(hi << 8) | lo]) for lo in range(256)]
        if all(n == block[0] for n in block):
            index[hi] = block[0]
            continue
        key = tuple(block)
        if key not in page_numbers:
            page_numbers[key] = len(pages)
            pages.append(block)
        index[hi] = 512 + 256 * page_numbers[key]
    if len(base_records) > 256 or len(table_records) > 256:
        sys.exit("too many character-type records for 8-bit record numbers")
    return base, base_records, index, [n for p in pages for n in p], table_records


def simple_case(data, age, c, field):
    category, _, fields = char_info(c, data, age)
    if fields is None or not fields[field]:
        return None
    target = int(fields[field], 16)
    if target >= BMP_END or char_info(target, data, age)[2] is None:
        return None
    return target


def case_pairs(data, age):
    """(capital, small) pairs that map onto each other in both directions."""
    pairs = []
    for capital in range(BMP_END):
        small = simple_case(data, age, capital, 13)
        if small is None or small == capital or simple_case(data, age, small, 12) != capital:
            continue
        if abs(small - capital) > 127:
            continue
        pairs.append((capital, small))
    return pairs


def within(c, bounds):
    return any(first <= c <= last for first, last in bounds)


def carried(pair, age):
    capital, small = pair
    if capital < 0x180 and small < 0x180:
        return True
    if capital < BASE_END or small < BASE_END:
        return pair in PAIRS_0180
    if not (within(capital, LOWER_RANGES) and within(small, UPPER_RANGES)):
        return False
    if any(lo <= capital <= hi for lo, hi in OLD_LETTER_BLOCKS):
        return age[capital] <= OLD_LETTER_AGE and age[small] <= OLD_LETTER_AGE
    return True


def build_case_tables(data, age):
    pairs = [p for p in case_pairs(data, age) if carried(p, age)]
    missing = [p for p in PAIRS_0180 if p not in pairs]
    if missing:
        sys.exit("case pairs not in the Unicode data: %s" % missing)
    to_upper = {small: capital - small for capital, small in pairs}
    to_lower = {capital: small - capital for capital, small in pairs}

    def ranges(mapping, bounds):
        out = []
        for first, last in bounds:
            out.append((first, last, [mapping.get(c, 0) for c in range(first, last + 1)]))
        placed = {c for first, last in bounds for c in range(first, last + 1)}
        stray = [c for c in mapping if c >= BASE_END and c not in placed]
        if stray:
            sys.exit("case mappings outside the range lists: %s" % [hex(c) for c in stray])
        return out

    upper_table = [to_upper.get(c, 0) for c in range(BASE_END)]
    lower_table = [to_lower.get(c, 0) for c in range(BASE_END)]
    return (upper_table, lower_table, ranges(to_upper, UPPER_RANGES),
            ranges(to_lower, LOWER_RANGES), len(pairs))


def rows(values, per_line, fmt):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def emit_range_list(name, ranges):
    lines = []
    for first, last, deltas in ranges:
        lines.append("inline constexpr std::int8_t %s_%04X[] = {\n%s\n};" %
                     (name, first, rows(deltas, 16, str)))
    lines.append("inline constexpr UniCaseRange %s[] = {" % name)
    for first, last, _ in ranges:
        lines.append("    {0x%04X, 0x%04X, %s_%04X}," % (first, last, name, first))
    lines.append("    {0, 0, nullptr},")
    lines.append("};")
    return "\n".join(lines)


def emit(out_path, type_tables, case_tables, sources):
    base, base_records, index, pages, table_records = type_tables
    upper_table, lower_table, upper_ranges, lower_ranges, pair_count = case_tables

    def record(r):
        return "{0x%04X, %d, %d, 0x%04X, 0x%04X}" % r

    text = """// Generated by gen_uni_tables.py from UnicodeData.txt and DerivedAge.txt
// (%s); do not edit.
// UCS-2 character-type and case tables (Unicode 3.0 assignments and case pairs).
// %d case pairs.
#pragma once

#include <cstdint>

#include "pon/wchar.h"

namespace pon::unicode {

// A range of a case list: first..last, one difference per character.
struct UniCaseRange {
    std::uint16_t first;
    std::uint16_t last;
    const std::int8_t* deltas;
};

inline constexpr std::size_t UniCharTypeTableBCount = %d;
inline constexpr std::size_t UniCharTypeTableCount = %d;

// Record number in UniCharTypeTableB of U+0000..U+01FF.
inline constexpr std::uint8_t UniCharTypeBase[512] = {
%s
};

inline constexpr UniCharType UniCharTypeTableB[UniCharTypeTableBCount] = {
%s
};

// Per high byte from U+0200 on: a record number of UniCharTypeTable for the
// whole block, or 512 plus the offset of its page in UniCharTypeData.
inline constexpr std::uint16_t UniCharTypeIndex[256] = {
%s
};

inline constexpr std::uint8_t UniCharTypeData[%d] = {
%s
};

inline constexpr UniCharType UniCharTypeTable[UniCharTypeTableCount] = {
%s
};

// Differences to the capital (UniUpperTable) and small (UniLowerTable)
// letter of U+0000..U+01FF.
inline constexpr std::int8_t UniUpperTable[512] = {
%s
};

inline constexpr std::int8_t UniLowerTable[512] = {
%s
};

// Range lists from U+0200 on, sorted by first, ended by a first of 0.
%s

%s

}  // namespace pon::unicode
""" % (sources, pair_count, len(base_records), len(table_records), rows(base, 16, str),
       rows([record(r) for r in base_records], 3, str), rows(index, 12, str), len(pages),
       rows(pages, 16, str), rows([record(r) for r in table_records], 3, str),
       rows(upper_table, 16, str), rows(lower_table, 16, str),
       emit_range_list("UniUpperRange", upper_ranges),
       emit_range_list("UniLowerRange", lower_ranges))
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default="/usr/share/unicode")
    parser.add_argument("--output", default=os.path.join(here, "uni_tables.inc"))
    args = parser.parse_args()
    age = parse_age(os.path.join(args.data, "DerivedAge.txt"))
    data = parse_data(os.path.join(args.data, "UnicodeData.txt"))
    with open(os.path.join(args.data, "DerivedAge.txt"), encoding="utf-8") as f:
        version = "Unicode " + f.readline().strip("# \n").split("-", 1)[1].rsplit(".", 1)[0]
    emit(args.output, build_type_tables(data, age), build_case_tables(data, age), version)


if __name__ == "__main__":
    main()
