#include "findtext.h"

#include "gbktext.h"
#include "pinyin.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using gbk::FoldedChar;
namespace table = pinyin::table;

// The byte values marked 0x80 in `seen` as RecordSummary::bytes holds them:
// bits 0 to 25 the ASCII letters, capitals with their small ones; bits 26
// to 35 the digits; bits 36 to 63 every other byte, folded: byte b on bit
// 36 + j where j is one of (b mod 64), (b mod 64) - 28, (b mod 64) - 56
// that lies in 0 to 27, so that the bytes of a range of double-byte
// characters spread over all 28.
quint64 packSeen(const std::array<uchar, 256>& seen) {
    quint64 words[4] = {};
#if defined(__x86_64__)
    for (int word = 0; word < 4; ++word) {
        for (int part = 0; part < 4; ++part) {
            const __m128i sixteen = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(seen.data() + word * 64 + part * 16));
            words[word] |= quint64(unsigned(_mm_movemask_epi8(sixteen))) << (part * 16);
        }
    }
#else
    for (int c = 0; c < 256; ++c) {
        if (seen[size_t(c)])
            words[c >> 6] |= quint64(1) << (c & 63);
    }
#endif
    // "0" to "9" are bytes 0x30 to 0x39; "A" to "Z" 0x41 to 0x5A and "a" to
    // "z" 0x61 to 0x7A.
    constexpr quint64 Digits = quint64(0x3FF) << 48;
    constexpr quint64 Capitals = quint64(0x3FFFFFF) << 1;
    constexpr quint64 Smalls = quint64(0x3FFFFFF) << 33;
    const quint64 letters = ((words[1] & Capitals) >> 1) | ((words[1] & Smalls) >> 33);
    const quint64 digits = (words[0] & Digits) >> 48;
    quint64 others = (words[0] & ~Digits) | (words[1] & ~(Capitals | Smalls)) | words[2] | words[3];
    others = (others | (others >> 28) | (others >> 56)) & 0xFFFFFFF;
    return letters | digits << 26 | others << 36;
}

void markSeen(std::array<uchar, 256>& seen, QByteArrayView text) {
    const auto* p = reinterpret_cast<const uchar*>(text.data());
    const auto* end = p + text.size();
    for (; end - p >= 4; p += 4) {
        seen[p[0]] = 0x80;
        seen[p[1]] = 0x80;
        seen[p[2]] = 0x80;
        seen[p[3]] = 0x80;
    }
    for (; p < end; ++p)
        seen[*p] = 0x80;
}

// The bytes of one or two texts, capitals counted as small letters. Folding
// every byte, the second byte of a double-byte character too, only ever
// adds to what a record seems to hold: a match is never ruled out by it.
quint64 bytesOf(QByteArrayView first, QByteArrayView second = {}) {
    std::array<uchar, 256> seen{};
    markSeen(seen, first);
    markSeen(seen, second);
    return packSeen(seen);
}

bool isLetter(FoldedChar c) {
    return c >= 'a' && c <= 'z';
}

quint32 letterBit(FoldedChar c) {
    return quint32(1) << (c - 'a');
}

// A character's bit in RecordSummary::nameOthers.
quint32 otherBit(FoldedChar c) {
    return quint32(1) << ((quint64(c) * 0x9E3779B97F4A7C15u) >> 59);
}

// A typed "u" stands for ü as well: whatever holds a "v" counts as holding
// a "u" too.
quint32 withUForV(quint32 letters) {
    return (letters & letterBit('v')) ? letters | letterBit('u') : letters;
}

// Typed characters that only separate syllables: spaces and apostrophes, ASCII
// and full width ones (GBK A1A1 is U+3000, A1AE and A1AF U+2018 and U+2019).
bool separatesSyllables(FoldedChar c) {
    return c == ' ' || c == '\'' || c == 0xA1A1 || c == 0xA1AE || c == 0xA1AF;
}

// The bit of two characters one after the other in RecordSummary::pairs.
int pairBit(FoldedChar first, FoldedChar second) {
    return int(((quint64(first) << 16 | second) * 0x9E3779B97F4A7C15u) >> 58);
}

