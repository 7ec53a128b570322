#include "findbox.h"

#include "core/recordbook.h"
#include "recordlistbox.h"
#include "text/gbktext.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

std::atomic<quint64> searchSteps{0};

inline uchar foldAscii(uchar c) {
    return (c >= 'A' && c <= 'Z') ? uchar(c + ('a' - 'A')) : c;
}

// One character of GBK text as one value: an ASCII byte folded to lower
// case; a lead byte and the byte after it as lead * 256 + trail; a lead byte
// that ends the text, alone, as itself. The three kinds never meet, so equal
// values are equal characters (ASCII letters in either case).
using Char = quint16;

// The character at `pos`, a character boundary of `text`; its length in
// bytes goes to `length`.
inline Char charAt(const uchar* text, qsizetype size, qsizetype pos, qsizetype& length) {
    const uchar c = text[pos];
    if (c < 0x80) {
        length = 1;
        return foldAscii(c);
    }
    if (pos + 1 < size) {
        length = 2;
        return Char(c << 8 | text[pos + 1]);
    }
    length = 1;
    return c;
}

// The needle, prepared once per search: its characters, the table of where a
// partial match falls back to when the next character differs
// (Knuth-Morris-Pratt), and a byte that is rare in it, to skip ahead by.
struct FoldedNeedle {
    explicit FoldedNeedle(QByteArrayView needle);

    std::vector<Char> chars;
    // fallback[q]: the length of the longest proper prefix of the first q
    // characters that is also a suffix of them.
    std::vector<int> fallback;
    qsizetype byteSize = 0;
    // A match can start only where the text holds `skipByte` (or
    // `skipOther`, its other case when it is a letter) `skipOffset` bytes on.
    qsizetype skipOffset = 0;
    uchar skipByte = 0;
    uchar skipOther = 0;
    // The first byte of a match, and its other case when it is a letter.
    uchar firstByte = 0;
    uchar firstOther = 0;
};

FoldedNeedle::FoldedNeedle(QByteArrayView needle) : byteSize(needle.size()) {
    const auto* bytes = reinterpret_cast<const uchar*>(needle.data());
    std::array<int, 256> counts{};
    for (qsizetype pos = 0; pos < byteSize; ++pos)
        ++counts[foldAscii(bytes[pos])];
    int rarest = INT_MAX;
    for (qsizetype pos = 0; pos < byteSize;) {
        qsizetype length;
        chars.push_back(charAt(bytes, byteSize, pos, length));
        for (qsizetype at = pos; at < pos + length; ++at) {
            // The last of the rarest bytes: the skips start further on.
            const int count = counts[foldAscii(bytes[at])];
            if (count > rarest)
                continue;
            rarest = count;
            skipOffset = at;
            // Only a one-byte character matches in either case.
            skipByte = length == 1 ? foldAscii(bytes[at]) : bytes[at];
            skipOther = (length == 1 && skipByte >= 'a' && skipByte <= 'z')
                            ? uchar(skipByte - ('a' - 'A'))
                            : skipByte;
        }
        pos += length;
    }
    if (!chars.empty()) {
        const Char first = chars.front();
        firstByte = first >= 0x100 ? uchar(first >> 8) : uchar(first);
        firstOther =
            (firstByte >= 'a' && firstByte <= 'z') ? uchar(firstByte - ('a' - 'A')) : firstByte;
    }
    fallback.assign(chars.size() + 1, 0);
    int border = 0;
    for (size_t q = 1; q < chars.size(); ++q) {
        while (border > 0 && chars[q] != chars[size_t(border)])
            border = fallback[size_t(border)];
        if (chars[q] == chars[size_t(border)])
            ++border;
        fallback[q + 1] = border;
    }
}

