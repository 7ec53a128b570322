#include "findbox.h"

#include "core/collection/recordbook.h"
#include "recordlistbox.h"
#include "text/gbkfind.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <latch>

namespace {

// The first of `count` places from `start` on by `step` (+1 or -1),
// wrapping around the ends, for which `found` is true; -1 for none.
template <typename Found> int firstWrapping(int count, int start, int step, Found found) {
    for (int visited = 0, at = start; visited < count; ++visited) {
        if (found(at))
            return at;
        at += step;
        at = at >= count ? 0 : at < 0 ? count - 1 : at;
    }
    return -1;
}

} // namespace

FindSummary::FindSummary(const RecordBook& book, QObject* parent) : QObject(parent), m_book(book) {
    // Up to three helpers for a long search, one core left to the rest.
    m_workers.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 0, 3));
    m_idle.setSingleShot(true);
    m_idle.setInterval(0);
    connect(&m_idle, &QTimer::timeout, this, &FindSummary::buildSlice);
    connect(&book, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                if (!m_started)
                    return;
                const int count = last - first + 1;
                m_summaries.insert(m_summaries.begin() + first, size_t(count),
                                   unsummarizedRecord());
                m_pending.insert(m_pending.begin() + first, size_t(count), 1);
                m_failedAt.insert(m_failedAt.begin() + first, size_t(count), 0);
                m_candidatesValid = false;
                m_pendingCount += count;
                m_scanFrom = std::min(m_scanFrom, first);
                schedule();
            });
    connect(&book, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                if (!m_started)
                    return;
                m_pendingCount -= int(
                    std::count(m_pending.begin() + first, m_pending.begin() + last + 1, quint8(1)));
                m_failedCount -=
                    int(std::count_if(m_failedAt.begin() + first, m_failedAt.begin() + last + 1,
                                      [](quint16 failedAt) { return failedAt != 0; }));
                m_summaries.erase(m_summaries.begin() + first, m_summaries.begin() + last + 1);
                m_pending.erase(m_pending.begin() + first, m_pending.begin() + last + 1);
                m_failedAt.erase(m_failedAt.begin() + first, m_failedAt.begin() + last + 1);
                m_candidatesValid = false;
                m_scanFrom = std::min(m_scanFrom, first);
            });
    connect(&book, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                if (!topLeft.isValid() || !bottomRight.isValid())
                    resetAll();
                else if (m_started)
                    markPending(topLeft.row(), bottomRight.row());
            });
    // A reset or a new order of rows: everything is summed up afresh.
    connect(&book, &QAbstractItemModel::modelReset, this, &FindSummary::resetAll);
    connect(&book, &QAbstractItemModel::layoutChanged, this, &FindSummary::resetAll);
    connect(&book, &QAbstractItemModel::rowsMoved, this, &FindSummary::resetAll);
}

void FindSummary::start() {
    if (m_started)
        return;
    m_started = true;
    resetAll();
}

void FindSummary::resetAll() {
    if (!m_started)
        return;
    const size_t count = size_t(m_book.count());
    m_summaries.assign(count, unsummarizedRecord());
    m_pending.assign(count, 1);
    m_failedAt.assign(count, 0);
    m_failedCount = 0;
    m_candidatesValid = false;
    m_pendingCount = int(count);
    m_scanFrom = 0;
    schedule();
}

void FindSummary::markPending(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, int(m_summaries.size()) - 1);
    for (int row = first; row <= last; ++row) {
        m_summaries[size_t(row)] = unsummarizedRecord();
        if (m_failedAt[size_t(row)] != 0) {
            m_failedAt[size_t(row)] = 0;
            --m_failedCount;
        }
        if (!m_pending[size_t(row)]) {
            m_pending[size_t(row)] = 1;
            ++m_pendingCount;
        }
    }
    m_candidatesValid = false;
    m_scanFrom = std::min(m_scanFrom, first);
    schedule();
}

void FindSummary::schedule() {
    if (m_pendingCount > 0 && !m_idle.isActive())
        m_idle.start();
}

