/*
 * Builds the panel's fixed-position controls and routes their signals either to the panel's own
 * slots or onward as panel signals for its owner to handle. The constructor does nearly all the
 * work: it creates the widgets, binds the list to the collection's record model and the book's
 * selection, and then wires everything up. List, find box and book thus work on one shared
 * selection. Button enabling is left to the caller, starting from disabled. The remaining methods
 * are small accessors over the finished widgets.
 */
#include "recordlistpanel.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "desktop/fixedwindow.h"
#include "desktop/tooltips.h"
#include "findbox.h"
#include "recordlistbox.h"
#include "recordmove.h"

#include <QPushButton>

namespace {

// What a screen reader says for the controls whose captions are short or
// only arrows.
void setAccessibleNames(QWidget* panel) {
    const std::pair<const char*, const char*> names[] = {
        {"addButton", "新增记录"},
        {"moveUpButton", "选中项上移"},
        {"moveDownButton", "选中项下移"},
        {"editButton", "编辑记录"},
        {"deleteButton", "删除记录"},
        {"copyButton", "复制地址"},
        {"openButton", "打开地址或动画地址"},
        {"nameList", "记录列表"},
    };
    for (const auto& [object, name] : names) {
        // The lookup goes by object name, so renaming a control without changing this table
        // silently leaves it without its accessible name.
        if (auto* control = panel->findChild<QWidget*>(QString::fromUtf8(object)))
            control->setAccessibleName(QString::fromUtf8(name));
    }
}

} // namespace

RecordListPanel::RecordListPanel(Collection& collection, QWidget* parent)
    : QWidget(parent), m_collection(collection) {
    const RecordBook& book = collection.book();
    setObjectName(QStringLiteral("recordListPanel"));
    // Placed by the window at (11,104); the controls are placed inside it.
    resize(212, 296);
    // Coordinates are relative to the panel. The right-hand buttons end at x = 211 (175 + 36, 157
    // + 54), within the width of 212, and the bottom row ends at 264 + 32 = 296, the panel's full
    // height.
    m_addButton = makeFixedButton(this, "addButton", QStringLiteral("新增"), 0, 0, 36, 24);
    m_moveUpButton = makeFixedButton(this, "moveUpButton", QStringLiteral("↑"), 79, 0, 24, 24);
    m_moveDownButton = makeFixedButton(this, "moveDownButton", QStringLiteral("↓"), 107, 0, 24, 24);
    m_editButton = makeFixedButton(this, "editButton", QStringLiteral("编辑"), 135, 0, 36, 24);
    m_deleteButton = makeFixedButton(this, "deleteButton", QStringLiteral("删除"), 175, 0, 36, 24);

    m_nameList = new RecordListBox(this);
    m_nameList->setObjectName(QStringLiteral("nameList"));
    m_nameList->setGeometry(2, 32, 208, 221);
    m_nameList->setBook(collection.recordModel(), book.selection());

    m_copyButton = makeFixedButton(this, "copyButton", QStringLiteral("复制地址"), 1, 264, 148, 32);
    m_openButton = makeFixedButton(this, "openButton", QStringLiteral("打开"), 157, 264, 54, 32);
    // Over the name list's bottom edge; created after the list, so it lies
    // above it.
    m_findBox = new FindBox(m_nameList, book);

    // Nothing is selected yet; from here on the window switches them.
    setRecordCommandButtonsEnabled(false);
    // The buttons above the list, the list, the buttons below it.
    QWidget* const tabOrder[] = {m_addButton,    m_editButton,     m_deleteButton, m_nameList,
                                 m_moveUpButton, m_moveDownButton, m_copyButton,   m_openButton};
    // Each call links one neighbouring pair, so the loop stops one short of the end: eight
    // controls give seven links.
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    const std::pair<QPushButton*, const char*> tips[] = {
        {m_addButton, "新增一条记录\r\n快捷键:Ctrl+N"},
        {m_deleteButton, "删除当前选中的记录\r\n快捷键:Del"},
        {m_editButton, "编辑当前选中的记录\r\n快捷键:双击记录 或 Ctrl+E"},
        {m_copyButton, "复制当前选中记录的地址\r\n快捷键:Ctrl+C"},
        {m_openButton, "打开当前选中记录的地址或动画地址\r\n快捷键:F1(打开地址)，F2(打开动画地址)"},
        {m_moveUpButton, "选中项上移\r\n快捷键:Ctrl+U"},
        {m_moveDownButton, "选中项下移\r\n快捷键:Ctrl+D"},
    };
    for (const auto& [button, text] : tips)
        installTooltip(button, QString::fromUtf8(text));

    connect(m_addButton, &QPushButton::clicked, this, &RecordListPanel::ShowAddWindow);
    connect(m_editButton, &QPushButton::clicked, this, &RecordListPanel::ShowEditWindow);
    connect(m_deleteButton, &QPushButton::clicked, this, &RecordListPanel::DeleteRecord);
    connect(m_moveUpButton, &QPushButton::clicked, this, &RecordListPanel::MoveRecordUp);
    connect(m_moveDownButton, &QPushButton::clicked, this, &RecordListPanel::MoveRecordDown);
    connect(m_copyButton, &QPushButton::clicked, this, &RecordListPanel::CopyAddress);
    connect(m_openButton, &QPushButton::clicked, this, &RecordListPanel::openMenuRequested);
    // Taken from the book, not from the list, so that a row chosen through the find box is
    // reported like a click.
    connect(&book, &RecordBook::selectedByUser, this, &RecordListPanel::recordSelected);
    connect(m_nameList, &QAbstractItemView::doubleClicked, this, &RecordListPanel::ShowEditWindow);
    connect(m_nameList, &RecordListBox::rightButtonPressed, this,
            &RecordListPanel::recordMenuRequested);
    // No step text is passed, so the history names this step a drag.
    connect(m_nameList, &RecordListBox::recordDragged, this,
            [this](int from, int to) { moveRecordTo(m_collection, from, to); });
    // Comes after all controls are created, because the search finds only children that already
    // exist.
    setAccessibleNames(this);
}

QWidget* RecordListPanel::firstInTabOrder() const {
    return m_addButton;
}

QWidget* RecordListPanel::lastInTabOrder() const {
    return m_openButton;
}

// Only the panel itself is listed, not its buttons or list. The cast is needed because a const
// method hands out a mutable widget.
QList<QWidget*> RecordListPanel::dragAreas() const {
    return {const_cast<RecordListPanel*>(this)};
}

// The add button is left out, since adding needs no selected record.
void RecordListPanel::setRecordCommandButtonsEnabled(bool enabled) {
    for (QPushButton* button : {m_editButton, m_deleteButton, m_moveUpButton, m_moveDownButton,
                                m_copyButton, m_openButton})
        button->setEnabled(enabled);
}

void RecordListPanel::ShowFindBox() {
    m_findBox->open();
}

// A local y equal to the height is the first pixel row below the button: with a height of 32, rows
// 0 to 31 belong to it.
QPoint RecordListPanel::openMenuPosition() const {
    return m_openButton->mapToGlobal(QPoint(0, m_openButton->height()));
}