#if defined(__x86_64__)
// The first byte in [p, end) that is the ASCII letter `lower` in either case
// (only `lower` and its capital give `lower` with bit 0x20 set), 64 bytes at
// a time.
__attribute__((target("avx2"))) const uchar* findLetterAvx2(const uchar* p, const uchar* end,
                                                            uchar lower) {
    const __m256i caseBit = _mm256_set1_epi8(0x20);
    const __m256i wanted = _mm256_set1_epi8(char(lower));
    for (; end - p >= 64; p += 64) {
        const __m256i low = _mm256_cmpeq_epi8(
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), caseBit),
            wanted);
        const __m256i high = _mm256_cmpeq_epi8(
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), caseBit),
            wanted);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any))
            continue;
        if (const auto mask = unsigned(_mm256_movemask_epi8(low)))
            return p + __builtin_ctz(mask);
        return p + 32 + __builtin_ctz(unsigned(_mm256_movemask_epi8(high)));
    }
    for (; p < end; ++p) {
        if ((*p | 0x20) == lower)
            return p;
    }
    return nullptr;
}

const bool haveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The first byte from `from` on that is `byte` or `other`; nullptr if none.
const uchar* findByte(const uchar* text, qsizetype size, qsizetype from, uchar byte, uchar other,
                      quint64& steps) {
#if defined(__x86_64__)
    if (other != byte && haveAvx2 && size - from >= 64) {
        // A letter in a long text: both cases in one pass.
        const uchar* hit = findLetterAvx2(text + from, text + size, byte);
        steps += quint64((hit ? hit - text : size) - from) + 1;
        return hit;
    }
#endif
    auto* hit = static_cast<const uchar*>(std::memchr(text + from, byte, size_t(size - from)));
    const qsizetype end = hit ? hit - text : size;
    steps += quint64(end - from) + 1;
    if (other != byte && end > from) {
        if (auto* first =
                static_cast<const uchar*>(std::memchr(text + from, other, size_t(end - from))))
            hit = first;
        steps += quint64(end - from);
    }
    return hit;
}

// Whether `text` holds the needle, in time linear in the text: the text is
// read by characters once, and whenever no partial match is under way the
// search skips to the next place where the needle's rare byte would fit.
bool containsFolded(QByteArrayView text, const FoldedNeedle& needle, quint64& steps) {
    const qsizetype needleSize = needle.byteSize;
    if (needleSize == 0)
        return true;
    const qsizetype size = text.size();
    if (size < needleSize)
        return false;
    const auto* t = reinterpret_cast<const uchar*>(text.data());
    const Char* chars = needle.chars.data();
    const int* fallback = needle.fallback.data();
    const int count = int(needle.chars.size());
    qsizetype pos = 0; // a character boundary of the text
    int matched = 0;   // the needle's first characters that end at `pos`
    // A text without the needle's first byte is refused at once.
    if (!findByte(t, size, 0, needle.firstByte, needle.firstOther, steps))
        return false;
    // Skips that hardly move cost more than they save; then the search goes
    // on character by character.
    bool skipping = true;
    int skips = 0;
    qsizetype skipped = 0;
    while (pos < size) {
        if (matched == 0) {
            if (size - pos < needleSize)
                return false;
            if (skipping) {
                const uchar* hit = findByte(t, size, pos + needle.skipOffset, needle.skipByte,
                                            needle.skipOther, steps);
                if (!hit)
                    return false;
                qsizetype start = (hit - t) - needle.skipOffset;
                if (start > size - needleSize)
                    return false;
                // `start` is a character boundary when an even number of
                // bytes of 0x80 or above lead up to it from one: from `pos`,
                // or from just after a byte below 0x80, which always ends a
                // character.
                qsizetype run = start;
                while (run > pos && t[run - 1] >= 0x80)
                    --run;
                steps += quint64(start - run);
                if ((start - run) % 2 != 0 && ++start > size - needleSize)
                    return false; // a trail byte: the next character may start one
                skipped += start - pos;
                if (++skips >= 16 && skipped < 16 * qsizetype(skips))
                    skipping = false;
                pos = start;
            }
        }
        qsizetype length;
        const Char c = charAt(t, size, pos, length);
        while (matched > 0 && chars[matched] != c) {
            matched = fallback[matched];
            ++steps;
        }
        ++steps;
        if (chars[matched] == c && ++matched == count)
            return true;
        pos += length;
    }
    return false;
}