void addPairs(quint64& pairs, QByteArrayView text) {
    // A long text holds most pairs anyway: it counts as holding all of them.
    if (text.size() > 512) {
        pairs = ~quint64(0);
        return;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(text.data());
    FoldedChar before = 0;
    for (qsizetype pos = 0; pos < text.size();) {
        qsizetype length;
        const FoldedChar c = gbk::foldedCharAt(bytes, text.size(), pos, length);
        if (pos > 0)
            pairs |= quint64(1) << pairBit(before, c);
        before = c;
        pos += length;
    }
}

std::vector<FoldedChar> charsOf(QByteArrayView text) {
    std::vector<FoldedChar> chars;
    const auto* bytes = reinterpret_cast<const uchar*>(text.data());
    for (qsizetype pos = 0; pos < text.size();) {
        qsizetype length;
        chars.push_back(gbk::foldedCharAt(bytes, text.size(), pos, length));
        pos += length;
    }
    return chars;
}

} // namespace

RecordSummary summarizeRecord(QByteArrayView name, QByteArrayView address) {
    RecordSummary summary;
    summary.bytes = bytesOf(name, address);
    addPairs(summary.pairs, name);
    addPairs(summary.pairs, address);
    summary.longest = quint16(std::min<qsizetype>(std::max(name.size(), address.size()), 0xFFFF));
    const auto* bytes = reinterpret_cast<const uchar*>(name.data());
    quint32 letters = 0;
    quint32 initials = 0;
    int reach = 0;
    for (qsizetype pos = 0; pos < name.size();) {
        qsizetype length;
        const FoldedChar c = gbk::foldedCharAt(bytes, name.size(), pos, length);
        pos += length;
        if (isLetter(c)) {
            letters |= letterBit(c);
            initials |= letterBit(c);
        } else {
            summary.nameOthers |= otherBit(c);
        }
        const quint16 setIndex = pinyin::readingSet(c);
        const table::ReadingSet& set = table::Sets[setIndex];
        letters |= set.letters;
        initials |= set.initials;
        summary.nameReads = summary.nameReads || setIndex != 0;
        reach += std::max(1, int(set.longest));
    }
    summary.nameLetters = withUForV(letters);
    summary.nameInitials = withUForV(initials);
    summary.nameReach = quint16(std::min(reach, 0xFFFF));
    return summary;
}

RecordSummary unsummarizedRecord() {
    constexpr quint32 AllLetters = (quint32(1) << 26) - 1;
    RecordSummary summary;
    summary.bytes = ~quint64(0);
    summary.pairs = ~quint64(0);
    summary.nameOthers = ~quint32(0);
    summary.nameLetters = AllLetters;
    summary.nameInitials = AllLetters;
    summary.nameReach = 0xFFFF;
    summary.longest = 0xFFFF;
    summary.nameReads = true;
    return summary;
}

FindText::FindText() {
    prepare();
}

FindText::FindText(const QString& typed) {
    m_typed = gbk::fromUnicode(typed);
    // A character GBK cannot hold is in no record (it is no "?").
    m_nothing = gbk::toUnicode(m_typed) != typed;
    if (m_nothing)
        m_typed.clear();
    prepare();
}

FindText FindText::fromGbk(QByteArrayView typed) {
    FindText text;
    text.m_typed = typed.toByteArray();
    text.prepare();
    return text;
}

