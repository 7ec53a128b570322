#pragma once

// The one rule by which the find box and the gallery's filter match a
// record against what the user typed. A record matches when
// - its name or its address holds the typed text, ASCII letters in either
//   case, every other character exactly (gbkContainsIgnoringCase); or
// - its name holds a run of consecutive characters that the typed text
//   spells, once spaces and apostrophes are taken out of it and its ASCII
//   letters are small: each Han character of the run by any one of its
//   readings (pinyin.h), in full or by any leading part of it, and every
//   other character by itself, ASCII letters in either case. A typed "u"
//   also stands for ü ("v"). So 小红 is found by "xiaohong", "xiao hong",
//   "xh", "xhong" and "xho", 长发 by "zhangfa" and "changf".
// A text with a character that GBK cannot hold matches nothing; the empty
// text matches every record.

#include "gbkfind.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

// A record in brief, so that a search can pass over one that cannot match
// without reading it. Each part only ever holds too much, never too little.
// A search reads one for each record it passes, so it is kept small.
struct RecordSummary {
    // The bytes of the name and the address: each ASCII letter (either
    // case) and digit a bit of its own, every other byte one of the other
    // 28 bits that it shares with others (findtext.cpp).
    quint64 bytes = 0;
    // The pairs of characters one after the other in the name or the
    // address, hashed to one of 64 bits each.
    quint64 pairs = 0;
    // The characters of the name that are no ASCII letters, hashed to one
    // of 32 bits each.
    quint32 nameOthers = 0;
    // Bit n: letter 'a' + n is in a reading of a Han character of the name
    // or is an ASCII letter of it; "u" is set with every "v".
    quint32 nameLetters : 26 = 0;
    // The name has a character with readings.
    quint32 nameReads : 1 = 0;
    // The same as nameLetters for the first letters of the readings, and
    // the ASCII letters.
    quint32 nameInitials : 26 = 0;
    // The most typed characters that the name can spell.
    quint16 nameReach = 0;
    // The bytes of the longer of the name and the address, 0xFFFF for that
    // many or more.
    quint16 longest = 0;
};
static_assert(sizeof(RecordSummary) == 32);

RecordSummary summarizeRecord(QByteArrayView name, QByteArrayView address);
// What a record not summed up yet counts as: one that may match anything.
RecordSummary unsummarizedRecord();

class FindText {
public:
    // The empty text.
    FindText();
    explicit FindText(const QString& typed);
    // A text given as GBK bytes; it may hold any bytes.
    static FindText fromGbk(QByteArrayView typed);

    // Nothing typed: every record matches.
    bool isEmpty() const { return m_typed.isEmpty() && !m_nothing; }
    // A character that GBK cannot hold: no record matches.
    bool matchesNothing() const { return m_nothing; }
    // The typed characters.
    qsizetype length() const { return qsizetype(m_chars.size()); }

    // Whether the record matches. With a `summary` of it, the parts of the
    // rule that it rules out are not tried; the answer is the same. The work
    // done (characters compared, bytes scanned) is added to `steps`.
    bool matchesRecord(QByteArrayView name, QByteArrayView address, quint64& steps,
                       const RecordSummary* summary = nullptr) const;
    bool matchesRecord(QByteArrayView name, QByteArrayView address) const;
    // The same for a record whose texts come from `record.name()` and
    // `record.address()`, asked for only when the rule needs them.
    template <typename Record>
    bool matches(const Record& record, const RecordSummary* summary, quint64& steps) const {
        if (m_nothing)
            return false;
        if (m_typed.isEmpty())
            return true;
        if ((!summary || mayHoldTyped(*summary)) &&
            (holdsTyped(record.name(), steps) || holdsTyped(record.address(), steps)))
            return true;
        return spellingMayFind(summary) && spelledInName(record.name(), steps);
    }
    // False only when the record of `summary` cannot match.
    bool mayMatch(const RecordSummary& summary) const {
        return mayHoldTyped(summary) || maySpell(summary);
    }

    // Whether every record that this text matches also matches `before`
    // cut to its first `beforeLength` characters (all of them for -1): so
    // when this text is `before` with more typed after it.
    bool narrows(const FindText& before, qsizetype beforeLength = -1) const;

private:
    void prepare();
    // Asked of every record a search passes: inline.
    bool mayHoldTyped(const RecordSummary& summary) const {
        return (m_typed.size() <= summary.longest || summary.longest == 0xFFFF) &&
               ((m_typedBytes & ~summary.bytes) | (m_typedPairs & ~summary.pairs)) == 0;
    }
    bool maySpell(const RecordSummary& summary) const {
        return !m_spelling.empty() &&
               (m_spellingDropped || (m_spellingHasLetter && summary.nameReads)) &&
               (m_spellingLetters & ~summary.nameLetters) == 0 &&
               (m_spellingOthers & ~summary.nameOthers) == 0 &&
               (m_firstInitial == 0 || (m_firstInitial & summary.nameInitials) != 0) &&
               m_spelling.size() <= summary.nameReach;
    }
    bool holdsTyped(QByteArrayView text, quint64& steps) const;
    bool spellingMayFind(const RecordSummary* summary) const;
    bool spelledInName(QByteArrayView name, quint64& steps) const;
    int slotOf(gbk::FoldedChar c) const;

    QByteArray m_typed;
    bool m_nothing = false;
    gbk::FoldedNeedle m_needle;
    quint64 m_typedBytes = 0; // as RecordSummary::bytes
    quint64 m_typedPairs = 0; // as RecordSummary::pairs
    // The typed characters, and those that spell: the typed ones without
    // spaces and apostrophes.
    std::vector<gbk::FoldedChar> m_chars;
    std::vector<gbk::FoldedChar> m_spelling;
    // Whether spelling can find a record that the typed text as it stands
    // does not: it had spaces or apostrophes taken out, or it has letters
    // that a reading may give.
    bool m_spellingDropped = false;
    bool m_spellingHasLetter = false;
    quint32 m_spellingLetters = 0; // as RecordSummary::nameLetters
    quint32 m_spellingOthers = 0;  // as RecordSummary::nameOthers
    quint32 m_firstInitial = 0;    // the first spelling letter, when it is one
    // Where in the spelling each leading part of a reading can be read:
    // for the trie node of each part, a bit set of the start positions
    // (`m_words` words a node), and the same for the spelling's characters
    // themselves, by the slot that slotOf gives them.
    int m_words = 0;
    std::vector<quint64> m_partAt;
    std::vector<quint64> m_charAt;
    std::vector<std::pair<gbk::FoldedChar, int>> m_slots; // sorted by character
    qint16 m_asciiSlot[128];
    // With one word a node: where each reading set moves position 0 to;
    // empty when the spelling starts with no letter.
    std::vector<quint64> m_setStart;
};
