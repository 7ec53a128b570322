/*
 * Draws and drives a one-column list in which every row has the same height and the scroll bar
 * counts rows, not pixels, so geometry is arithmetic on topRow() and rowHeight(). The covered
 * height at the bottom is taken off what counts as visible, which affects the scroll range, paging
 * and scrolling to a row. A left press that selects its row may grow into a drag, whose drop is
 * only announced by a signal; a change of the book in between ends it. Menu requests and typed
 * characters also leave as signals. Accessibility clients are told of selection, focus and row
 * changes while one is active.
 */
#include "recordlistbox.h"

#include "recordlistaccessible.h"

#include "desktop/fixedwindow.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <limits>

RecordListBox::RecordListBox(QWidget* parent) : QAbstractItemView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    viewport()->setAttribute(Qt::WA_Hover);
    // Its items are made only for a screen reader (recordlistaccessible.h).
    installRecordListAccessibility();
}

void RecordListBox::setBook(QAbstractItemModel* book, QItemSelectionModel* selection) {
    m_book = book;
    // setModel gives the view a fresh selection model of its own, so the one passed in has to be
    // set after it.
    setModel(book);
    setSelectionModel(selection);
    for (auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(book, changed, this, [this] { rowsChanged(); });
    connect(book, &QAbstractItemModel::modelReset, this, [this] { rowsChanged(); });
    // A screen reader hears of each record added or removed.
    connect(book, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                notifyRows(first, last, QAccessible::ObjectCreated);
            });
    // Removals are told before they happen, because notifyAccessibility ignores rows past the end:
    // with 10 rows, the removal of row 9 would go unheard once rowCount() is 9.
    connect(book, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                notifyRows(first, last, QAccessible::ObjectDestroyed);
            });
    // Any change of the book ends a press or a drag on it.
    const auto abandon = [this] { abandonDrag(); };
    connect(book, &QAbstractItemModel::rowsInserted, this, abandon);
    connect(book, &QAbstractItemModel::rowsRemoved, this, abandon);
    connect(book, &QAbstractItemModel::rowsMoved, this, abandon);
    connect(book, &QAbstractItemModel::modelReset, this, abandon);
    connect(book, &QAbstractItemModel::layoutChanged, this, abandon);
    connect(book, &QAbstractItemModel::dataChanged, this, abandon);
}

int RecordListBox::rowCount() const {
    return m_book ? m_book->rowCount() : 0;
}

void RecordListBox::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // The book's own selections scroll to the record as well, shown or not.
    if (current.isValid())
        scrollTo(current);
    // Without the focus in the list, a Focus event would pull a screen reader away from where the
    // user is; focusInEvent announces the row later.
    if (current.isValid() && hasFocus())
        notifyAccessibility(current.row(), QAccessible::Focus);
}

void RecordListBox::selectionChanged(const QItemSelection& selected,
                                     const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // With single selection a change touches one row on either side, so the top of the first range
    // is enough.
    if (!deselected.isEmpty())
        notifyAccessibility(deselected.first().top(), QAccessible::SelectionRemove);
    if (!selected.isEmpty())
        notifyAccessibility(selected.first().top(), QAccessible::SelectionAdd);
}

void RecordListBox::focusInEvent(QFocusEvent* event) {
    QAbstractItemView::focusInEvent(event);
    // The list itself has been announced; now the record it stands on.
    if (currentIndex().isValid())
        notifyAccessibility(currentIndex().row(), QAccessible::Focus);
}