void FindSummary::buildRow(int row) {
    m_summaries[size_t(row)] = summarizeRecord(m_book.nameView(row), m_book.addressView(row));
    m_pending[size_t(row)] = 0;
    --m_pendingCount;
}

void FindSummary::buildSlice() {
    // A few milliseconds at a time, so that a keystroke waits little.
    QElapsedTimer slice;
    slice.start();
    const int count = int(m_pending.size());
    int row = m_scanFrom;
    while (m_pendingCount > 0 && row < count) {
        const int stop = std::min(count, row + 32);
        for (; row < stop; ++row) {
            if (m_pending[size_t(row)])
                buildRow(row);
        }
        if (slice.nsecsElapsed() > 3'000'000)
            break;
    }
    m_scanFrom = row < count ? row : 0;
    schedule();
}

void FindSummary::buildAll() {
    start();
    for (int row = m_scanFrom; m_pendingCount > 0 && row < int(m_pending.size()); ++row) {
        if (m_pending[size_t(row)])
            buildRow(row);
    }
    m_scanFrom = 0;
    m_idle.stop();
}

bool FindSummary::follows(const RecordBook& book) const {
    return m_started && &book == &m_book && m_summaries.size() == size_t(book.count());
}

void FindSummary::forgetTexts() {
    m_levels.clear();
    m_lastText = FindText();
    clearFailuresAbove(0);
}

void FindSummary::clearFailuresAbove(int level) {
    m_failedCount = 0;
    for (quint16& failedAt : m_failedAt) {
        if (failedAt > level)
            failedAt = 0;
        m_failedCount += failedAt != 0;
    }
    m_candidatesValid = false;
}

// The level of `text`: that of the longest text searched for before which
// it narrows, or a new one after it. The failures of the texts after that
// one no longer count.
int FindSummary::enterText(const FindText& text) {
    int level = int(m_levels.size());
    while (level > 0 && !text.narrows(m_lastText, m_levels[size_t(level - 1)]))
        --level;
    if (level < int(m_levels.size())) {
        m_levels.resize(size_t(level));
        clearFailuresAbove(level);
    }
    if (level > 0 && text.length() == m_levels[size_t(level - 1)])
        return level; // the same text again
    if (m_levels.size() >= 0xFFFF)
        forgetTexts();
    m_lastText = text;
    m_levels.push_back(text.length());
    return int(m_levels.size());
}

int FindSummary::find(const FindText& text, int start, int direction) {
    const int level = enterText(text);
    const int step = direction < 0 ? -1 : 1;
    // The rows in question as places: every row while none has failed, else
    // the list of those that have not.
    const bool listed = m_failedCount != 0;
    if (listed && !m_candidatesValid) {
        m_candidates.clear();
        for (int row = 0; row < int(m_failedAt.size()); ++row) {
            if (m_failedAt[size_t(row)] == 0)
                m_candidates.push_back(row);
        }
        m_candidatesValid = true;
    }
    const int count = listed ? int(m_candidates.size()) : int(m_failedAt.size());
    if (count == 0)
        return -1;
    int first = start;
    if (listed) {
        // The first candidate at or after `start`, or at or before it going
        // back.
        first = int(std::lower_bound(m_candidates.begin(), m_candidates.end(), start) -
                    m_candidates.begin());
        if (step < 0 && (first == count || m_candidates[size_t(first)] != start))
            --first;
        first = first == count ? 0 : first < 0 ? count - 1 : first;
    }
    const int failedBefore = m_failedCount;
    const int place = scan(text, level, listed, count, first, step);
    const int found = place < 0 ? -1 : listed ? m_candidates[size_t(place)] : place;
    if (!listed)
        m_candidatesValid = false;
    else if (m_failedCount != failedBefore)
        std::erase_if(m_candidates, [this](int row) { return m_failedAt[size_t(row)] != 0; });
    return found;
}

