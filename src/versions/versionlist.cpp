/*
 * Shows stored versions as rows filled at once from the store's summaries, while a worker thread
 * checks and compares them one by one. Asking for a waiting row's display text queues it ahead of
 * the rest. Results come back as queued calls to takeResult(), so the rows are touched on the
 * list's own thread alone and need no lock; the mutex covers the queue and the taken marks. Row
 * numbers link both sides, so rows must not move while the worker runs.
 */
#include "versionlist.h"

#include "core/collection/versions.h"
#include "core/storage/versionstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The names shown may be fewer than the count: 甲 and 乙 with a count of 5 give "甲、乙等", with a count
// of 2 just "甲、乙".
QString names(const QStringList& shown, int count) {
    return shown.join(QStringLiteral("、")) +
           (count > shown.size() ? QStringLiteral("等") : QString());
}

// The text opens with two spaces because data() puts it straight after the picture count; an
// ordinary change adds nothing.
QString reasonText(VersionManifest::Reason reason) {
    switch (reason) {
    case VersionManifest::Reason::Start:
        return QStringLiteral("  （启动时）");
    case VersionManifest::Reason::BeforeRestore:
        return QStringLiteral("  （恢复前）");
    case VersionManifest::Reason::Change:
        break;
    }
    return {};
}

} // namespace

QString differenceText(const VersionDifference& d) {
    if (d.same())
        return QStringLiteral("与现在相同");
    const std::pair<QString, std::pair<int, const QStringList*>> parts[] = {
        {QStringLiteral("多 %1 条记录（%2）"), {d.added, &d.addedNames}},
        {QStringLiteral("少 %1 条记录（%2）"), {d.removed, &d.removedNames}},
        {QStringLiteral("改名 %1 条（%2）"), {d.renamed, &d.renamedNames}},
        {QStringLiteral("地址不同 %1 条（%2）"), {d.readdressed, &d.readdressedNames}},
        {QStringLiteral("多 %1 张图片（%2）"), {d.addedPictures, &d.addedPictureNames}},
        {QStringLiteral("少 %1 张图片（%2）"), {d.removedPictures, &d.removedPictureNames}},
        {QStringLiteral("图片不同 %1 张（%2）"), {d.pictures, &d.pictureNames}},
    };
    QStringList shown;
    // The count fills %1 first and the names fill %2 last, so a percent sign inside a name is not
    // taken for a marker. With added 2 (甲、乙) and the other counts 0 the result is "恢复后：多 2
    // 条记录（甲、乙）".
    for (const auto& [text, what] : parts)
        if (what.first > 0)
            shown << text.arg(what.first).arg(names(*what.second, what.first));
    return QStringLiteral("恢复后：") + shown.join(QStringLiteral("，"));
}

struct VersionList::Row {
    VersionSummary summary;
    enum class State { Waiting, Checked, Damaged } state = State::Waiting;
    bool same = false; // holds what the collection holds now
    QString detail;
};

// The thread that checks the versions and compares them with the
// collection now: the rows asked for first, then the others in order.
struct VersionList::Loader {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<int> wanted;
    std::vector<bool> taken;
    std::atomic<bool> abort{false};