void RecordListBox::notifyAccessibility(int row, QAccessible::Event what) {
    if (!QAccessible::isActive() || row < 0 || row >= rowCount())
        return;
    QAccessibleEvent event(this, what);
    // The child number equals the row because RecordListAccessible lists the rows before its other
    // children.
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

void RecordListBox::notifyRows(int first, int last, QAccessible::Event what) {
    // Each row is an item of its own that the client learns of; a change of
    // many rows at once (an import) is left to the client to read again.
    constexpr int MostRowsTold = 100;
    if (!QAccessible::isActive() || last - first + 1 > MostRowsTold)
        return;
    for (int row = first; row <= last; ++row)
        notifyAccessibility(row, what);
}

QPoint RecordListBox::menuPosition() const {
    const QRect row = visualRect(currentIndex());
    // Without a current row visualRect is empty and intersects nothing, so the menu falls back to
    // the viewport's top left corner, as it does when the row is scrolled away.
    const QPoint local =
        viewport()->rect().intersects(row) ? row.bottomLeft() : viewport()->rect().topLeft();
    return viewport()->mapToGlobal(local);
}

void RecordListBox::contextMenuEvent(QContextMenuEvent* event) {
    if (takeKeyboardMenuRequest(event))
        emit rightButtonPressed(menuPosition());
}

void RecordListBox::selectIndexForUser(int row) {
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex target = m_book->index(row, 0);
    // Scrolled first, so that the selection handler finds the row on show;
    // a row out of view or under the find box comes to the middle.
    const QRect clear = viewport()->rect().adjusted(0, 0, 0, -m_coveredHeight);
    if (!clear.contains(visualRect(target)))
        scrollTo(target, PositionAtCenter);
    if (currentIndex() != target || !selectionModel()->isSelected(target))
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

void RecordListBox::setCoveredHeight(int height) {
    height = qMax(0, height);
    if (height == m_coveredHeight)
        return;
    m_coveredHeight = height;
    // The scroll range depends on this height. With 100 rows of 20 pixels in a viewport of 200,
    // the range is 0 to 90; covering 30 pixels leaves 8 full rows and extends it to 92, so that
    // the last record can rise above the box.
    updateGeometries();
}

int RecordListBox::rowHeight() const {
    // Zero means not measured; changeEvent sets it back when the font or style changes. The result
    // is at least 1 because other methods divide by it.
    if (m_rowHeight <= 0) {
        // Every row holds one line of text: measure one, a pixel taller than
        // the style's own row.
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.features |= QStyleOptionViewItem::HasDisplay;
        option.text = QStringLiteral("记录Ag");
        const QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, {}, this);
        m_rowHeight = qMax(1, size.height() + 1);
    }
    return m_rowHeight;
}

int RecordListBox::topRow() const {
    return verticalScrollBar()->value();
}

int RecordListBox::fullyVisibleRows() const {
    // A row cut off at the bottom does not count. The minimum of 1 keeps paging moving even when
    // the covered height takes up the whole viewport.
    return qMax(1, (viewport()->height() - m_coveredHeight) / rowHeight());
}

void RecordListBox::rowsChanged() {
    updateGeometries();
    viewport()->update();
}

QRect RecordListBox::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.row() >= rowCount())
        return {};
    // Rows out of view get a rectangle too, above or below the viewport: with top row 10 and rows
    // of 20 pixels, row 12 starts at 40 and row 8 at -40. Callers that care compare it with the
    // viewport.
    return {0, (index.row() - topRow()) * rowHeight(), viewport()->width(), rowHeight()};
}

void RecordListBox::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.row() >= rowCount())
        return;
    const int row = index.row();
    const int visible = fullyVisibleRows();
    int top = topRow();
    switch (hint) {
    case PositionAtTop:
        top = row;
        break;
    case PositionAtBottom:
        top = row - visible + 1;
        break;
    case PositionAtCenter:
        top = row - visible / 2;
        break;
    case EnsureVisible:
        // Scrolls as little as possible: with top row 10 and 8 full rows, rows 10 to 17 leave the
        // list where it is, and row 18 makes 11 the top.
        if (row < top)
            top = row;
        else if (row >= top + visible)
            top = row - visible + 1;
        break;
    }
    // The scroll bar clamps the value to its range, so a negative top near the start or one past
    // the end needs no check here.
    verticalScrollBar()->setValue(top);
}

QModelIndex RecordListBox::indexAt(const QPoint& point) const {
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    // The sum is taken in 64 bits and compared with the row count before it is narrowed, so a
    // point below the last row gives an invalid index.
    const qint64 row = qint64(topRow()) + point.y() / rowHeight();
    return row < rowCount() ? m_book->index(int(row), 0) : QModelIndex();
}

QModelIndex RecordListBox::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rowCount();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return m_book->index(action == MoveEnd ? count - 1 : 0, 0);
    int row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= fullyVisibleRows();
        break;
    case MovePageDown:
        row += fullyVisibleRows();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = count - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return m_book->index(qBound(0, row, count - 1), 0);
}

int RecordListBox::horizontalOffset() const {
    return 0;
}

int RecordListBox::verticalOffset() const {
    return topRow() * rowHeight();
}

bool RecordListBox::isIndexHidden(const QModelIndex&) const {
    return false;
}

void RecordListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    // A press selects the row under it; a drag the rows it spans.
    const QRect area = rect.normalized();
    const int count = rowCount();
    QItemSelection selection;
    if (count > 0 && area.bottom() >= 0) {
        // The upper bound is count here but count - 1 for the last row, so an area wholly below
        // the rows comes out empty: with 5 rows of 20 pixels and top row 0, y 120 gives first 5
        // and last 4. Clamping both to 4 would pick the last record for an area that does not
        // touch it.
        const int first = qBound(0, topRow() + qMax(0, area.top()) / rowHeight(), count);
        const int last = qBound(0, topRow() + area.bottom() / rowHeight(), count - 1);
        if (first <= last)
            selection.select(m_book->index(first, 0), m_book->index(last, 0));
    }
    selectionModel()->select(selection, command);
}

QRegion RecordListBox::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int top = topRow();
    const int bottom = top + viewport()->height() / rowHeight() + 1; // under the find box too
    for (const QItemSelectionRange& range : selection) {
        const int first = qMax(range.top(), top);
        const int last = qMin(range.bottom(), bottom);
        if (first <= last)
            region += QRect(0, (first - top) * rowHeight(), viewport()->width(),
                            (last - first + 1) * rowHeight());
    }
    return region;
}

QItemSelectionModel::SelectionFlags RecordListBox::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* event) const {
    // As in a list box: the user moves the selection but never clears it
    // (Ctrl+click or Ctrl+Space would, in Qt's single selection).
    if (!index.isValid() || (event && event->type() == QEvent::MouseButtonRelease))
        return QItemSelectionModel::NoUpdate;
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void RecordListBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State baseState = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QPoint mouse = viewport()->mapFromGlobal(QCursor::pos());
    const QModelIndex hovered = viewport()->underMouse() ? indexAt(mouse) : QModelIndex();
    const int height = rowHeight();
    const QRect dirty = event->rect();
    const int first = topRow() + qMax(0, dirty.top()) / height;
    const int last = qMin(rowCount() - 1, topRow() + dirty.bottom() / height);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_book->index(row, 0);
        option.rect = visualRect(index);
        // Starting from the base state keeps the flags of the previous row from carrying over into
        // this one.
        option.state = baseState;
        if (selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        if (index == hovered)
            option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    if (m_dragging && m_dropGap >= 0) {
        // Where the dragged record would go: a line across the gap.
        const int y = qBound(0, (m_dropGap - topRow()) * height, viewport()->height() - 1);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawLine(0, y, viewport()->width(), y);
    }
}

void RecordListBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The old height must be forgotten before updateGeometries, which measures anew through
        // rowHeight() to set the range.
        m_rowHeight = 0;
        updateGeometries();
    }
    QAbstractItemView::changeEvent(event);
}

void RecordListBox::scrollContentsBy(int dx, int dy) {
    // The scroll bar moves in rows, so dy is a row count: going from value 3 to 5 gives dy -2, and
    // with rows of 20 pixels the picture shifts up by 40.
    viewport()->scroll(dx, dy * rowHeight());
}

void RecordListBox::updateGeometries() {
    const int visible = fullyVisibleRows();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setRange(0, qMax(0, rowCount() - visible));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

bool RecordListBox::event(QEvent* event) {
    // Leave Ctrl+C to the window's "复制地址" shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            event->ignore();
            return true;
        }
    }
    return QAbstractItemView::event(event);
}