int FindSummary::scan(const FindText& text, int level, bool listed, int count, int first,
                      int step) {
    struct Record {
        QByteArrayView name() const { return book.nameView(row); }
        QByteArrayView address() const { return book.addressView(row); }
        const RecordBook& book;
        int row;
    };
    // Places are visited in turn; `visit` counts from `first`.
    const auto placeOf = [&](int visit) {
        return int((qint64(first) + qint64(step) * visit + count) % count);
    };
    // The lowest visit that found a match so far.
    std::atomic<int> firstFound{count};
    // The work of one thread, added up at its end: threads writing to one
    // cache line at every record would wait on each other.
    struct alignas(64) Tally {
        quint64 steps = 0;
        int failed = 0;
    };
    // Visits `from` to `to` in order, until a match or until a match is
    // found before them. A record that does not match fails the text.
    const auto visitRun = [&](int from, int to, Tally& tally) {
        quint64 steps = 0;
        int failed = 0;
        bool stopped = false;
        for (int visit = from; visit < to && !stopped;) {
            // Up to `to` or to the wrap at an end of the places, whichever
            // comes first.
            const int start = placeOf(visit);
            const int run = std::min(to - visit, step > 0 ? count - start : start + 1);
            for (int k = 0, place = start; k < run; ++k, place += step) {
                const int at = visit + k;
                if ((k & 255) == 0 && firstFound.load(std::memory_order_relaxed) < at) {
                    stopped = true;
                    break;
                }
                const int row = listed ? m_candidates[size_t(place)] : place;
                const RecordSummary& summary = m_summaries[size_t(row)];
                if (text.mayMatch(summary) && text.matches(Record{m_book, row}, &summary, steps)) {
                    int seen = firstFound.load();
                    while (at < seen && !firstFound.compare_exchange_weak(seen, at)) {
                    }
                    stopped = true;
                    break;
                }
                m_failedAt[size_t(row)] = quint16(level);
                ++failed;
            }
            visit += run;
        }
        tally.steps += steps;
        tally.failed += failed;
    };
    // Most searches end within the first places, on this thread alone. The
    // rest of a long one is shared with the workers: each takes the next
    // stretch of places in turn, until the stretches run out or one before
    // it has found a match.
    const int alone = std::min(count, SearchedAlone);
    const int rest = count - alone;
    const int workers = rest >= SharedFrom ? m_workers.maxThreadCount() : 0;
    std::vector<Tally> tallies(size_t(workers + 1));
    visitRun(0, alone, tallies[0]);
    if (firstFound.load() == count && rest > 0) {
        std::atomic<int> nextStretch{0};
        const auto share = [&](Tally& tally) {
            for (;;) {
                const qint64 from = alone + qint64(nextStretch.fetch_add(1)) * SharedStretch;
                if (from >= count || firstFound.load(std::memory_order_relaxed) < from)
                    return;
                visitRun(int(from), int(std::min<qint64>(count, from + SharedStretch)), tally);
            }
        };
        std::latch done(workers);
        for (int worker = 1; worker <= workers; ++worker) {
            m_workers.start([&, worker] {
                share(tallies[size_t(worker)]);
                done.count_down();
            });
        }
        share(tallies[0]);
        done.wait();
    }
    quint64 steps = 0;
    for (const Tally& tally : tallies) {
        steps += tally.steps;
        m_failedCount += tally.failed;
    }
    gbk::countSearchSteps(steps);
    const int found = firstFound.load();
    return found < count ? placeOf(found) : -1;
}

int findRecordRow(const RecordBook& book, const FindText& text, int start, int direction,
                  FindSummary* summary) {
    const int count = book.count();
    if (text.isEmpty() || text.matchesNothing() || count == 0)
        return -1;
    if (start < 0 || start >= count)
        start = direction < 0 ? count - 1 : 0;
    if (summary && summary->follows(book))
        return summary->find(text, start, direction);
    quint64 steps = 0;
    const int row = firstWrapping(count, start, direction < 0 ? -1 : 1, [&](int row) {
        return text.matchesRecord(book.nameView(row), book.addressView(row), steps);
    });
    gbk::countSearchSteps(steps);
    return row;
}

