#pragma once

// Thumbnails of picture files kept on disk as the freedesktop thumbnail cache
// has them, so that file managers and this program share them:
//   <root>/normal/<md5>.png   at most 128 x 128
//   <root>/large/<md5>.png    at most 256 x 256
//   <root>/fail/<program>/<md5>.png   a picture that could not be read
// <root> is $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails when unset or
// not absolute), <md5> the MD5 of the file's URI in hexadecimal. Each PNG
// carries the tEXt chunks Thumb::URI and Thumb::MTime (the picture's
// modification time in seconds); a thumbnail counts only while both match
// the picture. Each is written under a scratch name and renamed into place;
// missing folders of the tree are made private (0700), and a folder the user
// made read-only keeps its mode and gets nothing. Other programs' files are
// read with care: regular files only, never through a link, never waiting
// on a pipe, no more than a thumbnail can hold.
// Thread-safe: every call works on the files alone.

#include <QImage>
#include <QString>

class ThumbnailCache {
public:
    // The two sizes kept, by their longest side.
    static constexpr int Normal = 128;
    static constexpr int Large = 256;

    // `root`: the thumbnails folder; `program`: the name of this program's
    // folder under fail/.
    explicit ThumbnailCache(QString root = DefaultRoot(),
                            QString program = QStringLiteral("corvanel"));

    static QString DefaultRoot();
    // "file://" and the absolute path, percent-encoded.
    static QByteArray FileUri(const QString& path);
    // Where the thumbnail of `path` at `size` (Normal or Large) lives.
    QString thumbnailPath(const QString& path, int size) const;
    QString failurePath(const QString& path) const;

    QString root() const { return m_root; }

    enum class Status {
        Cached,     // read from the cache
        Made,       // made from the picture now (and stored when possible)
        Missing,    // no picture file there
        Unreadable, // the picture cannot be read (now, or before at this time)
    };
    struct Result {
        Status status = Status::Missing;
        QImage image; // null unless Cached or Made
    };

    // The thumbnail of the picture file `path` with its longest side at most
    // `size` (Normal or Large): from the cache while it is valid, else made
    // from the picture and stored; a picture that cannot be read is noted
    // under fail/ and not tried again until it changes. With `refresh` the
    // cache is not read: the thumbnail is made again and stored.
    Result thumbnail(const QString& path, int size, bool refresh = false) const;

    // The cached thumbnail when it is there and valid for a picture last
    // modified at `mtime` (seconds); else a null image.
    QImage cached(const QString& path, int size, qint64 mtime) const;
    // Stores `image` (scaled down to `size` when larger) as the thumbnail of
    // `path`, modified at `mtime`. False when it could not be written.
    bool store(const QString& path, int size, qint64 mtime, const QImage& image) const;

private:
    QString m_root;
    QString m_program;
};

// The picture's modification time in whole seconds, as Thumb::MTime holds
// it; -1 when the file is missing.
qint64 pictureModificationTime(const QString& path);
