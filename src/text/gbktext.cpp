/*
 * Searches, cuts and converts GBK byte strings. Searches walk from the start of the text one
 * character at a time, because only the bytes before a byte tell whether it leads or trails;
 * replaceFirst and split rest on indexOf. The conversions hand the whole text to Qt's stateless
 * GBK codec and go character by character only after an error. Where Qt has no such codec, they
 * use Latin-1 and isValid answers false.
 */
#include "gbktext.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace gbk {

// A lead byte that ends the text counts as one byte, so stepping by this length never passes the
// end. `pos` must lie inside the text.
qsizetype charLength(const QByteArray& text, qsizetype pos) {
    if (static_cast<unsigned char>(text.at(pos)) >= 0x80 && pos + 1 < text.size())
        return 2;
    return 1;
}

qsizetype indexOf(const QByteArray& text, const QByteArray& needle, qsizetype from) {
    if (needle.isEmpty())
        return from <= text.size() ? from : -1;
    if (needle.size() == 1) {
        // The common case ("|", "/"): one tight loop.
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.constData());
        const qsizetype size = text.size();
        const unsigned char wanted = static_cast<unsigned char>(needle.at(0));
        // The walk starts at 0 even for a larger `from`, which may point at a trail byte. In the
        // bytes 81 7C 7C, a search for 7C from 1 steps over the first two as one character and
        // returns 2.
        for (qsizetype pos = 0; pos < size;) {
            const unsigned char c = bytes[pos];
            if (c == wanted && pos >= from)
                return pos;
            pos += (c >= 0x80 && pos + 1 < size) ? 2 : 1;
        }
        return -1;
    }
    // Negative when the needle is longer than the text; the loop then does not run and the result
    // is -1.
    const qsizetype last = text.size() - needle.size();
    qsizetype pos = 0;
    while (pos <= last) {
        if (pos >= from && memcmp(text.constData() + pos, needle.constData(), needle.size()) == 0)
            return pos;
        pos += charLength(text, pos);
    }
    return -1;
}

QByteArray replaceFirst(const QByteArray& text, const QByteArray& before, const QByteArray& after) {
    const qsizetype at = indexOf(text, before);
    if (at < 0)
        return text;
    QByteArray result = text.left(at);
    result += after;
    result += text.mid(at + before.size());
    return result;
}

QList<QByteArray> split(const QByteArray& text, const QByteArray& separator) {
    QList<QByteArray> parts;
    qsizetype start = 0;
    for (;;) {
        // An empty separator would be found at `start` again and again without moving on, so it
        // gives the whole text as one part. A separator at the end of the text leaves an empty
        // last part: "a|" gives "a" and "".
        const qsizetype at = separator.isEmpty() ? -1 : indexOf(text, separator, start);
        if (at < 0) {
            parts.append(text.mid(start));
            return parts;
        }
        parts.append(text.mid(start, at - start));
        start = at + separator.size();
    }
}

bool isValid(const QByteArray& text) {
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    // decode returns a lazy result, and turning it into a QString is what runs the decoder;
    // hasError tells nothing about the text before that.
    const QString decoded = decoder.decode(text);
    return decoder.isValid() && !decoder.hasError();
}

QString toUnicode(const QByteArray& text) {
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    if (!decoder.isValid())
        return QString::fromLatin1(text);
    QString decoded = decoder.decode(text);
    if (decoder.hasError()) {
        // Decode character by character so that a bad byte costs only itself.
        decoded.clear();
        for (qsizetype pos = 0; pos < text.size();) {
            const qsizetype len = charLength(text, pos);
            QStringDecoder one("GBK", QStringConverter::Flag::Stateless);
            const QString piece = one.decode(text.mid(pos, len));
            decoded +=
                one.hasError() || piece.isEmpty() ? QString(QChar::ReplacementCharacter) : piece;
            pos += len;
        }
    }
    return decoded;
}

QByteArray fromUnicode(const QString& text) {
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return text.toLatin1();
    QByteArray encoded = encoder.encode(text);
    if (encoder.hasError()) {
        // Encode character by character so that each unrepresentable one is "?".
        encoded.clear();
        for (qsizetype i = 0; i < text.size();) {
            // A surrogate pair is encoded as one piece, so a character outside the basic plane
            // becomes one "?" and not two.
            const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QStringEncoder one("GBK", QStringConverter::Flag::Stateless);
            const QByteArray piece = one.encode(text.mid(i, len));
            encoded += one.hasError() || piece.isEmpty() ? QByteArray("?") : piece;
            i += len;
        }
    }
    return encoded;
}

QByteArray fromUnicodeForRecords(const QString& text) {
    const QByteArray encoded = fromUnicode(text);
    // Two-byte characters start with 0x81 to 0xFE; a lone 0x80 or 0xFF is a
    // single-byte character of the encoder's own.
    if (!encoded.contains('\x80') && !encoded.contains('\xFF'))
        return encoded;
    // The quick test above also hits 0x80 as the second byte of an ordinary character. Encoding
    // one character at a time tells them apart: only a piece of a single high byte is replaced.
    QByteArray result;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray piece = fromUnicode(text.mid(i, len));
        const bool loneHighByte =
            piece.size() == 1 && static_cast<unsigned char>(piece.at(0)) >= 0x80;
        result += loneHighByte ? QByteArray("?") : piece;
        i += len;
    }
    return result;
}

} // namespace gbk
