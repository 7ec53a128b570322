/*
 * Reads and edits single values in the raw bytes of a settings file. The content is cut into byte
 * ranges, each range is classified as a section line, a key line or something else, and lookup and
 * edit both walk these ranges from the top. Since an edit works on offsets into the original
 * bytes, the file is never rebuilt from parsed data. The two functions that take a path wrap the
 * two that take bytes, adding the file access. No state is kept between calls.
 */
#include "core/formats/inifile.h"

#include "core/files/paths.h"
#include "core/files/safefile.h"
#include "text/gbktext.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Offsets into the content, valid only until it changes; setIniValue therefore makes one edit and
// returns. "a=1\r\nb" gives {0, 3, 5} and {5, 1, 6}.
struct Line {
    qsizetype start = 0;  // first byte of the line
    qsizetype length = 0; // without its line end
    qsizetype end = 0;    // after its line end
};

// Empty content gives no lines, and a final LF does not open another, empty one.
QList<Line> splitLines(const QByteArray& content) {
    QList<Line> lines;
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype lf = content.indexOf('\n', start);
        Line line;
        line.start = start;
        // A last line without LF gets end == start + length, which is how setIniValue later sees
        // that a line end is missing.
        if (lf < 0) {
            line.length = content.size() - start;
            line.end = content.size();
        } else {
            // One CR before the LF belongs to the line end. The length check in front of the
            // look-back keeps an empty line from reading the byte before its own start.
            line.length = lf - start;
            if (line.length > 0 && content.at(lf - 1) == '\r')
                --line.length;
            line.end = lf + 1;
        }
        lines.append(line);
        start = line.end;
    }
    return lines;
}

