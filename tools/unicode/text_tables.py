#!/usr/bin/env python3
"""Writes the C++ tables that stand in for ICU's lower-casing and PCRE2's
Unicode classes where those libraries cannot be had, from the Unicode
Character Database that Debian ships (package unicode-data).

text_tables.py UCD_FOLDER OUT.cpp --case-age X.Y --pattern-age X.Y [--extra-space HEX...]

Characters assigned after an age are left out of the tables of that group,
so that the tables know what the library they stand in for knows.
"""
import argparse
import os
import sys


def code_points(field):
    if ".." in field:
        first, last = field.split("..")
        return int(first, 16), int(last, 16)
    cp = int(field, 16)
    return cp, cp


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [part.strip() for part in line.split(";")]


def read_unicode_data(folder):
    """General category and simple lower-case mapping of every code point."""
    category, lower = {}, {}
    first = None
    for fields in data_lines(os.path.join(folder, "UnicodeData.txt")):
        cp, name, gc = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        start = first if name.endswith(", Last>") else cp
        first = None
        for c in range(start, cp + 1):
            category[c] = gc
        if fields[13]:
            lower[cp] = int(fields[13], 16)
    return category, lower


def read_property(folder, file, wanted):
    out = set()
    for fields in data_lines(os.path.join(folder, file)):
        if fields[1] == wanted:
            first, last = code_points(fields[0])
            out.update(range(first, last + 1))
    return out


def read_ages(folder):
    age = {}
    for fields in data_lines(os.path.join(folder, "DerivedAge.txt")):
        first, last = code_points(fields[0])
        version = tuple(int(x) for x in fields[1].split("."))
        for c in range(first, last + 1):
            age[c] = version
    return age


def read_special_lower(folder):
    """Unconditional full lower-case mappings, and the Final_Sigma one."""
    full, final_sigma = {}, None
    for fields in data_lines(os.path.join(folder, "SpecialCasing.txt")):
        cp = int(fields[0], 16)
        lower = [int(x, 16) for x in fields[1].split()]
        conditions = fields[4].split() if len(fields) > 4 and fields[4] else []
        if not conditions:
            full[cp] = lower
        elif conditions == ["Final_Sigma"]:
            final_sigma = (cp, lower)
    return full, final_sigma


def read_simple_folding(folder):
    fold = {}
    for fields in data_lines(os.path.join(folder, "CaseFolding.txt")):
        if fields[1] in ("C", "S"):
            fold[int(fields[0], 16)] = int(fields[2], 16)
    return fold


def ranges(cps):
    out = []
    for c in sorted(cps):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def range_table(name, cps):
    rows = ",\n".join(f"    {{0x{a:X}, 0x{b:X}}}" for a, b in ranges(cps))
    return f"constexpr Range k_{name}[] = {{\n{rows}}};\nconst std::span<const Range> {name}(k_{name});\n"


def mapping_table(name, mapping):
    rows = ",\n".join(f"    {{0x{a:X}, 0x{b:X}}}" for a, b in sorted(mapping.items()))
    return f"constexpr Mapping k_{name}[] = {{\n{rows}}};\nconst std::span<const Mapping> {name}(k_{name});\n"


def version(text):
    return tuple(int(x) for x in text.split("."))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("ucd")
    p.add_argument("out")
    p.add_argument("--case-age", type=version, required=True)
    p.add_argument("--pattern-age", type=version, required=True)
    p.add_argument("--extra-space", nargs="*", default=[])
    args = p.parse_args()

    category, simple_lower = read_unicode_data(args.ucd)
    age = read_ages(args.ucd)
    known = lambda limit: (lambda c: c in age and age[c] <= limit)
    case_known, pattern_known = known(args.case_age), known(args.pattern_age)

    full_lower, final_sigma = read_special_lower(args.ucd)
    if final_sigma is None or len(final_sigma[1]) != 1:
        sys.exit("text_tables.py: SpecialCasing.txt has no single Final_Sigma mapping")
    long_lower = {c: m for c, m in full_lower.items() if case_known(c) and m != [simple_lower.get(c, c)]}
    if any(len(m) > 3 for m in long_lower.values()):
        sys.exit("text_tables.py: a lower-case mapping longer than three code points")
    lower = {c: m for c, m in simple_lower.items() if case_known(c) and c not in long_lower}
    cased = {c for c in read_property(args.ucd, "DerivedCoreProperties.txt", "Cased") if case_known(c)}
    ignorable = {c for c in read_property(args.ucd, "DerivedCoreProperties.txt", "Case_Ignorable") if case_known(c)}

    digits = {c for c, gc in category.items() if gc == "Nd" and pattern_known(c)}
    spaces = {c for c in read_property(args.ucd, "PropList.txt", "White_Space") if pattern_known(c)}
    spaces |= {c for c, gc in category.items() if gc in ("Zs", "Zl", "Zp") and pattern_known(c)}
    spaces |= {int(x, 16) for x in args.extra_space}
    folding = {c: f for c, f in read_simple_folding(args.ucd).items() if pattern_known(c)}

    long_rows = ",\n".join(
        "    {0x%X, {%s}, %d}" % (c, ", ".join(f"0x{x:X}" for x in m), len(m)) for c, m in sorted(long_lower.items()))
    text = [
        "// Generated by tools/unicode/text_tables.py from the Unicode Character",
        "// Database; edit the generator, not this file.",
        '#include "presence/text/unicode_tables.h"',
        "",
        "namespace brivane::presence::text::tables {",
        "",
        mapping_table("lower", lower),
        f"constexpr LongMapping k_long_lower[] = {{\n{long_rows}}};",
        "const std::span<const LongMapping> long_lower(k_long_lower);",
        "",
        f"const char32_t final_sigma_from = 0x{final_sigma[0]:X};",
        f"const char32_t final_sigma_to = 0x{final_sigma[1][0]:X};",
        "",
        range_table("cased", cased),
        range_table("case_ignorable", ignorable),
        range_table("digits", digits),
        range_table("spaces", spaces),
        mapping_table("simple_folding", folding),
        "}  // namespace brivane::presence::text::tables",
        "",
    ]
    with open(args.out + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(text))
    os.replace(args.out + ".tmp", args.out)


if __name__ == "__main__":
    main()