void RecordListBox::keyPressEvent(QKeyEvent* event) {
    // The view would copy the current item's text on the copy keys (Ctrl+C,
    // Ctrl+Insert, the Copy key). Copying is the window's: its Ctrl+C copies
    // the address, and a copy key it does not take does nothing.
    if (event->matches(QKeySequence::Copy)) {
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        event->accept();
        emit rightButtonPressed(menuPosition());
        return;
    }
    // A printable key opens the find box with it, instead of the view's
    // own search by first letters. Space still selects.
    const QString typed = event->text();
    // Shift is not in the set, so capitals still open the find box, while Ctrl, Alt and Meta
    // combinations go on to the base class.
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (!typed.isEmpty() && typed.at(0).isPrint() && !typed.at(0).isSpace() &&
        !(event->modifiers() & chord)) {
        emit findRequested(typed);
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void RecordListBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // The right button never changes the selection.
        emit rightButtonPressed(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    m_abandoned = false;
    QAbstractItemView::mousePressEvent(event);
    // The press has selected its row (the selection handler has run); a
    // move beyond the drag distance then drags that record.
    m_pressedRow = -1;
    // The row under the pointer is looked up after the base class has run, since selecting may
    // have scrolled the list or changed the book. If an unselected row lies there now, no drag can
    // start from it.
    if (event->button() == Qt::LeftButton && m_book) {
        const QModelIndex pressed = indexAt(event->position().toPoint());
        if (pressed.isValid() && selectionModel()->isRowSelected(pressed.row(), {})) {
            m_pressedRow = pressed.row();
            m_pressPos = event->position().toPoint();
        }
    }
}

int RecordListBox::dropGapAt(int y) const {
    // The row boundary nearest to the pointer.
    const int height = rowHeight();
    // Adding half a row rounds to the nearer boundary: with top row 10 and rows of 20 pixels, y 9
    // gives gap 10 and y 10 gives gap 11. A list of n rows has gaps 0 to n, n being the place
    // after the last.
    const qint64 gap = qint64(topRow()) + (qint64(y) + height / 2) / height - (y < 0 ? 1 : 0);
    return int(std::clamp<qint64>(gap, 0, rowCount()));
}

void RecordListBox::updateDrag(const QPoint& viewportPos) {
    // Kept for autoScrollStep, since a pointer held still outside the list sends no more moves.
    m_lastDragPos = viewportPos;
    m_dropGap = dropGapAt(viewportPos.y());
    const bool outside = viewportPos.y() < 0 || viewportPos.y() >= viewport()->height();
    // A running timer is not started again, because start() would begin its interval anew at every
    // mouse move and put off the next step. The timer exists here: mouseMoveEvent makes it before
    // the first call.
    if (outside && !m_autoScroll->isActive())
        m_autoScroll->start();
    else if (!outside)
        m_autoScroll->stop();
    viewport()->update();
}

void RecordListBox::autoScrollStep() {
    // Above or below the list the rows run by, faster the further away.
    const int y = m_lastDragPos.y();
    const int distance = y < 0 ? -y : y - viewport()->height() + 1;
    if (distance <= 0)
        return;
    // The square makes the speed grow with the distance: up to 5 pixels give 1 row per step, 8
    // give 4 and 20 give 25.
    const int rows = qMax(1, distance * distance / 16);
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (y < 0 ? -rows : rows));
    // Other rows may now lie under the unmoved pointer, so the gap must be worked out again.
    updateDrag(m_lastDragPos);
}

void RecordListBox::endDrag() {
    m_dragging = false;
    m_pressedRow = -1;
    m_dropGap = -1;
    if (m_autoScroll)
        m_autoScroll->stop();
    viewport()->update();
}

void RecordListBox::abandonDrag() {
    if (m_pressedRow < 0 && !m_dragging)
        return;
    endDrag();
    // The button may still be down at this point. The flag makes mouseMoveEvent swallow the
    // remaining moves, which the base class would otherwise take as a drag over rows; the next
    // left release, or a press other than the right button's, clears it.
    m_abandoned = true;
}

void RecordListBox::mouseMoveEvent(QMouseEvent* event) {
    if (m_abandoned && (event->buttons() & Qt::LeftButton)) {
        event->accept();
        return;
    }
    if (!(event->buttons() & Qt::LeftButton) || m_pressedRow < 0) {
        QAbstractItemView::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (!m_dragging) {
        // Until the pointer has gone far enough the press stays a plain click, and the move is
        // kept from the base class, which would drag the selection along.
        if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragging = true;
        if (!m_autoScroll) {
            m_autoScroll = new QTimer(this);
            m_autoScroll->setInterval(50);
            connect(m_autoScroll, &QTimer::timeout, this, &RecordListBox::autoScrollStep);
        }
    }
    updateDrag(pos);
    event->accept();
}

void RecordListBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_abandoned = false;
    if (m_dragging && event->button() == Qt::LeftButton) {
        const int from = m_pressedRow;
        const int gap = dropGapAt(event->position().toPoint().y());
        // The drag is ended before the signal: its receiver may change the book, which calls
        // abandonDrag, and that must find nothing to abandon. The pressed row is copied first
        // because endDrag resets it.
        endDrag();
        event->accept();
        // Dropped into the gap above or below itself: nothing moves.
        const int to = gap > from ? gap - 1 : gap;
        // The target is the record's row after the move, hence one less than the gap when it goes
        // down past itself. From row 3, gaps 3 and 4 change nothing, gap 6 gives 5 and gap 1 gives
        // 1.
        if (from >= 0 && from < rowCount() && to != from)
            emit recordDragged(from, to);
        return;
    }
    if (event->button() == Qt::LeftButton)
        m_pressedRow = -1;
    QAbstractItemView::mouseReleaseEvent(event);
}
