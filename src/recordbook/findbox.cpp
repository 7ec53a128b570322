#include "findbox.h"

#include "recordbook.h"
#include "recordlistbox.h"
#include "text/gbktext.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstring>

namespace {

inline uchar foldAscii(uchar c) {
    return (c >= 'A' && c <= 'Z') ? uchar(c + ('a' - 'A')) : c;
}

// `needle` (already folded) at `pos` of `text`, both stepped by characters.
bool matchesAt(const uchar* text, qsizetype size, qsizetype pos, const uchar* needle,
               qsizetype needleSize) {
    qsizetype j = 0;
    while (j < needleSize) {
        if (pos >= size)
            return false;
        const uchar n = needle[j];
        const uchar t = text[pos];
        if (n >= 0x80 && j + 1 < needleSize) {
            // A double-byte character: both bytes, exactly.
            if (t != n || pos + 1 >= size || text[pos + 1] != needle[j + 1])
                return false;
            pos += 2;
            j += 2;
            continue;
        }
        // A one-byte character matches only a one-byte character.
        if (t >= 0x80 && pos + 1 < size)
            return false;
        if (foldAscii(t) != n)
            return false;
        ++pos;
        ++j;
    }
    return true;
}

} // namespace

namespace {

// The needle with its ASCII letters folded, and its first byte either way.
struct FoldedNeedle {
    explicit FoldedNeedle(QByteArrayView needle) : bytes(needle.size(), Qt::Uninitialized) {
        for (qsizetype j = 0; j < needle.size();) {
            const uchar c = uchar(needle[j]);
            if (c >= 0x80 && j + 1 < needle.size()) {
                bytes[j] = char(c);
                bytes[j + 1] = needle[j + 1];
                j += 2;
            } else {
                bytes[j] = char(foldAscii(c));
                ++j;
            }
        }
        if (!bytes.isEmpty()) {
            first = uchar(bytes[0]);
            firstUpper = (first >= 'a' && first <= 'z') ? uchar(first - ('a' - 'A')) : first;
        }
    }
    QByteArray bytes;
    uchar first = 0;
    uchar firstUpper = 0;
};

bool containsFolded(QByteArrayView text, const FoldedNeedle& needle) {
    const qsizetype needleSize = needle.bytes.size();
    if (needleSize == 0)
        return true;
    const qsizetype size = text.size();
    if (size < needleSize)
        return false;
    const auto* t = reinterpret_cast<const uchar*>(text.data());
    const auto* n = reinterpret_cast<const uchar*>(needle.bytes.constData());
    // Quick refusal: the first byte appears nowhere (in either case).
    if (!std::memchr(t, needle.first, size_t(size)) &&
        (needle.firstUpper == needle.first || !std::memchr(t, needle.firstUpper, size_t(size))))
        return false;
    for (qsizetype pos = 0; pos + needleSize <= size;) {
        const uchar c = t[pos];
        if (foldAscii(c) == needle.first && matchesAt(t, size, pos, n, needleSize))
            return true;
        pos += (c >= 0x80 && pos + 1 < size) ? 2 : 1;
    }
    return false;
}

} // namespace

bool GbkContainsIgnoringCase(QByteArrayView text, QByteArrayView needle) {
    return containsFolded(text, FoldedNeedle(needle));
}

int FindRecordRow(const RecordBook& book, const QByteArray& needle, int start, int direction) {
    const int count = book.count();
    if (needle.isEmpty() || count == 0)
        return -1;
    const FoldedNeedle folded(needle);
    int row = (start < 0 || start >= count) ? (direction < 0 ? count - 1 : 0) : start;
    const int step = direction < 0 ? -1 : 1;
    for (int visited = 0; visited < count; ++visited) {
        if (containsFolded(book.nameView(row), folded) ||
            containsFolded(book.addressView(row), folded))
            return row;
        row += step;
        if (row >= count)
            row = 0;
        else if (row < 0)
            row = count - 1;
    }
    return -1;
}

FindBox::FindBox(RecordListBox* names, const RecordBook& book)
    : QLineEdit(names), m_names(names), m_book(book) {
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

void FindBox::close() {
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
    const int row =
        gbk::toUnicode(needle) == wanted ? FindRecordRow(m_book, needle, start, direction) : -1;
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
        close();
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
        close();
}

bool FindBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && !isHidden()) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget != this && !isAncestorOf(widget) && widget->window() == window())
            close();
    }
    return QLineEdit::eventFilter(watched, event);
}
