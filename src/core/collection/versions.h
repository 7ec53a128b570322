#pragma once

// Versions of the collection, kept automatically as it changes, and what a
// version differs in from the collection now. The files of a version are
// the store's (core/storage/versionstore.h); the restore is the
// collection's own operation (Collection::restoreVersion).

#include "core/collection/collection.h"
#include "core/storage/versionstore.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

// Keeps versions of a collection's files:
// - one at start() when the files differ from the newest version;
// - after changes, at most one every `gap` (10 minutes) while they come:
//   the first change after a quiet while gives one `settle` later, the
//   next ones wait until the gap since the last one has passed;
// - old ones thinned after each, and at start().
// The work runs on a thread of its own. On the event loop there is only the
// timer and, once a version is written, the question whether the
// collection changed meanwhile: a version holds one state of the files, or
// it is not kept (and kept again soon).
class Versions : public QObject {
    Q_OBJECT
public:
    static constexpr int Gap = 10 * 60 * 1000;
    static constexpr int Settle = 5 * 1000;

    explicit Versions(Collection& collection, QObject* parent = nullptr);
    ~Versions() override;

    // From now on versions are kept, the first one now.
    void start();
    bool isStarted() const { return m_started; }
    void setTiming(int gapMs, int settleMs);
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    // For tests and measures: processes events until no version is being
    // kept or waits for its time. False when that took longer than
    // `timeoutMs`.
    bool waitUntilIdle(int timeoutMs = 30000);

signals:
    void versionKept(const QString& name);
    // No version could be kept; only the first time in a run.
    void keepingFailed(int error);

private:
    struct Worker;
    void changed();
    void schedule();
    void keepNow();
    // The version was kept (or not), and then the old ones thinned.
    void finished(const VersionStore::Kept& kept, bool atStart);
    void idle();

    Collection& m_collection;
    std::unique_ptr<Worker> m_worker;
    QTimer m_timer;
    int m_gap = Gap;
    int m_settle = Settle;
    qint64 m_sizeLimit = VersionStore::DefaultSizeLimit;
    qint64 m_lastKept = 0; // when the newest version was kept, ms since the epoch
    bool m_started = false;
    bool m_atStart = false;
    bool m_busy = false;
    bool m_pending = false;
    bool m_failureSaid = false;
};

// What the program says once when no version could be kept in `folder`.
QString keepingFailedMessage(const QString& folder, int error);

// What to tell the user about a restore that was not done; empty for a
// cancel that put everything back.
QString restoreNotDoneMessage(const ChangeResult<VersionRestored>& result);

// How a version differs from the collection now, told as what restoring it
// would do.
struct VersionDifference {
    static constexpr int NamesShown = 3;
    // Counts, and the names of the first few of each.
    int added = 0;           // records the version has and the collection lacks
    int removed = 0;         // records the collection has and the version lacks
    int renamed = 0;         // same address, another name
    int readdressed = 0;     // same name, another address
    int addedPictures = 0;   // pictures the version has and the collection lacks
    int removedPictures = 0; // pictures the collection has and the version lacks
    int pictures = 0;        // pictures on both sides, with other bytes
    QStringList addedNames, removedNames, renamedNames, readdressedNames;
    QStringList addedPictureNames, removedPictureNames, pictureNames;
    bool same() const {
        const int records = added + removed + renamed + readdressed;
        return records + addedPictures + removedPictures + pictures == 0;
    }
};

// Compares versions with the collection's files as they are when it is
// made. For a worker thread: it reads files and keeps no tie to the
// collection.
class VersionComparer {
public:
    explicit VersionComparer(const VersionStore& store);
    ~VersionComparer();
    // Nothing when the version cannot be read (`damage` says why).
    std::optional<VersionDifference> compare(const VersionManifest& version, VersionDamage* damage);

private:
    struct Live;
    const VersionStore& m_store;
    std::unique_ptr<Live> m_live;
};
