#pragma once

// Searching GBK text without regard to the case of ASCII letters, as the find
// box and the gallery's filter do.

#include <QByteArrayView>
#include <QtGlobal>

#include <vector>

namespace gbk {

// One character of GBK text as one value: an ASCII byte folded to lower
// case; a lead byte and the byte after it as lead * 256 + trail; a lead byte
// that ends the text, alone, as itself. The three kinds never meet, so equal
// values are equal characters (ASCII letters in either case).
using FoldedChar = quint16;

inline uchar foldAscii(uchar c) {
    return (c >= 'A' && c <= 'Z') ? uchar(c + ('a' - 'A')) : c;
}

// The character at `pos`, a character boundary of the `size` bytes at
// `text`; its length in bytes goes to `length`.
inline FoldedChar foldedCharAt(const uchar* text, qsizetype size, qsizetype pos,
                               qsizetype& length) {
    const uchar c = text[pos];
    if (c < 0x80) {
        length = 1;
        return foldAscii(c);
    }
    if (pos + 1 < size) {
        length = 2;
        return FoldedChar(c << 8 | text[pos + 1]);
    }
    length = 1;
    return c;
}

// The needle, prepared once per search: its characters, the table of where a
// partial match falls back to when the next character differs
// (Knuth-Morris-Pratt), and a byte that is rare in it, to skip ahead by.
struct FoldedNeedle {
    explicit FoldedNeedle(QByteArrayView needle = {});

    std::vector<FoldedChar> chars;
    // fallback[q]: the length of the longest proper prefix of the first q
    // characters that is also a suffix of them.
    std::vector<int> fallback;
    qsizetype byteSize = 0;
    // A match can start only where the text holds `skipByte` (or
    // `skipOther`, its other case when it is a letter) `skipOffset` bytes on.
    qsizetype skipOffset = 0;
    uchar skipByte = 0;
    uchar skipOther = 0;
    // The first byte of a match, and its other case when it is a letter.
    uchar firstByte = 0;
    uchar firstOther = 0;
};

// Whether `text` holds the needle, in time linear in the text. The work done
// (needle characters compared, text bytes scanned) is added to `steps`.
bool containsFolded(QByteArrayView text, const FoldedNeedle& needle, quint64& steps);
// Adds a search's work to what findSearchSteps() reports.
void countSearchSteps(quint64 steps);

} // namespace gbk

// Whether `text` holds `needle`, both GBK bytes. Steps by characters, so the
// second byte of a double-byte character never starts or ends a match; ASCII
// letters match without regard to case, double-byte characters exactly.
// Takes time linear in the text and the needle, whatever they hold.
bool gbkContainsIgnoringCase(QByteArrayView text, QByteArrayView needle);

// The work the searches have done so far in this process: needle characters
// compared and text bytes scanned. Tests bound a search's work with it.
quint64 findSearchSteps();
