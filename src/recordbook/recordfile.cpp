#include "recordfile.h"

#include "text/gbktext.h"

#include <QFile>
#include <QSaveFile>

Record ParseRecordLine(const QByteArray& line) {
    const qsizetype bar = gbk::indexOf(line, "|");
    if (bar < 0)
        return {QByteArray(), line};
    return {line.left(bar), line.mid(bar + 1)};
}

void ForEachRecordLine(const QByteArray& data,
                       const std::function<bool(qsizetype, qsizetype)>& onLine) {
    const char* bytes = data.constData();
    const qsizetype size = data.size();
    qsizetype pos = 0;
    while (pos < size && bytes[pos] != '\0' && bytes[pos] != '\x1a') {
        qsizetype end = pos;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\0' && bytes[end] != '\x1a')
            ++end;
        qsizetype length = end - pos;
        if (end < size && bytes[end] == '\n' && length > 0 && bytes[end - 1] == '\r')
            --length;
        if (length > 0 && !onLine(pos, length))
            return;
        if (end >= size || bytes[end] != '\n')
            return; // end of file, or a NUL / 0x1A ended the data
        pos = end + 1;
    }
}

QList<Record> ParseRecordFile(const QByteArray& data) {
    QList<Record> records;
    ForEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        records.append(ParseRecordLine(data.mid(offset, length)));
        return true;
    });
    return records;
}

QByteArray RecordLine(const QByteArray& name, const QByteArray& address) {
    QByteArray line;
    line.reserve(name.size() + address.size() + 3);
    line += name;
    line += '|';
    line += address;
    line += "\r\n";
    return line;
}

bool ReadRecordFile(const QString& path, QByteArray* data) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *data = file.readAll();
    return file.error() == QFileDevice::NoError;
}

bool ReplaceFileAtomically(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: a write error must surface here, not in a flush that
    // commit() would ignore and then rename a cut file into place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool AppendRecordLineToFile(const QString& path, const QByteArray& name,
                            const QByteArray& address) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    QByteArray line;
    const qint64 size = file.size();
    if (size > 0) {
        char last = 0;
        if (!file.seek(size - 1) || file.read(&last, 1) != 1)
            return false;
        if (last != '\n')
            line += "\r\n";
    }
    line += RecordLine(name, address);
    const bool written = file.write(line) == line.size() && file.flush();
    if (!written)
        file.resize(size); // a full disk must not leave half a line behind
    file.close();
    return written;
}
