#pragma once

// The pictures of the gallery's tiles, made on worker threads: a tile asks
// for its picture when it is painted, gets what is ready (or nothing yet) at
// once, and is told when its picture is done. The newest requests go first,
// so what is on show is decoded before what was scrolled past; requests that
// pile up beyond a screenful or two are dropped and asked for again if their
// tiles show again. Thumbnails go through the freedesktop cache on disk.

#include "core/storage/thumbnailcache.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QThreadPool>

#include <memory>

class PictureCache;

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    enum class State {
        Loading,    // not done yet
        Ready,      // `image` holds the picture scaled to fit the box
        NoPicture,  // the record has no picture
        Unreadable, // its picture cannot be read
    };
    struct Tile {
        State state = State::Loading;
        QImage image;
    };

    ThumbnailLoader(const PictureCache& pictures, ThumbnailCache cache, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The size, in device pixels, that pictures are scaled to fit. A change
    // forgets every picture made for the old one.
    void setBoxSize(QSize devicePixels);
    QSize boxSize() const { return m_box; }

    // The tile of `name` as far as it is known; a tile not known yet is
    // asked for.
    Tile tile(const QByteArray& name);
    // The picture of `name` changed: it is made again, the cache on disk
    // bypassed once (a change within the same second keeps the time).
    void pictureChanged(const QByteArray& name);

    // While the user scrolls, one core is left to the UI thread: the workers
    // are one fewer than the cores (at least one).
    void setScrolling(bool scrolling);

    // Requests not done yet.
    int pending() const;
    // Waits until no request is left (tests and measures).
    bool waitForIdle(int milliseconds);

signals:
    void tileReady(const QByteArray& name);

private:
    struct Queue;
    struct Job;
    void finished(const QByteArray& name, quint64 ticket, State state, const QImage& image);
    void startWorkers();

    const PictureCache& m_pictures;
    std::shared_ptr<Queue> m_queue;
    std::unique_ptr<QThreadPool> m_pool;
    QSize m_box;
    quint64 m_nextTicket = 1;
    QCache<QByteArray, Tile> m_tiles;
    QHash<QByteArray, quint64> m_asked; // asked and not back yet: the ticket
    QHash<QByteArray, bool> m_refresh;  // changed: made again, not read from disk
};