    Loader(VersionList* list, const QString& runFolder, std::vector<QString> names)
        : taken(names.size(), false) {
        thread = std::thread([this, list, runFolder, names = std::move(names)] {
            const VersionStore store(runFolder);
            std::unique_ptr<VersionComparer> comparer;
            VersionStore::CheckedFiles checked;
            size_t inOrder = 0;
            for (;;) {
                int row = -1;
                {
                    const std::lock_guard lock(mutex);
                    // Rows asked for go first, then inOrder moves on over what is left. With five
                    // rows, if row 3 is asked for while row 0 is being checked, the order is 0, 3,
                    // 1, 2, 4. A row queued twice is skipped the second time.
                    while (row < 0 && !wanted.empty()) {
                        const int asked = wanted.front();
                        wanted.pop_front();
                        if (!taken[size_t(asked)])
                            row = asked;
                    }
                    while (row < 0 && inOrder < taken.size()) {
                        if (!taken[inOrder])
                            row = int(inOrder);
                        ++inOrder;
                    }
                    if (row < 0 || abort)
                        return;
                    taken[size_t(row)] = true;
                }
                // The collection as it is when the first row is compared.
                if (!comparer)
                    comparer = std::make_unique<VersionComparer>(store);
                VersionDamage damage;
                QString text;
                std::optional<VersionManifest> m = store.manifest(names[size_t(row)], &damage);
                std::optional<VersionDifference> difference;
                if (m)
                    difference = comparer->compare(*m, &damage);
                if (difference)
                    damage = store.check(*m, true, &checked);
                // When manifest() or compare() gives nothing, damage must hold the reason: below,
                // difference is read on the strength of damage.ok() alone.
                const bool damaged = !damage.ok();
                const bool same = !damaged && difference->same();
                text = damaged ? QStringLiteral("已损坏：%1，不能恢复").arg(damage.reason())
                               : differenceText(*difference);
                if (abort)
                    return;
                QMetaObject::invokeMethod(
                    list,
                    [list, row, damaged, same, text] {
                        list->takeResult(row, damaged, same, text);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
    ~Loader() {
        // The thread looks at abort when it picks a row and before it posts the result, so join()
        // can wait for the whole check of one row.
        abort = true;
        thread.join();
    }
    void want(int row) {
        const std::lock_guard lock(mutex);
        if (!taken[size_t(row)])
            wanted.push_back(row);
    }
};

VersionList::VersionList(const QString& runFolder, QObject* parent) : QAbstractListModel(parent) {
    std::vector<QString> names;
    for (VersionSummary& summary : VersionStore(runFolder).list()) {
        // Names go in the same order as the rows, damaged ones included, so the worker's row
        // numbers fit m_rows and m_checked can reach rowCount(). The name is copied before summary
        // is moved from.
        names.push_back(summary.name);
        Row row;
        if (!summary.damage.ok()) {
            row.state = Row::State::Damaged;
            row.detail = QStringLiteral("已损坏：%1，不能恢复").arg(summary.damage.reason());
        }
        row.summary = std::move(summary);
        m_rows.push_back(std::move(row));
    }
    m_loader = std::make_unique<Loader>(this, runFolder, std::move(names));
}

VersionList::~VersionList() {
    // Stops the thread while this is still a complete VersionList, since the thread posts calls to
    // it; calls still queued are dropped with the QObject.
    m_loader.reset();
}

int VersionList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant VersionList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = m_rows[size_t(index.row())];
    if (role == RestorableRole)
        return isRestorable(index.row());
    const QString detail =
        row.state == Row::State::Waiting ? QStringLiteral("正在比较…") : row.detail;
    // The list cuts what is longer than it is wide; these give it whole.
    if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
        return detail;
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    if (row.state == Row::State::Waiting)
        m_loader->want(index.row()); // on show: checked next
    // summary.damage is what the store's list reported. Damage found later changes only state and
    // detail, so such a row keeps its counts in the head.
    const QString head = row.summary.damage.kind == VersionDamage::Kind::NoManifest ||
                                 row.summary.damage.kind == VersionDamage::Kind::Cut
                             ? timeText(index.row())
                             : QStringLiteral("%1  记录数:%2  图片数:%3%4")
                                   .arg(timeText(index.row()))
                                   .arg(row.summary.records)
                                   .arg(row.summary.pictures)
                                   .arg(reasonText(row.summary.reason));
    return head + u'\n' + detail;
}

QString VersionList::name(int row) const {
    return row >= 0 && row < rowCount() ? m_rows[size_t(row)].summary.name : QString();
}

QString VersionList::timeText(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    return QDateTime::fromMSecsSinceEpoch(m_rows[size_t(row)].summary.time)
        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// A waiting row counts as restorable, so a restore may begin before its check; damage met then
// comes in through markDamaged().
bool VersionList::isRestorable(int row) const {
    return row >= 0 && row < rowCount() && m_rows[size_t(row)].state != Row::State::Damaged &&
           !m_rows[size_t(row)].same;
}

void VersionList::markDamaged(int row, const QString& reason) {
    if (row < 0 || row >= rowCount())
        return;
    // m_checked stays as it is: if the row is still waiting, the worker's result will count it.
    Row& r = m_rows[size_t(row)];
    r.state = Row::State::Damaged;
    r.detail = QStringLiteral("已损坏：%1，不能恢复").arg(reason);
    emit dataChanged(index(row), index(row));
}

void VersionList::takeResult(int row, bool damaged, bool same, const QString& text) {
    Row& r = m_rows[size_t(row)];
    // Counted even when the row is already damaged, since the worker takes each row once and
    // waitUntilChecked() needs the total to reach rowCount().
    ++m_checked;
    if (r.state != Row::State::Damaged) {
        r.state = damaged ? Row::State::Damaged : Row::State::Checked;
        r.same = same;
        r.detail = text;
    }
    emit dataChanged(index(row), index(row));
    emit rowChecked(row);
}

bool VersionList::waitUntilChecked(int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // processEvents() delivers the queued takeResult() calls that raise m_checked, so this must
    // run on the list's thread. An empty list gives true at once.
    while (m_checked < rowCount()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
