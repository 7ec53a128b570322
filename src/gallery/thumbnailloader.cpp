#include "thumbnailloader.h"

#include "core/files/regularfile.h"
#include "core/formats/picturedecode.h"
#include "core/storage/picturecache.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QThread>

#include <deque>

namespace {
// Requests kept waiting at most: a few screenfuls of tiles.
constexpr size_t MaxWaiting = 256;
// How long the end of the loader waits for the pictures under way.
constexpr int StopWaitMilliseconds = 500;
// Memory for the pictures kept, in bytes.
constexpr qint64 PictureMemory = 96LL * 1024 * 1024;
} // namespace

// Holds all that a worker needs, copied when the request is made, so that workers never read the
// loader's own fields.
struct ThumbnailLoader::Job {
    QByteArray name;
    QString path; // empty: the name cannot name a picture
    QSize box;
    quint64 ticket = 0;
    bool refresh = false;
};

// Shared by the loader and its workers. The mutex guards the list, the counts and the stop flag;
// the cache is set before the first worker starts and is then read without the lock.
struct ThumbnailLoader::Queue {
    QMutex mutex;
    std::deque<Job> waiting; // newest at the back
    int running = 0;
    int limit = 1; // workers at most
    bool stopping = false;
    ThumbnailCache cache;
    QPointer<ThumbnailLoader> owner;
};

ThumbnailLoader::ThumbnailLoader(const PictureCache& pictures, ThumbnailCache cache,
                                 QObject* parent)
    : QObject(parent), m_pictures(pictures), m_queue(std::make_shared<Queue>()),
      m_pool(std::make_unique<QThreadPool>()) {
    m_queue->cache = std::move(cache);
    m_queue->owner = this;
    m_pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
    m_queue->limit = m_pool->maxThreadCount();
    m_tiles.setMaxCost(PictureMemory);
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        QMutexLocker lock(&m_queue->mutex);
        m_queue->stopping = true;
        m_queue->waiting.clear();
    }
    // A worker held up in the file system (a share that no longer answers)
    // must not keep the program from ending: after a short wait it is left
    // to finish alone. It holds the queue it works from, and its pool stays.
    if (!m_pool->waitForDone(StopWaitMilliseconds))
        m_pool.release();
}

void ThumbnailLoader::setBoxSize(QSize devicePixels) {
    if (devicePixels == m_box)
        return;
    m_box = devicePixels;
    m_tiles.clear();
    // Forgetting the tickets makes finished() turn away pictures still being made for the old
    // size.
    m_asked.clear();
    QMutexLocker lock(&m_queue->mutex);
    m_queue->waiting.clear();
}

ThumbnailLoader::Tile ThumbnailLoader::tile(const QByteArray& name) {
    if (const Tile* known = m_tiles.object(name))
        return *known;
    if (!m_asked.contains(name)) {
        const quint64 ticket = m_nextTicket++;
        m_asked.insert(name, ticket);
        Job job;
        job.name = name;
        job.path = m_pictures.path(name).value_or(QString());
        job.box = m_box;
        job.ticket = ticket;
        job.refresh = m_refresh.contains(name);
        {
            QMutexLocker lock(&m_queue->mutex);
            m_queue->waiting.push_back(std::move(job));
            while (m_queue->waiting.size() > MaxWaiting) {
                // The oldest request goes first. Its name must leave m_asked too, or tile() would
                // take it as still under way and never ask again.
                m_asked.remove(m_queue->waiting.front().name);
                m_queue->waiting.pop_front();
            }
        }
        startWorkers();
    }
    return {};
}

void ThumbnailLoader::pictureChanged(const QByteArray& name) {
    m_tiles.remove(name);
    m_refresh.insert(name, true);
    // A request under way may have read the old picture: its answer is
    // dropped and the tile asked for again.
    m_asked.remove(name);
    // No picture is ready yet: the signal brings a repaint, and that repaint calls tile(), which
    // queues the new request.
    emit tileReady(name);
}

