#pragma once

// The literal find rule in its plainest form, for tests to hold the real
// search to, and GBK bytes of UTF-8 literals. Needs only the text layer.

#include "text/gbktext.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace plainfind {

// GBK bytes of a UTF-8 literal.
inline QByteArray g(const char* utf8) {
    return gbk::fromUnicode(QString::fromUtf8(utf8));
}

// A GBK text cut into characters: an ASCII byte folded to lower case, a
// lead byte with the byte after it, a lead byte at the very end alone.
inline QList<int> characters(const QByteArray& text) {
    QList<int> result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int c = uchar(text[i]);
        if (c >= 0x80 && i + 1 < text.size())
            result.append(c << 8 | uchar(text[++i]));
        else
            result.append(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return result;
}

// Whether the characters of `needle` stand one after another in `text`,
// every place of the text tried in turn.
inline bool holds(const QList<int>& text, const QList<int>& needle) {
    for (qsizetype start = 0; start + needle.size() <= text.size(); ++start) {
        if (std::equal(needle.begin(), needle.end(), text.begin() + start))
            return true;
    }
    return false;
}

inline bool contains(const QByteArray& text, const QByteArray& needle) {
    return holds(characters(text), characters(needle));
}

} // namespace plainfind
