#pragma once

// Small ZIP fixtures for the package tests: archives written entry by entry
// with minizip (names as raw bytes, any attributes, raw data with a chosen
// CRC and size), the entry list of an archive, and a folder tree as a map.

#include "support/testsupport.h"

#include <QDirIterator>
#include <QMap>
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
                       zip, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, e.method,
                       e.method ? 6 : 0, e.raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY,
                       e.password, e.password ? dataCrc : 0, e.versionMadeBy, 0, 0) == ZIP_OK;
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