void ThumbnailLoader::setScrolling(bool scrolling) {
    {
        QMutexLocker lock(&m_queue->mutex);
        const int all = m_pool->maxThreadCount();
        m_queue->limit = scrolling ? std::max(1, all - 1) : all;
    }
    startWorkers();
}

int ThumbnailLoader::pending() const {
    return int(m_asked.size());
}

bool ThumbnailLoader::waitForIdle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!m_asked.isEmpty()) {
        if (timer.elapsed() > milliseconds)
            return false;
        // Answers arrive as queued events on this thread, so without handling events here m_asked
        // would never empty.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

namespace {

ThumbnailLoader::Tile makeTile(const ThumbnailCache& cache, const QString& path, QSize box,
                               bool refresh) {
    using State = ThumbnailLoader::State;
    if (path.isEmpty())
        return {State::NoPicture, {}};
    const int longest = std::max(box.width(), box.height());
    QImage picture;
    if (longest <= ThumbnailCache::Large) {
        const ThumbnailCache::Result result = cache.thumbnail(
            path,
            longest <= ThumbnailCache::Normal ? ThumbnailCache::Normal : ThumbnailCache::Large,
            refresh);
        if (result.status == ThumbnailCache::Status::Missing)
            return {State::NoPicture, {}};
        if (result.status == ThumbnailCache::Status::Unreadable)
            return {State::Unreadable, {}};
        picture = result.image;
    } else {
        // Larger than the cache keeps: from the picture itself (a regular
        // file only, as the cache reads it: opening anything else may wait
        // for ever).
        const FileBytes file = readRegularFile(path, MaxShownPictureBytes);
        if (file.status == FileBytes::Status::Missing ||
            file.status == FileBytes::Status::NotRegular)
            return {State::NoPicture, {}};
        picture = decodePicture(file.bytes, box);
        if (picture.isNull())
            return {State::Unreadable, {}};
    }
    // Scaled here, once, so that painting only copies pixels.
    if (picture.size() != picture.size().scaled(box, Qt::KeepAspectRatio))
        picture = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return {State::Ready, picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
}

} // namespace

void ThumbnailLoader::startWorkers() {
    const std::shared_ptr<Queue> queue = m_queue;
    QMutexLocker lock(&queue->mutex);
    while (queue->running < queue->limit && size_t(queue->running) < queue->waiting.size()) {
        ++queue->running;
        m_pool->start([queue] {
            for (;;) {
                Job job;
                {
                    QMutexLocker lock(&queue->mutex);
                    if (queue->stopping || queue->waiting.empty() ||
                        queue->running > queue->limit) {
                        --queue->running;
                        return;
                    }
                    job = std::move(queue->waiting.back());
                    queue->waiting.pop_back();
                }
                const Tile made = makeTile(queue->cache, job.path, job.box, job.refresh);
                QMutexLocker lock(&queue->mutex);
                if (queue->stopping || !queue->owner)
                    continue;
                QMetaObject::invokeMethod(
                    queue->owner.data(),
                    [owner = queue->owner, job, made] {
                        if (owner)
                            owner->finished(job.name, job.ticket, made.state, made.image);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
}

void ThumbnailLoader::finished(const QByteArray& name, quint64 ticket, State state,
                               const QImage& image) {
    // Tickets start at 1 and a missing name gives 0, so an answer to a forgotten request never
    // matches. Its refresh mark then stays for the request that replaces it.
    if (m_asked.value(name) != ticket)
        return; // asked for another size, or changed since
    m_asked.remove(name);
    m_refresh.remove(name);
    auto* tile = new Tile{state, image};
    // The cache owns the tile from here and may delete it at once, so the pointer isn't used
    // again. A picture of 256 by 192 costs 196608 bytes, so 512 of them fill the 96 MiB; the
    // minimum of 1024 makes tiles without a picture count too.
    m_tiles.insert(name, tile, std::max<qint64>(1024, image.sizeInBytes()));
    emit tileReady(name);
}
