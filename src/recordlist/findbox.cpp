#include "findbox.h"

#include "core/collection/recordbook.h"
#include "recordlistbox.h"
#include "text/gbkfind.h"
#include "text/gbktext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Byte values marked 0x80 in `seen` as a set; capitals go to their small
// letters.
FindByteSet packSeen(std::array<uchar, 256>& seen) {
    for (int c = 'A'; c <= 'Z'; ++c) {
        seen[size_t(c + ('a' - 'A'))] |= seen[size_t(c)];
        seen[size_t(c)] = 0;
    }
    FindByteSet set;
#if defined(__x86_64__)
    for (int word = 0; word < 4; ++word) {
        quint64 bits = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i sixteen = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(seen.data() + word * 64 + part * 16));
            bits |= quint64(unsigned(_mm_movemask_epi8(sixteen))) << (part * 16);
        }
        set.bits[word] = bits;
    }
#else
    for (int c = 0; c < 256; ++c) {
        if (seen[size_t(c)])
            set.bits[c >> 6] |= quint64(1) << (c & 63);
    }
#endif
    return set;
}

void markSeen(std::array<uchar, 256>& seen, QByteArrayView text) {
    const auto* p = reinterpret_cast<const uchar*>(text.data());
    const auto* end = p + text.size();
    for (; end - p >= 4; p += 4) {
        seen[p[0]] = 0x80;
        seen[p[1]] = 0x80;
        seen[p[2]] = 0x80;
        seen[p[3]] = 0x80;
    }
    for (; p < end; ++p)
        seen[*p] = 0x80;
}

// The bytes of one or two texts, capitals counted as small letters. Folding
// every byte, the second byte of a double-byte character too, only ever
// adds to what a record seems to hold: a match is never ruled out by it.
FindByteSet bytesOf(QByteArrayView first, QByteArrayView second = {}) {
    std::array<uchar, 256> seen{};
    markSeen(seen, first);
    markSeen(seen, second);
    return packSeen(seen);
}

// What a record not summed up yet counts as holding.
constexpr FindByteSet everyByte{{~quint64(0), ~quint64(0), ~quint64(0), ~quint64(0)}};

} // namespace

FindSummary::FindSummary(const RecordBook& book, QObject* parent) : QObject(parent), m_book(book) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(0);
    connect(&m_idle, &QTimer::timeout, this, &FindSummary::buildSlice);
    connect(&book, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                if (!m_started)
                    return;
                const int count = last - first + 1;
                m_held.insert(m_held.begin() + first, size_t(count), everyByte);
                m_pending.insert(m_pending.begin() + first, size_t(count), 1);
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
                m_held.erase(m_held.begin() + first, m_held.begin() + last + 1);
                m_pending.erase(m_pending.begin() + first, m_pending.begin() + last + 1);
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
    m_held.assign(count, everyByte);
    m_pending.assign(count, 1);
    m_pendingCount = int(count);
    m_scanFrom = 0;
    schedule();
}

void FindSummary::markPending(int first, int last) {
    first = std::max(first, 0);
    last = std::min(last, int(m_held.size()) - 1);
    for (int row = first; row <= last; ++row) {
        m_held[size_t(row)] = everyByte;
        if (!m_pending[size_t(row)]) {
            m_pending[size_t(row)] = 1;
            ++m_pendingCount;
        }
    }
    m_scanFrom = std::min(m_scanFrom, first);
    schedule();
}

void FindSummary::schedule() {
    if (m_pendingCount > 0 && !m_idle.isActive())
        m_idle.start();
}

void FindSummary::buildRow(int row) {
    m_held[size_t(row)] = bytesOf(m_book.nameView(row), m_book.addressView(row));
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
    return m_started && &book == &m_book && m_held.size() == size_t(book.count());
}

int findRecordRow(const RecordBook& book, const QByteArray& needle, int start, int direction,
                  const FindSummary* summary) {
    const int count = book.count();
    if (needle.isEmpty() || count == 0)
        return -1;
    const gbk::FoldedNeedle folded(needle);
    if (summary && !summary->follows(book))
        summary = nullptr;
    const FindByteSet needleBytes = bytesOf(needle);
    int row = (start < 0 || start >= count) ? (direction < 0 ? count - 1 : 0) : start;
    const int step = direction < 0 ? -1 : 1;
    quint64 steps = 0;
    for (int visited = 0; visited < count; ++visited) {
        if ((!summary || summary->mayHold(row, needleBytes)) &&
            (gbk::containsFolded(book.nameView(row), folded, steps) ||
             gbk::containsFolded(book.addressView(row), folded, steps))) {
            gbk::countSearchSteps(steps);
            return row;
        }
        row += step;
        if (row >= count)
            row = 0;
        else if (row < 0)
            row = count - 1;
    }
    gbk::countSearchSteps(steps);
    return -1;
}

FindBox::FindBox(RecordListBox* names, const RecordBook& book)
    : QLineEdit(names), m_names(names), m_book(book), m_summary(book) {
    setObjectName(QStringLiteral("findBox"));
    setPlaceholderText(QStringLiteral("查找"));
    setClearButtonEnabled(false);
    setAccessibleName(QStringLiteral("查找记录"));
    setAccessibleDescription(
        QStringLiteral("输入名称或地址的一部分：回车或↓找下一个，↑找上一个，Esc关闭"));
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
    // A character GBK cannot hold is in no record.
    const QByteArray needle = gbk::fromUnicode(wanted);
    const int count = m_book.count();
    if (count > 0 && start >= count)
        start = 0;
    const int row = gbk::toUnicode(needle) == wanted
                        ? findRecordRow(m_book, needle, start, direction, &m_summary)
                        : -1;
    setNothingFound(row < 0);
    if (row >= 0 && row != m_book.selectedIndex())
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
