#pragma once

// Small ZIP fixtures for the package tests: archives written entry by entry
// with minizip (names as raw bytes, any flags, attributes and extra fields,
// raw data with a chosen CRC and size), streamed archives as tools write them
// to a pipe, the entry list of an archive, and a folder tree as a map.

#include "support/testsupport.h"

#include <QDirIterator>
#include <QMap>
#include <sys/statvfs.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

namespace zipfixtures {

struct Entry {
    QByteArray name;
    QByteArray data;
    int method = Z_DEFLATED;
    uLong versionMadeBy = 20;
    uLong externalAttributes = 0x20;
    const char* password = nullptr;
    uLong flag = 0;   // general purpose bits, such as 0x800 for UTF-8 names
    QByteArray extra; // extra field, in the local header and the central directory
    // Raw entries store `data` as it is, with this CRC and declared size.
    bool raw = false;
    uLong crc = 0;
    qint64 declaredSize = -1;
};

inline Entry folder(const QByteArray& name) {
    Entry e;
    e.name = name;
    e.method = 0;
    e.externalAttributes = 0x10;
    return e;
}

inline bool writeZip(const QString& path, const QList<Entry>& entries) {
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const Entry& e : entries) {
        zip_fileinfo info{};
        info.dosDate = (44u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | 5u;
        info.external_fa = e.externalAttributes;
        const uLong dataCrc =
            crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size()));
        ok = ok && zipOpenNewFileInZip4_64(
                       zip, e.name.constData(), &info, e.extra.constData(), uInt(e.extra.size()),
                       e.extra.constData(), uInt(e.extra.size()), nullptr, e.method,
                       e.method ? 6 : 0, e.raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                       e.password, e.password ? dataCrc : 0, e.versionMadeBy, e.flag, 0) == ZIP_OK;
        if (!e.data.isEmpty())
            ok = ok &&
                 zipWriteInFileInZip(zip, e.data.constData(), unsigned(e.data.size())) == ZIP_OK;
        if (e.raw)
            ok = ok &&
                 zipCloseFileInZipRaw64(zip, e.declaredSize < 0 ? e.data.size() : e.declaredSize,
                                        e.crc) == ZIP_OK;
        else
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

inline Entry fileEntry(const QByteArray& name, const QByteArray& data) {
    Entry e;
    e.name = name;
    e.data = data;
    return e;
}

// A file entry of `size` zero bytes, stated truly, deflated piece by piece
// so that the bytes are never all in memory: a package bomb.
inline Entry zeroEntry(const QByteArray& name, qint64 size) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray packed;
    char out[1 << 16];
    uLong crc = crc32(0, Z_NULL, 0);
    qint64 left = size;
    do {
        const uInt n = uInt(std::min<qint64>(left, zeros.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.constData()), n);
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = n;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            packed.append(out, qsizetype(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    Entry e;
    e.name = name;
    e.data = packed;
    e.raw = true;
    e.crc = crc;
    e.declaredSize = size;
    return e;
}

// An entry that states `size` bytes and holds one: before the data, the
// sizes the archive states are all an unpacking sees.
inline Entry statedEntry(const QByteArray& name, qint64 size) {
    Entry e;
    e.name = name;
    e.data = "x";
    e.method = 0;
    e.raw = true;
    e.declaredSize = size;
    return e;
}

// Entries stated at 500 MiB each (each under the unpacking's limit), more of
// them than the file system of `folder` has room for; none when that would
// take more than 60,000.
inline QList<Entry> beyondFreeSpace(const QString& folder) {
    constexpr qint64 Each = 500LL * 1024 * 1024;
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return {};
    const qint64 room = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    QList<Entry> entries;
    for (qint64 total = 0; total <= room; total += Each) {
        if (entries.size() >= 60000)
            return {};
        entries.append(statedEntry("b" + QByteArray::number(entries.size()) + ".jpg", Each));
    }
    return entries;
}

// An Info-ZIP Unicode Path extra field (0x7075, version 1) giving `utf8` as
// the name of the entry stored under `rawName`.
inline QByteArray unicodePathField(const QByteArray& rawName, const QByteArray& utf8) {
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(rawName.constData()), uInt(rawName.size()));
    QByteArray field("\x75\x70", 2);
    const qsizetype size = 5 + utf8.size();
    field += char(size & 0xFF);
    field += char(size >> 8);
    field += '\x01';
    for (int i = 0; i < 4; ++i)
        field += char((crc >> (8 * i)) & 0xFF);
    return field + utf8;
}

namespace detail {
inline void put16(QByteArray& out, uLong v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
inline void put32(QByteArray& out, uLong v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}
inline QByteArray rawDeflate(const QByteArray& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}
} // namespace detail

// An archive written as a tool writing to a pipe writes it: every entry with
// general purpose bit 3, zeros for CRC and sizes in the local header and a
// data descriptor after the data. Files are deflated, names ending in "/"
// stored; only `name`, `data`, `flag`, `versionMadeBy` and
// `externalAttributes` of the entries count.
inline bool writeStreamedZip(const QString& path, const QList<Entry>& entries) {
    using detail::put16;
    using detail::put32;
    const uLong dosTime = (7u << 11) | (8u << 5) | 5u;
    const uLong dosDate = (44u << 9) | (5u << 5) | 6u;
    QByteArray out;
    QByteArray central;
    for (const Entry& e : entries) {
        const bool folder = e.name.endsWith('/');
        const QByteArray packed = folder ? QByteArray() : detail::rawDeflate(e.data);
        const uLong method = folder ? 0 : Z_DEFLATED;
        const uLong flag = e.flag | 0x8;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size()));
        const uLong offset = uLong(out.size());
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, flag);
        put16(out, method);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put16(out, uLong(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += packed;
        put32(out, 0x08074B50);
        put32(out, crc);
        put32(out, uLong(packed.size()));
        put32(out, uLong(e.data.size()));

        put32(central, 0x02014B50);
        put16(central, e.versionMadeBy);
        put16(central, 20);
        put16(central, flag);
        put16(central, method);
        put16(central, dosTime);
        put16(central, dosDate);
        put32(central, crc);
        put32(central, uLong(packed.size()));
        put32(central, uLong(e.data.size()));
        put16(central, uLong(e.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, e.externalAttributes);
        put32(central, offset);
        central += e.name;
    }
    const uLong centralOffset = uLong(out.size());
    out += central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uLong(entries.size()));
    put16(out, uLong(entries.size()));
    put32(out, uLong(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return testsupport::writeBytes(path, out);
}

struct Listed {
    QByteArray name;
    uLong flag;
    uLong method;
};

inline QList<Listed> listZip(const QString& path) {
    QList<Listed> list;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return list;
    for (int step = unzGoToFirstFile(zip); step == UNZ_OK; step = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[65536];
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        list.append(
            {QByteArray(name, qsizetype(info.size_filename)), info.flag, info.compression_method});
    }
    unzClose(zip);
    return list;
}

inline QList<QByteArray> namesOf(const QString& path) {
    QList<QByteArray> names;
    for (const Listed& e : listZip(path))
        names.append(e.name);
    return names;
}

// Every entry below `root`, links not followed: relative path -> bytes, "<dir>"
// for folders, "<link>" for links.
inline QMap<QString, QByteArray> tree(const QString& root) {
    QMap<QString, QByteArray> all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            all.insert(relative, "<link>");
        else if (info.isDir())
            all.insert(relative, "<dir>");
        else
            all.insert(relative, testsupport::readBytes(info.filePath()));
    }
    return all;
}

} // namespace zipfixtures

Q_DECLARE_METATYPE(zipfixtures::Entry)