// CR counts as blank because only one is taken off with the line end: "a=1\r\r\n" still reads as
// "1".
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Stepping by bytes is enough here: GBK trail bytes start at 0x40, so a blank is never half of a
// character.
QByteArray trimmed(const QByteArray& text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlank(text.at(from)))
        ++from;
    while (to > from && isBlank(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Equal without regard to ASCII case, stepping by characters: the second byte
// of a double-byte character is compared exactly.
bool sameName(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    qsizetype pos = 0;
    while (pos < a.size()) {
        const qsizetype length = gbk::charLength(a, pos);
        // A trail byte can have the value of an ASCII letter. Folding it would make two different
        // characters equal when their second bytes are 0x41 and 0x61.
        if (length == 2) {
            if (a.at(pos) != b.at(pos) || a.at(pos + 1) != b.at(pos + 1))
                return false;
        } else if (asciiLower(a.at(pos)) != asciiLower(b.at(pos))) {
            return false;
        }
        pos += length;
    }
    return true;
}

// Other stands for blank lines, text without "=", and a "[" line that has no closing "]".
struct ParsedLine {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArray name;  // section or key name, trimmed
    QByteArray value; // key lines only, trimmed
};

// The first non-blank byte decides: a line starting with "[" is never a key, even with "=" in it.
// There is no special case for comments, so ";a=1" is a key named ";a", which a search for "a"
// passes over.
ParsedLine parse(const QByteArray& content, const Line& line) {
    ParsedLine parsed;
    const QByteArray text = trimmed(content.mid(line.start, line.length));
    if (text.startsWith('[')) {
        // Searched by characters, since "]" (0x5D) can be the trail byte of a double-byte
        // character. Text behind the bracket is ignored.
        const qsizetype close = gbk::indexOf(text, "]", 1);
        if (close > 0) {
            parsed.kind = ParsedLine::Section;
            parsed.name = trimmed(text.mid(1, close - 1));
        }
        return parsed;
    }
    const qsizetype equals = text.indexOf('='); // '=' is never a trail byte
    // The first "=" splits the line, so "a=b=c" gives "a" and "b=c". A line with nothing before it
    // has no name and stays Other.
    if (equals > 0) {
        parsed.kind = ParsedLine::Key;
        parsed.name = trimmed(text.left(equals));
        parsed.value = trimmed(text.mid(equals + 1));
    }
    return parsed;
}

bool holdsLineBreakOrNul(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

} // namespace

// The wanted names are trimmed just as parse trims those in the file, so both sides compare alike.
// A key with an empty value and a missing key give the same result.
QByteArray iniValue(const QByteArray& content, const QByteArray& section, const QByteArray& key) {
    const QByteArray wantedSection = trimmed(section);
    const QByteArray wantedKey = trimmed(key);
    bool inSection = false;
    for (const Line& line : splitLines(content)) {
        const ParsedLine parsed = parse(content, line);
        if (parsed.kind == ParsedLine::Section) {
            if (inSection) // only the first matching section counts
                return QByteArray();
            inSection = sameName(parsed.name, wantedSection);
        } else if (inSection && parsed.kind == ParsedLine::Key &&
                   sameName(parsed.name, wantedKey)) {
            return parsed.value.left(MaxIniValueLength);
        }
    }
    return QByteArray();
}

bool setIniValue(QByteArray& content, const QByteArray& section, const QByteArray& key,
                 const QByteArray& value) {
    const QByteArray sectionName = trimmed(section);
    const QByteArray keyName = trimmed(key);
    // All checks come before the first change to the content. A key name starting with "[" is
    // refused because parse would not read its line back as a key.
    if (sectionName.isEmpty() || keyName.isEmpty() || holdsLineBreakOrNul(sectionName) ||
        holdsLineBreakOrNul(keyName) || holdsLineBreakOrNul(value) ||
        gbk::contains(sectionName, "]") || keyName.contains('=') || keyName.startsWith('['))
        return false;
    // A name ending in a lead byte would swallow the "]" of its own header.
    const QByteArray header = '[' + sectionName + ']';
    if (gbk::indexOf(header, "]", 1) != header.size() - 1)
        return false;
    // The value goes in with its surrounding blanks, but iniValue trims them when reading it back.
    const QByteArray keyLine = keyName + '=' + value;

    const QList<Line> lines = splitLines(content);
    qsizetype sectionLine = -1;
    qsizetype lastFilled = -1; // last non-blank line of the section
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = parse(content, lines[i]);
        if (parsed.kind == ParsedLine::Section) {
            if (sectionLine >= 0)
                break;
            // The header itself is the first filled line, so in an empty section the key lands
            // directly below it.
            if (sameName(parsed.name, sectionName))
                sectionLine = lastFilled = i;
            continue;
        }
        if (sectionLine < 0)
            continue;
        if (parsed.kind == ParsedLine::Key && sameName(parsed.name, keyName)) {
            const Line& line = lines[i];
            const bool hasLineEnd = line.end > line.start + line.length;
            // The whole line is replaced, with its indentation and the old spelling of the key,
            // but its own line end stays.
            content.replace(line.start, line.length, hasLineEnd ? keyLine : keyLine + "\r\n");
            return true;
        }
        // Blank lines do not move the insertion point: in "[a]\r\nx=1\r\n\r\n[b]" a new key of "a"
        // goes in at offset 10, above the empty line.
        if (!trimmed(content.mid(lines[i].start, lines[i].length)).isEmpty())
            lastFilled = i;
    }

    if (sectionLine < 0) {
        // Without this the new header would be glued to an unfinished last line and not be
        // recognised.
        if (!content.isEmpty() && !content.endsWith('\n'))
            content += "\r\n";
        content += '[' + sectionName + "]\r\n" + keyLine + "\r\n";
        return true;
    }
    const Line& after = lines[lastFilled];
    if (after.end == after.start + after.length) {
        // The section's last line ends the file without a line end.
        content.insert(after.end, "\r\n" + keyLine + "\r\n");
    } else {
        content.insert(after.end, keyLine + "\r\n");
    }
    return true;
}

QByteArray readIniValue(const QString& path, const QByteArray& section, const QByteArray& key) {
    return iniValue(paths::readWholeFile(path), section, key);
}

bool writeIniValue(const QString& path, const QByteArray& section, const QByteArray& key,
                   const QByteArray& value) {
    QByteArray content;
    // A file that exists but cannot be read must fail here. Going on with empty content would
    // replace all its settings with this one key. The QFile is closed at the end of this block,
    // before the file is replaced.
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        content = file.readAll();
        // readAll gives what it got even when reading broke off, so only the error state keeps a
        // partial file from being written back.
        if (file.error() != QFileDevice::NoError)
            return false;
    }
    if (!setIniValue(content, section, key, value))
        return false;
    return replaceFileAtomically(path, content);
}
