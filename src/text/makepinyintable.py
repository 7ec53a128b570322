#!/usr/bin/env python3
"""Makes the pinyin table that the program compiles in.

    makepinyintable.py Unihan_Readings.txt.bz2 pinyintable.cpp

Reads the Mandarin readings of the Unicode Han database (the fields
kMandarin, kHanyuPinyin and kXHC1983 of Unihan_Readings.txt, as Debian's
unicode-data package ships it) and writes, for every Han character that a
two-byte GBK code holds, the set of its readings without tones, with u-umlaut
written "v". A compatibility ideograph takes the readings of the character it
stands for. The layout is declared in pinyintable.h.
"""

import bz2
import sys
import unicodedata

FIELDS = ("kMandarin", "kHanyuPinyin", "kXHC1983")
LEADS = range(0x81, 0xFF)
TRAILS = range(0x40, 0xFF)


def toneless(reading):
    """A reading without its tone marks, u-umlaut as v; None when it holds
    anything else than the letters of pinyin."""
    letters = ""
    for ch in unicodedata.normalize("NFD", reading):
        if ch == "\u0308":  # the umlaut of u
            if not letters.endswith("u"):
                return None
            letters = letters[:-1] + "v"
        elif unicodedata.combining(ch):
            continue  # tone marks, and the circumflex of e
        else:
            letters += ch
    letters = letters.lower()
    if not letters or not all("a" <= ch <= "z" for ch in letters):
        return None
    return letters


def read_readings(path):
    readings = {}
    with bz2.open(path, "rt", encoding="utf-8") as source:
        for line in source:
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t", 2)
            if field not in FIELDS:
                continue
            if field == "kMandarin":
                spelled = value.split()
            else:
                # "location,location:reading,reading" entries.
                spelled = []
                for entry in value.split():
                    spelled += entry.split(":", 1)[1].split(",")
            for reading in spelled:
                letters = toneless(reading)
                if letters is None:
                    sys.exit(f"{code} {field}: cannot read the reading {reading!r}")
                readings.setdefault(int(code[2:], 16), set()).add(letters)
    return readings


def gbk_character(lead, trail):
    try:
        text = bytes([lead, trail]).decode("gbk")
    except UnicodeDecodeError:
        return None
    return text if len(text) == 1 else None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    readings = read_readings(sys.argv[1])

    # Each GBK code's reading set, the sets numbered from 1 in order of
    # first use.
    set_numbers = {}
    char_sets = []
    for lead in LEADS:
        for trail in TRAILS:
            ch = gbk_character(lead, trail)
            found = None
            if ch is not None:
                found = readings.get(ord(ch)) or readings.get(ord(unicodedata.normalize("NFC", ch)))
            if not found:
                char_sets.append(0)
                continue
            key = tuple(sorted(found))
            if key not in set_numbers:
                set_numbers[key] = len(set_numbers) + 1
            char_sets.append(set_numbers[key])
    sets = sorted(set_numbers, key=set_numbers.get)

    syllables = sorted({syllable for key in sets for syllable in key})
    syllable_numbers = {s: n for n, s in enumerate(syllables)}

    # The trie of the syllables' leading parts; node 0 is the empty start.
    prefixes = sorted({s[:length] for s in syllables for length in range(1, len(s) + 1)})
    node_numbers = {"": 0}
    for prefix in prefixes:
        node_numbers[prefix] = len(node_numbers)
    children = [[0] * 26 for _ in node_numbers]
    for prefix, node in node_numbers.items():
        if prefix:
            children[node_numbers[prefix[:-1]]][ord(prefix[-1]) - ord("a")] = node

    out = []
    emit = out.append
    emit("// Made by makepinyintable.py from Unihan_Readings.txt of the Unicode Han")
    emit("// database (Unicode, Inc., under the Unicode licence, see README.md). Changed")
    emit("// from the source: the tones are dropped, u-umlaut is written v, and only the")
    emit("// characters of GBK are kept. Do not edit.")
    emit("")
    emit('#include "pinyintable.h"')
    emit("")
    emit("namespace pinyin::table {")
    emit("")
    emit(f"const int SyllableCount = {len(syllables)};")
    emit(f"const int LongestReading = {max(len(s) for s in syllables)};")
    emit(f"const int SetCount = {len(sets) + 1};")
    emit(f"const int NodeCount = {len(node_numbers)};")
    emit("")

    def numbers(values, per_line=16):
        values = list(values)
        for start in range(0, len(values), per_line):
            emit("    " + ", ".join(str(v) for v in values[start:start + per_line]) + ",")

    emit(f"const char* const Syllables[{len(syllables)}] = {{")
    for start in range(0, len(syllables), 10):
        emit("    " + " ".join(f'"{s}",' for s in syllables[start:start + 10]))
    emit("};")
    emit("")

    emit("const quint16 SetOfCode[CodeCount] = {")
    numbers(char_sets, 24)
    emit("};")
    emit("")

    set_syllables = []
    set_prefixes = []
    rows = ["    {0, 0, 0, 0, 0, 0, 0},"]
    for key in sets:
        first_syllable = len(set_syllables)
        set_syllables += [syllable_numbers[s] for s in key]
        # Every leading part of the set's readings, in the trie's order: a
        # part comes before the longer ones it starts, which follow it as a
        # block of `skip` entries.
        parts = sorted({s[:length] for s in key for length in range(1, len(s) + 1)})
        first_prefix = len(set_prefixes)
        for index, part in enumerate(parts):
            skip = 0
            while index + 1 + skip < len(parts) and parts[index + 1 + skip].startswith(part):
                skip += 1
            set_prefixes.append((node_numbers[part], len(part), skip))
        letters = 0
        initials = 0
        for s in key:
            for ch in s:
                letters |= 1 << (ord(ch) - ord("a"))
            initials |= 1 << (ord(s[0]) - ord("a"))
        longest = max(len(s) for s in key)
        rows.append(f"    {{{first_syllable}, {len(key)}, {first_prefix}, {len(parts)}, "
                    f"{longest}, {letters:#x}, {initials:#x}}},")
    emit(f"const ReadingSet Sets[{len(sets) + 1}] = {{")
    out.extend(rows)
    emit("};")
    emit("")
    emit(f"const quint16 SetSyllables[{len(set_syllables)}] = {{")
    numbers(set_syllables, 20)
    emit("};")
    emit("")
    emit(f"const Prefix SetPrefixes[{len(set_prefixes)}] = {{")
    for start in range(0, len(set_prefixes), 8):
        emit("    " + " ".join(f"{{{n}, {d}, {s}}}," for n, d, s in set_prefixes[start:start + 8]))
    emit("};")
    emit("")
    emit(f"const quint16 Children[{len(node_numbers)}][26] = {{")
    for row in children:
        emit("    {" + ", ".join(str(v) for v in row) + "},")
    emit("};")
    emit("")
    emit("} // namespace pinyin::table")

    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