FindBox::FindBox(RecordListBox* names, const RecordBook& book)
    : QLineEdit(names), m_names(names), m_book(book), m_summary(book) {
    setObjectName(QStringLiteral("findBox"));
    setPlaceholderText(QStringLiteral("查找"));
    setClearButtonEnabled(false);
    setAccessibleName(QStringLiteral("查找记录"));
    setAccessibleDescription(QStringLiteral(
        "输入名称或地址的一部分，或名称的拼音：回车或↓找下一个，↑找上一个，Esc关闭"));
    hide();
    connect(this, &QLineEdit::textEdited, this, [this] {
        const int selected = m_book.selectedIndex();
        search(selected < 0 ? 0 : selected, +1);
    });
    connect(names, &RecordListBox::findRequested, this,
            [this](const QString& text) { open(text); });
}

FindBox::~FindBox() {
    qApp->removeEventFilter(this);
}

void FindBox::place() {
    // Across the list's bottom edge, inside its frame.
    const int frame = m_names->frameWidth();
    const int h = sizeHint().height();
    const QRect area = m_names->viewport()->geometry();
    setGeometry(frame, m_names->height() - frame - h, qMax(area.width(), 40), h);
    m_names->setCoveredHeight(area.bottom() + 1 - y());
}

void FindBox::open(const QString& initial) {
    // From now on the book's records are summed up while the program idles.
    m_summary.start();
    place();
    const bool wasHidden = isHidden();
    show();
    raise();
    setFocus(Qt::ShortcutFocusReason);
    if (wasHidden)
        qApp->installEventFilter(this);
    if (!initial.isEmpty()) {
        setText(initial);
        const int selected = m_book.selectedIndex();
        search(selected < 0 ? 0 : selected, +1);
    } else {
        selectAll();
    }
}

void FindBox::dismiss() {
    if (isHidden())
        return;
    qApp->removeEventFilter(this);
    const bool hadFocus = hasFocus();
    hide();
    m_names->setCoveredHeight(0);
    if (hadFocus)
        m_names->setFocus(Qt::OtherFocusReason);
}

void FindBox::findNext() {
    const int selected = m_book.selectedIndex();
    search(selected < 0 ? 0 : selected + 1, +1);
}

void FindBox::findPrevious() {
    const int selected = m_book.selectedIndex();
    search(selected < 0 ? -1 : selected - 1, -1);
}

void FindBox::search(int start, int direction) {
    const QString wanted = text();
    if (wanted.isEmpty()) {
        setNothingFound(false);
        return;
    }
    if (wanted != m_typed) {
        m_typed = wanted;
        m_text = FindText(wanted);
    }
    const int count = m_book.count();
    if (count > 0 && start >= count)
        start = 0;
    const int row = findRecordRow(m_book, m_text, start, direction, &m_summary);
    setNothingFound(row < 0);
    // The match selected before is scrolled clear of the box as well.
    if (row >= 0)
        m_names->selectIndexForUser(row);
}

void FindBox::setNothingFound(bool nothing) {
    if (nothing == m_nothingFound)
        return;
    m_nothingFound = nothing;
    QPalette colours = palette();
    colours.setColor(QPalette::Text,
                     nothing ? QColor(Qt::red) : QApplication::palette(this).color(QPalette::Text));
    setPalette(colours);
}

void FindBox::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        findNext();
        event->accept();
        return;
    case Qt::Key_Up:
        findPrevious();
        event->accept();
        return;
    case Qt::Key_F3:
        shift ? findPrevious() : findNext();
        event->accept();
        return;
    default:
        break;
    }
    QLineEdit::keyPressEvent(event);
}

void FindBox::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Tabbing away closes the box; a message box or another window taking
    // the focus for a while does not.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        dismiss();
}

bool FindBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && !isHidden()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget != this && !isAncestorOf(widget) && widget->window() == window())
            dismiss();
    }
    return QLineEdit::eventFilter(watched, event);
}
