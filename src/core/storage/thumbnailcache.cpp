#include "core/storage/thumbnailcache.h"

#include "core/files/regularfile.h"
#include "core/files/safefile.h"
#include "core/formats/picturedecode.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>

namespace {

constexpr const char* UriKey = "Thumb::URI";
constexpr const char* MTimeKey = "Thumb::MTime";
// A thumbnail file of ours is a few hundred KB at most (256 x 256 RGBA and
// its text); larger ones are not read.
constexpr qint64 MaxThumbnailBytes = 4LL * 1024 * 1024;

QString folderFor(int size) {
    return size > ThumbnailCache::Normal ? QStringLiteral("large") : QStringLiteral("normal");
}

QString md5Name(const QByteArray& uri) {
    return QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

void writeToBuffer(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), qsizetype(length));
}
void flushNothing(png_structp) {}

// A PNG of `image` (made 8-bit RGBA) with the given tEXt chunks before its
// pixels. Empty on failure.
QByteArray encodePng(const QImage& source, const QList<std::pair<QByteArray, QByteArray>>& texts) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return {};
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, writeToBuffer, flushNothing);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    std::vector<png_text> chunks(size_t(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) {
        chunks[size_t(i)] = {};
        chunks[size_t(i)].compression = PNG_TEXT_COMPRESSION_NONE; // tEXt
        chunks[size_t(i)].key = const_cast<char*>(texts[i].first.constData());
        chunks[size_t(i)].text = const_cast<char*>(texts[i].second.constData());
        chunks[size_t(i)].text_length = size_t(texts[i].second.size());
    }
    png_set_text(png, info, chunks.data(), int(chunks.size()));
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A folder that this program may write into: the system lets it, and the
// owner has not taken the write permission away. Root ignores permissions,
// so a folder the user made read-only is judged by its mode.
bool takesNewFiles(const QByteArray& folder) {
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) == 0)
        return false;
    return ::access(folder.constData(), W_OK | X_OK) == 0;
}

// Makes the missing folders of `folder` and above it, each private to the
// user (0700) as the thumbnail standard asks; the modes of folders that are
// there stay as they are. False when one cannot be made or when `folder`
// takes no new files: a folder made read-only is respected.
bool makeFolders(const QString& folder) {
    const QByteArray native = nativePath(QDir::cleanPath(folder));
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        const qsizetype slash = native.lastIndexOf('/');
        const QByteArray parent = slash > 0 ? native.left(slash) : QByteArray("/");
        if (errno != ENOENT || slash < 0 || !makeFolders(QFile::decodeName(parent)) ||
            (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST))
            return false;
    }
    return takesNewFiles(native);
}

// Writes `bytes` as the thumbnail `target` (replaceCacheFile), the folders
// made (0700) as needed.
bool writeIntoPlace(const QString& target, const QByteArray& bytes) {
    return makeFolders(QFileInfo(target).path()) && replaceCacheFile(target, bytes);
}

// The big-endian 32-bit number at `at`.
quint32 number32(const QByteArray& bytes, qsizetype at) {
    return quint32(uchar(bytes[at])) << 24 | quint32(uchar(bytes[at + 1])) << 16 |
           quint32(uchar(bytes[at + 2])) << 8 | quint32(uchar(bytes[at + 3]));
}

// The PNG at `file` when its Thumb::URI is `uri`, its Thumb::MTime is
// `mtime` and neither side is longer than `limit`; else a null image. Only a
// regular file is read, never through a link, and only up to
// MaxThumbnailBytes; its pixels only when it matches.
QImage readValid(const QString& file, const QByteArray& uri, qint64 mtime, int limit) {
    const FileBytes read = readRegularFile(file, MaxThumbnailBytes, Links::NotFollowed);
    if (!read.ok())
        return {};
    const QByteArray& bytes = read.bytes;
    if (!bytes.startsWith("\x89PNG\r\n\x1A\n") || bytes.size() < 8 + 8 + 13 ||
        bytes.mid(12, 4) != "IHDR")
        return {};
    if (number32(bytes, 16) > quint32(limit) || number32(bytes, 20) > quint32(limit))
        return {};
    // The text chunks before the pixels, read straight from the chunk list.
    QByteArray foundUri;
    QByteArray foundMTime;
    qsizetype at = 8;
    while (at + 8 <= bytes.size()) {
        const quint32 length = number32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (qint64(length) > bytes.size() - at - 12)
            return {};
        if (type == "IDAT" || type == "IEND")
            break;
        if (type == "tEXt") {
            const QByteArray data = bytes.mid(at + 8, qsizetype(length));
            const qsizetype zero = data.indexOf('\0');
            if (zero > 0) {
                const QByteArray key = data.left(zero);
                if (key == UriKey)
                    foundUri = data.mid(zero + 1);
                else if (key == MTimeKey)
                    foundMTime = data.mid(zero + 1);
            }
        }
        at += 12 + qsizetype(length);
    }
    bool number = false;
    if (foundUri != uri || foundMTime.toLongLong(&number) != mtime || !number)
        return {};
    return decodePicture(bytes);
}

} // namespace

