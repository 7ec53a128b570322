#pragma once

// Private-profile settings files such as save.ini: GBK text of section lines
// ("[name]") and key lines ("key=value"), CR LF line ends. Section and key
// names match without regard to ASCII case; the first matching section and
// key count. A write replaces only the key's line, or adds it at the end of
// its section, and leaves every other byte of the file as it was.

#include <QByteArray>
#include <QString>

// Longest value a read gives, in bytes.
inline constexpr qsizetype MaxIniValueLength = 10239;

// The value of `key` in `section` of the file's bytes; "" when the section or
// the key is missing. Surrounding spaces and tabs are not part of the value.
QByteArray iniValue(const QByteArray& content, const QByteArray& section, const QByteArray& key);

// The file's bytes with `key` of `section` set to `value`: the key's line is
// replaced in place, or added after the last non-blank line of the section; a
// missing section is added at the end. False (and `content` untouched) when a
// name is empty or a name or the value would break the line structure (line
// breaks, NUL, "=" in a key, "]" in a section).
bool setIniValue(QByteArray& content, const QByteArray& section, const QByteArray& key,
                 const QByteArray& value);

// Reads a value from the file at `path`; a missing file gives "".
QByteArray readIniValue(const QString& path, const QByteArray& section, const QByteArray& key);

// Writes a value into the file at `path`, creating the file when missing. The
// file is replaced atomically, so a failed write leaves the old one whole.
// False when the file cannot be read or written.
bool writeIniValue(const QString& path, const QByteArray& section, const QByteArray& key,
                   const QByteArray& value);
