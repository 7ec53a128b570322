/*
 * Keeps versions of the collection in the background and works out how a kept version differs from
 * the live files. A change signal marks work as pending and starts a single-shot timer; when it
 * fires, keepNow posts a job to the worker thread, which reports back through queued calls to
 * finished and then idle. The flags and the timer belong to the event loop's thread, so the job
 * works with copies and asks there whether the collection has changed. Comparing is separate: the
 * live files are read once, and each compare sets one version against that reading.
 */
#include "core/collection/versions.h"

#include "core/formats/recordfile.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

// -- The keeper -------------------------------------------------------------

// One thread that runs the jobs given to it in turn.
struct Versions::Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    // `quit` ends the loop and is guarded by the mutex; `abort` is atomic because a running job
    // polls it without the lock.
    bool quit = false;
    std::atomic<bool> abort{false};
    // Used on the thread only; it keeps what it read of the versions.
    std::unique_ptr<VersionStore> store;

    Worker() {
        // Started in the body, not in an initialiser: `thread` is declared first, and the loop
        // uses the members after it, which must exist by then.
        thread = std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    // The lock ends with this block, so post can queue more while a job runs.
                    std::unique_lock lock(mutex);
                    wake.wait(lock, [this] { return quit || !jobs.empty(); });
                    // Checked before the queue is looked at, so jobs still waiting at the end are
                    // dropped.
                    if (quit)
                        return;
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
                job();
            }
        });
    }
    // `quit` is set under the lock so that the thread cannot miss it between testing the condition
    // and going to sleep. `abort` must come before the join: a running job may be waiting for an
    // answer from the event loop, which cannot come while this thread is blocked here.
    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            quit = true;
        }
        abort = true;
        wake.notify_all();
        thread.join();
    }
    void post(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_all();
    }
};

// Changes are noted from now on, but schedule starts no timer until start has been called.
Versions::Versions(Collection& collection, QObject* parent)
    : QObject(parent), m_collection(collection) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Versions::keepNow);
    connect(&collection, &Collection::recordsChanged, this, &Versions::changed);
    connect(&collection, &Collection::pictureChanged, this, &Versions::changed);
    connect(&collection, &Collection::settingsChanged, this, &Versions::changed);
}

// Jobs use `this`, so the thread is joined while the other members still exist. Queued calls not
// yet delivered are discarded by Qt along with their receiver.
Versions::~Versions() {
    // A version being written is dropped; the thread ends first.
    m_worker.reset();
}

// Marks work as pending without any change, so the first job runs as soon as the event loop turns.
// A second call does nothing.
void Versions::start() {
    if (m_started)
        return;
    m_started = true;
    m_atStart = true;
    m_pending = true;
    m_worker = std::make_unique<Worker>();
    m_timer.start(0);
}

void Versions::setTiming(int gapMs, int settleMs) {
    m_gap = gapMs;
    m_settle = settleMs;
}

// During a job only the mark is set; idle sees it and schedules the next one.
void Versions::changed() {
    m_pending = true;
    if (!m_busy)
        schedule();
}

// A running timer is left alone, so a steady stream of changes cannot keep putting the next
// version off.
void Versions::schedule() {
    if (!m_started || m_timer.isActive())
        return;
    const qint64 sinceLast = QDateTime::currentMSecsSinceEpoch() - m_lastKept;
    // Waits out the rest of the gap, but at least the settle time. With a gap of 600000 and a
    // settle time of 5000, a version kept 120000 ms ago gives 480000, and one kept an hour ago
    // gives 5000. The upper bound takes the larger of the two, since clamp needs its bounds in
    // order, and it also limits the wait when the clock was set back.
    const qint64 wait = std::clamp<qint64>(m_gap - sinceLast, m_settle, std::max(m_gap, m_settle));
    m_timer.start(int(wait));
}