void FindText::prepare() {
    m_needle = gbk::FoldedNeedle(m_typed);
    m_typedBytes = bytesOf(m_typed);
    m_typedPairs = 0;
    addPairs(m_typedPairs, m_typed);
    m_chars = charsOf(m_typed);
    m_spelling.clear();
    for (const FoldedChar c : m_chars) {
        if (!separatesSyllables(c))
            m_spelling.push_back(c);
    }
    const int count = int(m_spelling.size());
    m_spellingDropped = m_spelling.size() != m_chars.size();
    m_spellingHasLetter = false;
    m_spellingLetters = 0;
    m_spellingOthers = 0;
    for (const FoldedChar c : m_spelling) {
        if (isLetter(c)) {
            m_spellingHasLetter = true;
            m_spellingLetters |= letterBit(c);
        } else {
            m_spellingOthers |= otherBit(c);
        }
    }
    m_firstInitial = count > 0 && isLetter(m_spelling[0]) ? letterBit(m_spelling[0]) : 0;

    // Bit positions 0 to `count`: the number of spelling characters read.
    m_words = count / 64 + 1;
    const auto setBit = [this](std::vector<quint64>& bits, int slot, int pos) {
        bits[size_t(slot * m_words + pos / 64)] |= quint64(1) << (pos % 64);
    };
    m_partAt.assign(count > 0 ? size_t(table::NodeCount * m_words) : 0, 0);
    for (int start = 0; start < count; ++start) {
        // The trie nodes that the spelling from `start` on reads as; a "u"
        // leads to "v" as well; no syllable has two of them, so four nodes
        // are more than enough.
        std::array<quint16, 4> nodes{};
        int nodeCount = 1;
        for (int pos = start; pos < count && nodeCount > 0; ++pos) {
            const FoldedChar c = m_spelling[size_t(pos)];
            if (!isLetter(c))
                break;
            std::array<quint16, 4> next{};
            int nextCount = 0;
            for (int i = 0; i < nodeCount; ++i) {
                for (const FoldedChar letter : {c, FoldedChar(c == 'u' ? 'v' : 0)}) {
                    if (letter == 0)
                        continue;
                    if (const quint16 child = table::Children[nodes[size_t(i)]][letter - 'a']) {
                        if (nextCount < 4)
                            next[size_t(nextCount++)] = child;
                        setBit(m_partAt, child, start);
                    }
                }
            }
            nodes = next;
            nodeCount = nextCount;
        }
    }

    // With one word of positions, where each reading set moves position 0,
    // the only one that most characters of a name see: only sets with a
    // reading that starts with the spelling's first letter move it.
    m_setStart.assign(m_words == 1 && m_firstInitial ? size_t(table::SetCount) : 0, 0);
    // A typed "u" reads a "v" as well.
    const quint32 firstLetters =
        m_firstInitial == letterBit('u') ? m_firstInitial | letterBit('v') : m_firstInitial;
    for (int setIndex = 1; setIndex < int(m_setStart.size()); ++setIndex) {
        const table::ReadingSet& set = table::Sets[setIndex];
        if ((set.initials & firstLetters) == 0)
            continue;
        for (int i = set.firstPrefix; i < set.firstPrefix + set.prefixCount; ++i) {
            const table::Prefix& part = table::SetPrefixes[i];
            m_setStart[size_t(setIndex)] |= (m_partAt[part.node] & 1) << part.length;
        }
    }

    std::fill(std::begin(m_asciiSlot), std::end(m_asciiSlot), qint16(-1));
    m_slots.clear();
    std::vector<FoldedChar> distinct = m_spelling;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const FoldedChar c : distinct) {
        const int slot = int(m_slots.size());
        m_slots.emplace_back(c, slot);
        if (c < 128)
            m_asciiSlot[c] = qint16(slot);
    }
    // Only the two-byte ones are looked up in m_slots.
    m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(),
                                 [](const auto& entry) { return entry.first < 128; }),
                  m_slots.end());
    m_charAt.assign(distinct.size() * size_t(m_words), 0);
    for (int pos = 0; pos < count; ++pos)
        setBit(m_charAt, slotOf(m_spelling[size_t(pos)]), pos);
}

int FindText::slotOf(FoldedChar c) const {
    if (c < 128)
        return m_asciiSlot[c];
    if (m_slots.empty())
        return -1;
    const auto at =
        std::lower_bound(m_slots.begin(), m_slots.end(), c,
                         [](const auto& entry, FoldedChar c) { return entry.first < c; });
    return at != m_slots.end() && at->first == c ? at->second : -1;
}

bool FindText::matchesRecord(QByteArrayView name, QByteArrayView address) const {
    quint64 steps = 0;
    const bool found = matchesRecord(name, address, steps);
    gbk::countSearchSteps(steps);
    return found;
}

bool FindText::matchesRecord(QByteArrayView name, QByteArrayView address, quint64& steps,
                             const RecordSummary* summary) const {
    struct Texts {
        QByteArrayView name() const { return nameText; }
        QByteArrayView address() const { return addressText; }
        QByteArrayView nameText;
        QByteArrayView addressText;
    };
    return matches(Texts{name, address}, summary, steps);
}

bool FindText::holdsTyped(QByteArrayView text, quint64& steps) const {
    return gbk::containsFolded(text, m_needle, steps);
}

bool FindText::spellingMayFind(const RecordSummary* summary) const {
    // Without spaces or apostrophes taken out and without letters, the
    // spelling finds only what the typed text as it stands found.
    return (m_spellingDropped || m_spellingHasLetter) && !m_spelling.empty() &&
           (!summary || maySpell(*summary));
}