// Byte values marked 0x80 in `seen` as a set; capitals go to their small
// letters.
FindByteSet packSeen(std::array<uchar, 256>& seen) {
    // Folding happens on the finished table instead of per byte read. 'A' (65) is merged into 'a'
    // (97) and then cleared, so a set never has a capital's bit, whether it comes from a needle or
    // a record.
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
            // movemask collects the top bit of each of 16 bytes, which is why marks are 0x80 and
            // not 1. Four such groups fill one word: 'a' (97) lies in word 1, part 2, and becomes
            // bit 33. The widening to 64 bits must come before the shift, which goes up to 48.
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
    // Four bytes a round, then the rest one by one: a text of 11 bytes takes two rounds and three
    // single steps.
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
                // Before start() the vectors are empty, so inserting or erasing at a row position
                // would be out of bounds.
                if (!m_started)
                    return;
                const int count = last - first + 1;
                // The new rows go in at the same position as in the book, because both vectors are
                // indexed by row number. Until they are read they hold every byte, so a search
                // cannot skip them.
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
                // Pending rows must be counted before the erase. Rows already summed up were taken
                // off the count by buildRow.
                m_pendingCount -= int(
                    std::count(m_pending.begin() + first, m_pending.begin() + last + 1, quint8(1)));
                m_held.erase(m_held.begin() + first, m_held.begin() + last + 1);
                m_pending.erase(m_pending.begin() + first, m_pending.begin() + last + 1);
                // Later rows have moved up, so the old scan position could now lie past a pending
                // row; the first removed position cannot.
                m_scanFrom = std::min(m_scanFrom, first);
            });
    connect(&book, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // Invalid indexes give no row range, so the whole book is taken as changed.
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

// The range is clamped to the rows held. Only a row that was not yet pending raises the count:
// with rows 2 to 4 changed and row 3 already pending, it grows by 2.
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

// Does nothing when no row is pending or a slice is already due, so callers may call it after
// every change.
void FindSummary::schedule() {
    if (m_pendingCount > 0 && !m_idle.isActive())
        m_idle.start();
}

// The row must be pending, otherwise m_pendingCount would drop below the real number and the work
// would stop early.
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
        // The clock is read once per 32 rows, not for each one, and every slice moves on by at
        // least one such group or to the end. The limit below is 3 ms.
        const int stop = std::min(count, row + 32);
        for (; row < stop; ++row) {
            if (m_pending[size_t(row)])
                buildRow(row);
        }
        if (slice.nsecsElapsed() > 3'000'000)
            break;
    }
    // Zero is a valid restart point whatever is pending. The timer is single-shot, so the next
    // slice has to be asked for here.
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
    // The size check matters because mayHold indexes by row without a bounds check; when the sizes
    // differ, the search reads the records instead.
    return m_started && &book == &m_book && m_held.size() == size_t(book.count());
}

bool GbkContainsIgnoringCase(QByteArrayView text, QByteArrayView needle) {
    quint64 steps = 0;
    const bool found = containsFolded(text, FoldedNeedle(needle), steps);
    searchSteps.fetch_add(steps, std::memory_order_relaxed);
    return found;
}

