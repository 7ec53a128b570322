#pragma once

// GBK byte strings. Everything the program stores, compares and measures is
// GBK bytes; conversion to QString happens only at the toolkit boundary.

#include <QByteArray>
#include <QList>
#include <QString>

namespace gbk {

// Length in bytes of the character that starts at `pos`: 2 for a lead byte
// (0x80 or above) followed by another byte, else 1.
qsizetype charLength(const QByteArray& text, qsizetype pos);

// First position of `needle` at or after `from`, stepping by characters so that
// the second byte of a double-byte character never starts a match; -1 if none.
qsizetype indexOf(const QByteArray& text, const QByteArray& needle, qsizetype from = 0);
inline bool contains(const QByteArray& text, const QByteArray& needle) {
    return indexOf(text, needle) >= 0;
}

// Replaces the first occurrence (character-wise) of `before` with `after`.
QByteArray replaceFirst(const QByteArray& text, const QByteArray& before, const QByteArray& after);

// Splits at every occurrence of `separator`, stepping by characters.
QList<QByteArray> split(const QByteArray& text, const QByteArray& separator);

// True when the bytes decode as GBK without error.
bool isValid(const QByteArray& text);

// GBK bytes to QString; undecodable bytes become U+FFFD.
QString toUnicode(const QByteArray& text);

// QString to GBK bytes; a character GBK cannot hold becomes "?".
QByteArray fromUnicode(const QString& text);

// Convenience for fixed texts written in the source as UTF-8.
inline QByteArray fromUtf8(const char* utf8) {
    return fromUnicode(QString::fromUtf8(utf8));
}

// QString to GBK bytes for a name or an address that goes into the data
// file: as fromUnicode, and a character whose GBK form is a single byte of
// 0x80 or above ("€" is 0x80) becomes "?" as well, like a character GBK
// cannot hold. Read back, every such byte would start a two-byte character
// and take the byte after it along (a "|" or the line's CR).
QByteArray fromUnicodeForRecords(const QString& text);

} // namespace gbk