qint64 pictureModificationTime(const QString& path) {
    struct stat info;
    if (::stat(nativePath(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return qint64(info.st_mtim.tv_sec);
}

ThumbnailCache::ThumbnailCache(QString root, QString program)
    : m_root(std::move(root)), m_program(std::move(program)) {}

QString ThumbnailCache::DefaultRoot() {
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString base =
        QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(base + QStringLiteral("/thumbnails"));
}

QByteArray ThumbnailCache::FileUri(const QString& path) {
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

QString ThumbnailCache::thumbnailPath(const QString& path, int size) const {
    return m_root + QLatin1Char('/') + folderFor(size) + QLatin1Char('/') + md5Name(FileUri(path));
}

QString ThumbnailCache::failurePath(const QString& path) const {
    return m_root + QStringLiteral("/fail/") + m_program + QLatin1Char('/') +
           md5Name(FileUri(path));
}

QImage ThumbnailCache::cached(const QString& path, int size, qint64 mtime) const {
    return readValid(thumbnailPath(path, size), FileUri(path), mtime,
                     size > Normal ? Large : Normal);
}

bool ThumbnailCache::store(const QString& path, int size, qint64 mtime, const QImage& image) const {
    if (image.isNull())
        return false;
    const int limit = size > Normal ? Large : Normal;
    QImage small = image;
    if (image.width() > limit || image.height() > limit)
        small = image.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QByteArray png =
        encodePng(small, {{UriKey, FileUri(path)},
                          {MTimeKey, QByteArray::number(mtime)},
                          {QByteArrayLiteral("Software"), QByteArrayLiteral("Corvanel")}});
    return !png.isEmpty() && writeIntoPlace(thumbnailPath(path, size), png);
}

ThumbnailCache::Result ThumbnailCache::thumbnail(const QString& path, int size,
                                                 bool refresh) const {
    const int limit = size > Normal ? Large : Normal;
    const qint64 mtime = pictureModificationTime(path);
    if (mtime < 0)
        return {Status::Missing, {}};
    const QByteArray uri = FileUri(path);
    if (!refresh) {
        QImage image = readValid(thumbnailPath(path, limit), uri, mtime, limit);
        if (!image.isNull())
            return {Status::Cached, image};
        if (!readValid(failurePath(path), uri, mtime, Large).isNull())
            return {Status::Unreadable, {}};
    }
    // A picture over the limit is noted as one that cannot be read.
    const FileBytes picture = readRegularFile(path, MaxShownPictureBytes);
    if (picture.status == FileBytes::Status::Missing)
        return {Status::Missing, {}};
    if (picture.status == FileBytes::Status::Failed ||
        picture.status == FileBytes::Status::NotRegular)
        return {Status::Unreadable, {}};
    const QImage image = decodePicture(picture.bytes, QSize(limit, limit));
    if (image.isNull()) {
        // Noted as the standard has it: an empty picture with the two keys.
        QImage mark(1, 1, QImage::Format_ARGB32);
        mark.fill(Qt::transparent);
        const QByteArray png =
            encodePng(mark, {{UriKey, uri}, {MTimeKey, QByteArray::number(mtime)}});
        if (!png.isEmpty())
            writeIntoPlace(failurePath(path), png);
        return {Status::Unreadable, {}};
    }
    if (refresh)
        QFile::remove(failurePath(path));
    store(path, limit, mtime, image);
    return {Status::Made, image};
}