// The name is read once, character by character, keeping the set of
// positions in the spelling that a run of the name's characters ending
// there has read up to (position 0: a run may start at every character).
// A character moves each position on by each leading part of its readings
// that the spelling shows there, and by one where the spelling shows the
// character itself. The spelling is in the name when its end is reached.
bool FindText::spelledInName(QByteArrayView name, quint64& steps) const {
    const auto* bytes = reinterpret_cast<const uchar*>(name.data());
    const qsizetype size = name.size();
    const int count = int(m_spelling.size());
    // A character of one byte spells one letter at most, one of two bytes
    // its longest reading.
    if (count > size * std::max(1, (table::LongestReading + 1) / 2))
        return false;
    const table::Prefix* prefixes = table::SetPrefixes;
    const quint64* partAt = m_partAt.data();
    quint64 work = 0;

    if (m_words == 1) {
        const quint64 end = quint64(1) << count;
        quint64 reach = 1;
        for (qsizetype pos = 0; pos < size;) {
            qsizetype length;
            const FoldedChar c = gbk::foldedCharAt(bytes, size, pos, length);
            pos += length;
            quint64 next = 1;
            if (const int slot = slotOf(c); slot >= 0)
                next |= (reach & m_charAt[size_t(slot)]) << 1;
            const quint16 setIndex = pinyin::readingSet(c);
            if (reach == 1) {
                if (!m_setStart.empty())
                    next |= m_setStart[setIndex];
                ++work;
                if (next & end) {
                    steps += work;
                    return true;
                }
                reach = next;
                continue;
            }
            const table::ReadingSet& set = table::Sets[setIndex];
            for (int i = set.firstPrefix, last = i + set.prefixCount; i < last; ++i) {
                const table::Prefix& part = prefixes[i];
                const quint64 at = reach & partAt[part.node];
                ++work;
                if (at == 0)
                    i += part.skip; // nor any longer part from there
                else
                    next |= at << part.length;
            }
            ++work;
            if (next & end) {
                steps += work;
                return true;
            }
            reach = next;
        }
        steps += work;
        return false;
    }

    // A long spelling: the same in several words. Each character moves the
    // positions on by at most a word, so only the words up to one past the
    // highest one in use are looked at.
    const int words = m_words;
    const int endWord = count / 64;
    const quint64 endBit = quint64(1) << (count % 64);
    std::vector<quint64> reach(size_t(words), 0);
    std::vector<quint64> next(size_t(words), 0);
    reach[0] = 1;
    int top = 0;
    // Adds `bits` & reach, moved on by `by`, to next; false when that is
    // nothing.
    const auto moveOn = [&](const quint64* bits, int by) {
        bool any = false;
        for (int w = 0; w <= top; ++w) {
            const quint64 at = reach[size_t(w)] & bits[w];
            if (at == 0)
                continue;
            any = true;
            next[size_t(w)] |= at << by;
            if (w + 1 < words)
                next[size_t(w + 1)] |= at >> (64 - by);
        }
        work += quint64(top + 1);
        return any;
    };
    bool found = false;
    for (qsizetype pos = 0; pos < size && !found;) {
        qsizetype length;
        const FoldedChar c = gbk::foldedCharAt(bytes, size, pos, length);
        pos += length;
        const int nextTop = std::min(top + 1, words - 1);
        std::fill(next.begin(), next.begin() + nextTop + 1, 0);
        next[0] = 1;
        if (const int slot = slotOf(c); slot >= 0)
            moveOn(&m_charAt[size_t(slot * words)], 1);
        const table::ReadingSet& set = table::Sets[pinyin::readingSet(c)];
        for (int i = set.firstPrefix, last = i + set.prefixCount; i < last; ++i) {
            const table::Prefix& part = prefixes[i];
            if (!moveOn(partAt + part.node * words, part.length))
                i += part.skip;
        }
        found = (next[size_t(endWord)] & endBit) != 0;
        top = nextTop;
        while (top > 0 && next[size_t(top)] == 0)
            --top;
        std::swap(reach, next);
    }
    steps += work;
    return found;
}

bool FindText::narrows(const FindText& before, qsizetype beforeLength) const {
    if (beforeLength < 0 || beforeLength > before.length())
        beforeLength = before.length();
    if (m_nothing || beforeLength == 0)
        return true;
    if (before.m_nothing || length() < beforeLength ||
        !std::equal(before.m_chars.begin(), before.m_chars.begin() + beforeLength, m_chars.begin()))
        return false;
    // A text of spaces and apostrophes only is matched as typed, never
    // spelled: what is typed after it may spell names it did not match.
    const bool spells = std::any_of(before.m_chars.begin(), before.m_chars.begin() + beforeLength,
                                    [](FoldedChar c) { return !separatesSyllables(c); });
    return spells || m_spelling.empty();
}