void Versions::keepNow() {
    if (m_busy || !m_pending)
        return;
    // Half-made changes are not kept. The work stays pending and is tried again after 10 to 1000
    // ms.
    if (m_collection.changing()) {
        m_timer.start(std::min(1000, std::max(m_settle, 10)));
        return;
    }
    m_busy = true;
    // Cleared before the work begins, so that a change during the job sets it again and is not
    // lost.
    m_pending = false;
    const bool atStart = m_atStart;
    const quint64 begun = m_collection.changesBegun();
    const QString folder = m_collection.runFolder();
    const qint64 sizeLimit = m_sizeLimit;
    Worker* worker = m_worker.get();
    worker->post([this, worker, atStart, begun, folder, sizeLimit] {
        // Asked on the event loop: did the collection change since the
        // work began? No answer within a while counts as yes.
        const auto unchanged = [this, worker, begun] {
            struct Answer {
                std::mutex mutex;
                std::condition_variable given;
                int value = -1;
            };
            // Shared by both sides, because the job may give up waiting before the queued call
            // runs and writes its answer.
            const auto answer = std::make_shared<Answer>();
            QMetaObject::invokeMethod(
                this,
                [this, answer, begun] {
                    const bool same =
                        !m_collection.changing() && m_collection.changesBegun() == begun;
                    const std::lock_guard lock(answer->mutex);
                    answer->value = same ? 1 : 0;
                    answer->given.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(answer->mutex);
            // At most 50 waits of about 10 ms, each followed by a look at `abort`. A value still
            // at -1 afterwards gives false.
            for (int waited = 0; answer->value < 0 && waited < 500 && !worker->abort; waited += 10)
                answer->given.wait_for(lock, std::chrono::milliseconds(10));
            return answer->value == 1;
        };
        // Made by the first job and reused by later ones, which therefore stay with the first
        // job's folder.
        if (!worker->store)
            worker->store = std::make_unique<VersionStore>(folder);
        VersionStore& store = *worker->store;
        const VersionStore::Kept kept = store.keep(
            atStart ? VersionManifest::Reason::Start : VersionManifest::Reason::Change,
            [worker] { return !worker->abort; }, unchanged);
        if (worker->abort)
            return;
        // Sent before the thinning, so the result is known without waiting for it. `m_busy` holds
        // until idle, which is queued to the same object and so runs after finished.
        QMetaObject::invokeMethod(
            this, [this, kept, atStart] { finished(kept, atStart); }, Qt::QueuedConnection);
        if (kept.outcome == VersionStore::Kept::Outcome::Kept || atStart)
            store.thin(QDateTime::currentMSecsSinceEpoch(), sizeLimit);
        QMetaObject::invokeMethod(
            this, [this] { idle(); }, Qt::QueuedConnection);
    });
}

// Every outcome but Stopped ends the start phase; after Stopped the next attempt is still made
// with the reason Start.
void Versions::finished(const VersionStore::Kept& kept, bool atStart) {
    using Outcome = VersionStore::Kept::Outcome;
    switch (kept.outcome) {
    case Outcome::Kept:
        m_atStart = false;
        m_lastKept = QDateTime::currentMSecsSinceEpoch();
        emit versionKept(kept.name);
        break;
    case Outcome::Same:
        m_atStart = false;
        // The newest version holds this state: the gap counts from it.
        if (atStart && !kept.name.isEmpty())
            m_lastKept = std::min(kept.time, QDateTime::currentMSecsSinceEpoch());
        break;
    case Outcome::Stopped:
        m_pending = true; // changed meanwhile: kept again soon
        break;
    case Outcome::Failed:
        m_atStart = false;
        // A failure uses up the gap like a kept version, so a folder that cannot be written is not
        // tried again at once. `m_pending` is not set here, so another attempt needs a new change.
        m_lastKept = QDateTime::currentMSecsSinceEpoch();
        if (!m_failureSaid) {
            m_failureSaid = true;
            emit keepingFailed(kept.error);
        }
        break;
    }
}

void Versions::idle() {
    m_busy = false;
    if (m_pending)
        schedule();
}

// Call on the object's own thread: it runs the event loop itself, since the timer and the queued
// finished and idle would otherwise never arrive. A scheduled wait counts as not idle, so the
// timeout has to cover the gap too.
bool Versions::waitUntilIdle(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (m_busy || m_timer.isActive()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (m_busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QString keepingFailedMessage(const QString& folder, int error) {
    return QStringLiteral("无法在“%1”中保存版本：%2。\r\n其他功能照常使用。")
        .arg(QDir::toNativeSeparators(folder), fileErrorReason(error));
}

// -- Comparing --------------------------------------------------------------

namespace {

QString shownName(QByteArrayView name) {
    return gbk::toUnicode(QByteArray(name.data(), name.size()));
}

// Drops the last four characters, as "abc.jpg" gives "abc"; the name must have at least that many.
QString pictureNameShown(const QByteArray& fileName) {
    return QFile::decodeName(fileName).chopped(4);
}

// The views point into the data file's bytes, which must outlive the record and stay unchanged.
struct RecordLine {
    QByteArrayView name;
    QByteArrayView address;
    size_t hash; // of the record: its name and address
};

std::vector<RecordLine> recordsOf(const QByteArray& data) {
    std::vector<RecordLine> records;
    forEachRecordLine(data, [&](qsizetype offset, qsizetype length) {
        const RecordSpans spans =
            splitRecordLine(data.constData(), {quint32(offset), quint32(length)});
        const QByteArrayView name(data.constData() + spans.name.offset, spans.name.length);
        const QByteArrayView address(data.constData() + spans.address.offset, spans.address.length);
        // Both sides of a comparison must be hashed with the same seed, or equal records would not
        // match.
        records.push_back({name, address, qHashMulti(0, name, address)});
        return true;
    });
    return records;
}

using Counts = std::unordered_map<size_t, int>;

Counts countsOf(const std::vector<RecordLine>& records) {
    Counts counts;
    counts.reserve(records.size());
    for (const RecordLine& record : records)
        ++counts[record.hash];
    return counts;
}

// The records of `records` that `others` lacks, each as often as it lacks
// it. Records are told apart by the hash of their name and address.
std::vector<RecordLine> without(const std::vector<RecordLine>& records, Counts others) {
    std::vector<RecordLine> left;
    // `others` is a copy that is used up on the way: with records A, A, B and one A in `others`,
    // the first A is matched, and A and B are left.
    for (const RecordLine& record : records) {
        const auto found = others.find(record.hash);
        if (found != others.end() && found->second > 0)
            --found->second;
        else
            left.push_back(record);
    }
    return left;
}

void note(int& count, QStringList& names, const QString& name) {
    // The count goes on past the limit, only the names stop: with a limit of 3, the fourth call
    // makes the count 4 and adds no name.
    if (count++ < VersionDifference::NamesShown)
        names << name;
}

} // namespace

// The collection as it stood when the comparer was made. `records` views the bytes of `data`, so
// `data` must not change after the constructor has filled both.
struct VersionComparer::Live {
    LiveFiles files;
    QByteArray data;
    quint32 dataChecksum = 0;
    std::vector<RecordLine> records;
    Counts counts;                               // of each record
    QHash<QByteArray, quint32> pictureChecksums; // by file name, as read
};

VersionComparer::VersionComparer(const VersionStore& store)
    : m_store(store), m_live(std::make_unique<Live>()) {
    m_live->files = store.readLive();
    // A missing data file is compared as an empty one; `files.data` still tells the two apart.
    m_live->data = m_live->files.data.value_or(QByteArray());
    m_live->dataChecksum = versionChecksum(m_live->data);
    m_live->records = recordsOf(m_live->data);
    m_live->counts = countsOf(m_live->records);
}

VersionComparer::~VersionComparer() = default;

// Differences are told as a restore would make them: "added" is what the version has and the
// collection lacks. Returns nothing when the version's data file cannot be read.
std::optional<VersionDifference> VersionComparer::compare(const VersionManifest& version,
                                                          VersionDamage* damage) {
    VersionDifference difference;
    Live& live = *m_live;

    // Records: those on one side only, then of those the pairs that share
    // an address (renamed) or a name (another address).
    const bool sameData = version.hasData == live.files.data.has_value() &&
                          version.data.size == live.data.size() &&
                          version.data.checksum == live.dataChecksum;
    // With equal size and checksum the version's data file is not even read.
    if (!sameData) {
        const std::optional<QByteArray> data = m_store.dataFile(version, damage);
        if (!data)
            return std::nullopt;
        if (*data != live.data) {
            const std::vector<RecordLine> kept = recordsOf(*data);
            const std::vector<RecordLine> onlyKept = without(kept, live.counts);
            const std::vector<RecordLine> onlyLive = without(live.records, countsOf(kept));
            // Pairs, each record of the collection used once.
            std::vector<bool> used(onlyLive.size(), false);
            QMultiHash<QByteArrayView, size_t> byAddress, byName;
            for (size_t i = 0; i < onlyLive.size(); ++i) {
                byAddress.insert(onlyLive[i].address, i);
                byName.insert(onlyLive[i].name, i);
            }
            const auto pair = [&](const QMultiHash<QByteArrayView, size_t>& index,
                                  QByteArrayView key) -> std::optional<size_t> {
                for (auto it = index.find(key); it != index.end() && it.key() == key; ++it)
                    if (!used[it.value()])
                        return it.value();
                return std::nullopt;
            };
            // The address is tried before the name. With A at x and B at y in the collection, and
            // C at x and B at z in the version, C pairs with A as renamed and B with B as
            // readdressed.
            for (const RecordLine& record : onlyKept) {
                if (const auto i = pair(byAddress, record.address)) {
                    used[*i] = true;
                    note(difference.renamed, difference.renamedNames,
                         shownName(onlyLive[*i].name) + QStringLiteral("→") +
                             shownName(record.name));
                } else if (const auto j = pair(byName, record.name)) {
                    used[*j] = true;
                    note(difference.readdressed, difference.readdressedNames,
                         shownName(record.name));
                } else {
                    note(difference.added, difference.addedNames, shownName(record.name));
                }
            }
            for (size_t i = 0; i < onlyLive.size(); ++i)
                if (!used[i])
                    note(difference.removed, difference.removedNames, shownName(onlyLive[i].name));
        }
    }

    // Pictures: on one side only, or other bytes.
    const auto& kept = version.pictures;
    const auto& now = live.files.pictures;
    // Walks both lists side by side, which needs both sorted by file name. With a, c kept and b, c
    // live, a counts as added, b as removed, and the two c are compared.
    for (size_t i = 0, j = 0; i < kept.size() || j < now.size();) {
        if (j == now.size() || (i < kept.size() && kept[i].fileName < now[j].fileName)) {
            note(difference.addedPictures, difference.addedPictureNames,
                 pictureNameShown(kept[i].fileName));
            ++i;
        } else if (i == kept.size() || now[j].fileName < kept[i].fileName) {
            note(difference.removedPictures, difference.removedPictureNames,
                 pictureNameShown(now[j].fileName));
            ++j;
        } else {
            bool same = kept[i].source == now[j].key;
            // The picture is read for its checksum only when the keys differ but the sizes agree.
            // The checksum is remembered for later compares; one that cannot be had makes the
            // picture count as different.
            if (!same && kept[i].file.size == now[j].key.size) {
                auto found = live.pictureChecksums.constFind(now[j].fileName);
                if (found == live.pictureChecksums.constEnd()) {
                    if (const auto crc = m_store.liveChecksum(now[j].fileName))
                        found = live.pictureChecksums.insert(now[j].fileName, *crc);
                }
                same = found != live.pictureChecksums.constEnd() && *found == kept[i].file.checksum;
            }
            if (!same)
                note(difference.pictures, difference.pictureNames,
                     pictureNameShown(kept[i].fileName));
            ++i;
            ++j;
        }
    }
    return difference;
}
