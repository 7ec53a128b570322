#pragma once

// The Mandarin readings of the Han characters of GBK, without tones, made
// from the Unicode Han database when the program is built
// (makepinyintable.py). Plain data; pinyin.h reads it.

#include <QtGlobal>

namespace pinyin::table {

// Two-byte GBK codes: lead bytes 0x81 to 0xFE, trail bytes 0x40 to 0xFE.
constexpr int FirstLead = 0x81;
constexpr int FirstTrail = 0x40;
constexpr int Trails = 0xFF - FirstTrail;
constexpr int CodeCount = (0xFF - FirstLead) * Trails;

// The readings of one or more characters.
struct ReadingSet {
    quint16 firstSyllable; // in SetSyllables
    quint8 syllableCount;
    quint16 firstPrefix; // in SetPrefixes
    quint8 prefixCount;
    quint8 longest;   // letters of the longest reading
    quint32 letters;  // bit n: letter 'a' + n is in a reading
    quint32 initials; // bit n: a reading starts with letter 'a' + n
};

// A leading part of a reading, as a node of the trie of all syllables, and
// the number of entries right after it that are longer parts starting with
// it.
struct Prefix {
    quint16 node;
    quint8 length;
    quint8 skip;
};

// The toneless syllables, in alphabetical order, and the letters of the
// longest.
extern const int SyllableCount;
extern const int LongestReading;
extern const char* const Syllables[];
// The reading set of each two-byte code, by (lead - FirstLead) * Trails +
// (trail - FirstTrail); 0 for a code without readings.
extern const quint16 SetOfCode[CodeCount];
// Set 0 is empty.
extern const int SetCount;
extern const ReadingSet Sets[];
// The syllables of each set, as indexes into Syllables.
extern const quint16 SetSyllables[];
// Each set's leading parts of its readings, in alphabetical order.
extern const Prefix SetPrefixes[];
// The trie: node 0 is the empty start; Children[node][letter - 'a'] is the
// node one letter on, 0 for none.
extern const int NodeCount;
extern const quint16 Children[][26];

} // namespace pinyin::table
