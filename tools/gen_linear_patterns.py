#!/usr/bin/env python3
"""Prints src/symbol/linear_patterns.hpp, the element patterns of the linear
symbologies, from the tables under data/standards/: Code 128 (ISO/IEC 15417),
Code 93 (ANSI/AIM BC5), Code 39 (ISO/IEC 16388), Codabar (EN 798), EAN/UPC
(ISO/IEC 15420) and 2 of 5 (ISO/IEC 16390).

Each table is checked before it is written: the values complete and in order,
every pattern of the right number of elements and modules, the wide elements
counted where the symbology fixes their number, and the EAN number sets
related as the standard relates them (set C is set A inverted, set B is set C
reversed).

Usage: tools/gen_linear_patterns.py > src/symbol/linear_patterns.hpp
(tools/regenerate writes every generated file)
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def fail(msg):
    sys.exit(f"gen_linear_patterns: {msg}")


def rows(name):
    for line in (ROOT / "data/standards" / name).read_text().splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            yield line.split()


def check(cond, msg):
    if not cond:
        fail(msg)


def string_array(name, patterns, per_line, label, lines):
    """A constexpr table of the patterns stored inline, `per_line` patterns per
    source line, each line ending in the comment label(first, last) of the
    patterns on it."""
    lines.append(f"inline constexpr {table_type(patterns)} {name} = {{")
    for i in range(0, len(patterns), per_line):
        part = patterns[i:i + per_line]
        cells = " ".join(f'"{p}",' for p in part)
        lines.append(f"    {cells}  // {label(i, i + len(part))}")
    lines.append("};")


def table_type(patterns):
    """Inline characters rather than pointers: no relocations at start-up."""
    return f"text::StringTable<{len(patterns)}, {max(map(len, patterns))}>"


def names(labels):
    return lambda first, last: " ".join(labels[first:last])


def code128(lines):
    widths = {}
    for r in rows("code128-patterns.txt"):
        value = int(r[0])
        n = 7 if value == 106 else 6
        w = r[1:1 + n]
        check(all(x in "1234" for x in w), f"code128 {value}: widths {w}")
        check(sum(map(int, w)) == (13 if value == 106 else 11), f"code128 {value}: module count")
        check(value not in widths, f"code128 {value} twice")
        widths[value] = "".join(w)
    check(sorted(widths) == list(range(107)), "code128: values 0..106")
    lines += [
        "namespace code128 {",
        "",
        "// Bar/space widths of the symbol characters 0..105, ISO/IEC 15417, Table 1.",
    ]
    string_array("kPatterns", [widths[v] for v in range(106)], 10, lambda first, last: str(first), lines)
    lines += [
        "// The stop character with its final 2-module bar.",
        f'inline constexpr std::string_view kStop = "{widths[106]}";',
        "",
        "}  // namespace code128",
        "",
    ]


def code93(lines):
    widths, label = {}, {}
    start = stop = None
    for r in rows("code93-patterns.txt"):
        if r[0] == "start":
            start = "".join(r[1:])
            continue
        if r[0] == "stop":
            stop = "".join(r[1:])
            continue
        value = int(r[0])
        w = r[2:]
        check(len(w) == 6 and sum(map(int, w)) == 9, f"code93 {value}: widths {w}")
        check(value not in widths, f"code93 {value} twice")
        widths[value], label[value] = "".join(w), r[1]
    check(sorted(widths) == list(range(47)), "code93: values 0..46")
    check(start is not None and len(start) == 6 and sum(map(int, start)) == 9, "code93: start")
    check(stop is not None and len(stop) == 7 and sum(map(int, stop)) == 10, "code93: stop with its bar")
    lines += [
        "namespace code93 {",
        "",
        "// Bar/space widths of the character values 0..46, ANSI/AIM BC5, Table 2:",
        "// 0-9, A-Z, '-', '.', space, '$', '/', '+', '%', then ($) (%) (/) (+).",
    ]
    string_array("kPatterns", [widths[v] for v in range(47)], 10, names([label[v] for v in range(47)]), lines)
    lines += [
        f'inline constexpr std::string_view kStart = "{start}";',
        "// The stop character with its final 1-module bar.",
        f'inline constexpr std::string_view kStopWithBar = "{stop}";',
        "",
        "}  // namespace code93",
        "",
    ]


def code39(lines):
    patterns, chars = [], []
    star = None
    for r in rows("code39-patterns.txt"):
        e = "".join(r[2:])
        check(len(e) == 9 and set(e) <= set("NW") and e.count("W") == 3, f"code39 {r[1]}: {e}")
        if r[0] == "-":
            check(r[1] == "*", "code39: start/stop is '*'")
            star = e
            continue
        check(int(r[0]) == len(patterns), f"code39: value {r[0]} out of order")
        patterns.append(e)
        chars.append(r[1])
    check(len(patterns) == 43 and star is not None, "code39: 43 characters and '*'")
    lines += [
        "namespace code39 {",
        "",
        "// Elements bar, space, ..., bar of each character (N narrow, W wide), in",
        "// character value order 0..42, then the start/stop '*'. ISO/IEC 16388, Table 1.",
    ]
    string_array("kPatterns", patterns + [star], 5, names(chars + ["*"]), lines)
    lines += ["", "}  // namespace code39", ""]


def codabar(lines):
    chars, patterns = [], []
    for r in rows("codabar-patterns.txt"):
        e = "".join(r[1:])
        wide = 3 if r[0] in ":/.+ABCD" else 2
        check(len(r[0]) == 1 and r[0] not in chars, f"codabar: character {r[0]}")
        check(len(e) == 7 and set(e) <= set("NW") and e.count("W") == wide, f"codabar {r[0]}: {e}")
        chars.append(r[0])
        patterns.append(e)
    check(len(chars) == 20, "codabar: 20 characters")
    lines += [
        "namespace codabar {",
        "",
        "// Elements bar, space, ..., bar (N narrow, W wide), EN 798 character table,",
        "// in the order of kCharacters.",
        f'inline constexpr std::string_view kCharacters = "{"".join(chars)}";',
    ]
    string_array("kPatterns", patterns, 5, names(chars), lines)
    lines += ["", "}  // namespace codabar", ""]


def ean(lines):
    sets = {"L": {}, "G": {}, "R": {}}
    parity, guards = {}, {}
    for r in rows("ean-patterns.txt"):
        if r[0] == "digit":
            d, s, w, bits = int(r[1]), r[2], list(map(int, r[3:7])), r[7]
            check(sum(w) == 7 and len(bits) == 7, f"ean {s}{d}: widths {w}")
            dark = s == "R"  # R starts with a bar, L and G with a space
            run = "".join(("1" if (k % 2 == 0) == dark else "0") * x for k, x in enumerate(w))
            check(run == bits, f"ean {s}{d}: widths and modules disagree")
            sets[s][d] = bits
        elif r[0] == "parity":
            check(len(r[2]) == 6 and set(r[2]) <= set("LG"), f"ean parity {r[1]}")
            parity[int(r[1])] = r[2]
        elif r[0] == "guard":
            guards[r[1]] = r[2]
    for s in sets.values():
        check(sorted(s) == list(range(10)), "ean: digits 0..9 in each number set")
    for d in range(10):
        check(sets["R"][d] == "".join("1" if b == "0" else "0" for b in sets["L"][d]), f"ean: R{d} is L{d} inverted")
        check(sets["G"][d] == sets["R"][d][::-1], f"ean: G{d} is R{d} reversed")
    check(sorted(parity) == list(range(10)), "ean: parity of leading digits 0..9")
    left_sets = [parity[d].replace("L", "A").replace("G", "B") for d in range(10)]
    check(guards.get("normal") == "101" and guards.get("centre") == "01010", "ean: guards")

    def masks(s):
        return ", ".join(f"0b{sets[s][d]}" for d in range(10))

    lines += [
        "namespace ean {",
        "",
        "// Number sets A (L-code), B (G-code) and C (R-code) by digit, 7 modules each,",
        "// 1 = dark; ISO/IEC 15420, Table 1.",
        f"inline constexpr std::array<std::uint8_t, 10> kSetA = {{{masks('L')}}};",
        f"inline constexpr std::array<std::uint8_t, 10> kSetB = {{{masks('G')}}};",
        f"inline constexpr std::array<std::uint8_t, 10> kSetC = {{{masks('R')}}};",
        "// Number set of the six left-half characters of EAN-13 by the leading digit",
        "// (A or B); ISO/IEC 15420, Table 3.",
        f"inline constexpr {table_type(left_sets)} kLeftSets = {{"
        + ", ".join(f'"{x}"' for x in left_sets) + "};",
        "// The guard patterns, 1 = dark.",
        f"inline constexpr unsigned kNormalGuard = 0b{guards['normal']};",
        f"inline constexpr unsigned kCentreGuard = 0b{guards['centre']};",
        "",
        "}  // namespace ean",
        "",
    ]


def two_of_five(lines):
    digits = {}
    for r in rows("2of5-patterns.txt"):
        if r[0] == "digit":
            e = "".join(r[2:])
            check(len(e) == 5 and set(e) <= set("NW") and e.count("W") == 2, f"2 of 5 digit {r[1]}: {e}")
            digits[int(r[1])] = e
    check(sorted(digits) == list(range(10)), "2 of 5: digits 0..9")
    lines += [
        "namespace twoofive {",
        "",
        "// The five elements of each digit, N narrow and W wide; ISO/IEC 16390, Table 1.",
        f"inline constexpr {table_type(list(digits.values()))} kDigits = {{"
        + ", ".join(f'"{digits[d]}"' for d in range(10)) + "};",
        "",
        "}  // namespace twoofive",
        "",
    ]


def main():
    lines = [
        "// Generated by tools/gen_linear_patterns.py from data/standards/code128-patterns.txt,",
        "// code93-patterns.txt, code39-patterns.txt, codabar-patterns.txt, ean-patterns.txt",
        "// and 2of5-patterns.txt. Do not edit by hand, run the generator again.",
        "//",
        "// The element patterns of the linear symbologies, each in its encoder's",
        "// namespace.",
        "// clang-format off",
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstdint>",
        "#include <string_view>",
        "",
        '#include "text/string_table.hpp"',
        "",
        "namespace markforge::symbol {",
        "",
    ]
    code128(lines)
    code93(lines)
    code39(lines)
    codabar(lines)
    ean(lines)
    two_of_five(lines)
    lines.append("}  // namespace markforge::symbol")
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