int FindRecordRow(const RecordBook& book, const QByteArray& needle, int start, int direction,
                  const FindSummary* summary) {
    const int count = book.count();
    if (needle.isEmpty() || count == 0)
        return -1;
    const FoldedNeedle folded(needle);
    if (summary && !summary->follows(book))
        summary = nullptr;
    const FindByteSet needleBytes = bytesOf(needle);
    int row = (start < 0 || start >= count) ? (direction < 0 ? count - 1 : 0) : start;
    const int step = direction < 0 ? -1 : 1;
    quint64 steps = 0;
    for (int visited = 0; visited < count; ++visited) {
        if ((!summary || summary->mayHold(row, needleBytes)) &&
            (containsFolded(book.nameView(row), folded, steps) ||
             containsFolded(book.addressView(row), folded, steps))) {
            searchSteps.fetch_add(steps, std::memory_order_relaxed);
            return row;
        }
        row += step;
        if (row >= count)
            row = 0;
        else if (row < 0)
            row = count - 1;
    }
    searchSteps.fetch_add(steps, std::memory_order_relaxed);
    return -1;
}

quint64 FindSearchSteps() {
    return searchSteps.load(std::memory_order_relaxed);
}

FindBox::FindBox(RecordListBox* names, const RecordBook& book)
    : QLineEdit(names), m_names(names), m_book(book), m_summary(book) {
    setObjectName(QStringLiteral("findBox"));
    setPlaceholderText(QStringLiteral("查找"));
    setClearButtonEnabled(false);
    hide();
    connect(this, &QLineEdit::textEdited, this, [this] {
        const int selected = m_book.selectedIndex();
        search(selected < 0 ? 0 : selected, +1);
    });
    connect(names, &RecordListBox::findRequested, this,
            [this](const QString& text) { open(text); });
}

FindBox::~FindBox() {
    // The box may be destroyed while open; removing a filter that is not installed does no harm.
    qApp->removeEventFilter(this);
}

void FindBox::place() {
    // Across the list's bottom edge, inside its frame.
    const int frame = m_names->frameWidth();
    const int h = sizeHint().height();
    const QRect area = m_names->viewport()->geometry();
    // With a list 300 high, a frame of 1 and a box 24 high, the top is at 275 and the box ends
    // just above the frame.
    setGeometry(frame, m_names->height() - frame - h, qMax(area.width(), 40), h);
}

void FindBox::open(const QString& initial) {
    // From now on the book's records are summed up while the program idles.
    m_summary.start();
    place();
    // Must be read before show(). The application-wide filter is installed once per opening and
    // dismiss() takes it off again.
    const bool wasHidden = isHidden();
    show();
    raise();
    setFocus(Qt::ShortcutFocusReason);
    if (wasHidden)
        qApp->installEventFilter(this);
    if (!initial.isEmpty()) {
        // setText() does not emit textEdited, so the search is started by hand.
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
    // Read before hide(), which takes the focus away. If the focus is already elsewhere, it is
    // left there.
    const bool hadFocus = hasFocus();
    hide();
    if (hadFocus)
        m_names->setFocus(Qt::OtherFocusReason);
}

void FindBox::findNext() {
    const int selected = m_book.selectedIndex();
    // From the last row this gives count, which search() turns into 0.
    search(selected < 0 ? 0 : selected + 1, +1);
}

void FindBox::findPrevious() {
    const int selected = m_book.selectedIndex();
    // Both no selection and row 0 give -1, which findRecordRow takes as the last row.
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
                        ? FindRecordRow(m_book, needle, start, direction, &m_summary)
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
    // The normal colour is taken from the application's palette, since the box's own may hold the
    // red.
    colours.setColor(QPalette::Text,
                     nothing ? QColor(Qt::red) : QApplication::palette(this).color(QPalette::Text));
    setPalette(colours);
}

void FindBox::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        dismiss();
        // These keys return before the base class, so the line edit's own handling of them does
        // not run.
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
        // The window test leaves the box open for clicks in other windows, such as its own context
        // menu. The press is not swallowed, so the clicked widget still gets it.
        if (widget && widget != this && !isAncestorOf(widget) && widget->window() == window())
            dismiss();
    }
    return QLineEdit::eventFilter(watched, event);
}
