/*
 * Shows groups of duplicate records as a two-level tree and removes all but one record of a group.
 * showGroups stores the found records and the groups; rebuild matches them to the book and draws
 * what is still there more than once, and runs again whenever the collection reports a change.
 * List items carry indexes into the found records, not book rows, and m_rows translates them when
 * keepSelected removes something.
 */
#include "duplicateswindow.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "text/gbktext.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

constexpr int GroupRole = Qt::UserRole + 1;  // the group's index
constexpr int RecordRole = Qt::UserRole + 2; // the record's index; -1 on a group's line

} // namespace

DuplicatesWindow::DuplicatesWindow(Collection& collection, QWidget* parent)
    : CheckWindow(collection, parent,
                  {"duplicatesWindow",
                   QStringLiteral("查找重复"),
                   "groupList",
                   QStringLiteral("重复的记录"),
                   {QStringLiteral("名称"), QStringLiteral("地址")},
                   {180},
                   QSize(600, 420)}) {
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The user cannot fold a group; rebuild opens them all with expandAll.
    m_list->setItemsExpandable(false);
    m_keepButton = addButton("keepButton", QStringLiteral("保留此项，删除其余"),
                             QStringLiteral("保留所选记录，删除同组的其余记录"));
    m_searchButton = addButton("searchButton", QStringLiteral("重新查找"));

    connect(m_keepButton, &QPushButton::clicked, this, &DuplicatesWindow::keepSelected);
    connect(m_searchButton, &QPushButton::clicked, this, &DuplicatesWindow::searchRequested);
    // The selection model belongs to the model that the base constructor set, so this connection
    // holds as long as the list keeps that model.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &DuplicatesWindow::updateButtons);
    connect(&collection, &Collection::recordsChanged, this, &DuplicatesWindow::rebuild);
    rebuild();
}

QString DuplicatesWindow::groupCaption(DuplicateGroup::Kind kind, int count) {
    switch (kind) {
    case DuplicateGroup::Kind::SameAddress:
        return QStringLiteral("地址相同（%1 项）").arg(count);
    case DuplicateGroup::Kind::SamePicture:
        return QStringLiteral("图片相同（%1 项）").arg(count);
    case DuplicateGroup::Kind::AlikePicture:
        return QStringLiteral("图片相似（%1 项）").arg(count);
    }
    return {};
}

void DuplicatesWindow::showGroups(const QList<Record>& records,
                                  const QList<DuplicateGroup>& groups) {
    m_found.setRecords(records);
    m_groups = groups;
    // The old rows carry indexes into the previous groups. With them gone, rebuild finds no
    // current record to restore and goes to the first one.
    m_model->removeRows(0, m_model->rowCount());
    rebuild();
    m_list->setFocus();
}

// Draws the list afresh from m_found and m_groups, which stay unchanged, so a group that fell
// below two records can return after an undo.
void DuplicatesWindow::rebuild() {
    // Read before the rows are removed, as the indexes live in the items.
    const auto [currentRecordIndex, currentGroup] = currentRecord();
    m_rows = m_found.rowsIn(m_collection.book());
    m_model->removeRows(0, m_model->rowCount());
    const QList<Record>& records = m_found.records();
    QModelIndex current;
    int shown = 0;
    for (int g = 0; g < m_groups.size(); ++g) {
        QList<int> live;
        for (int record : std::as_const(m_groups[g].rows))
            if (m_rows.value(record, -1) >= 0)
                live.append(record);
        // A group of three with two records gone has one left and is not shown.
        if (live.size() < 2)
            continue; // nothing is there twice any more
        ++shown;
        auto* group = new QStandardItem(groupCaption(m_groups[g].kind, int(live.size())));
        group->setData(g, GroupRole);
        group->setData(-1, RecordRole);
        group->setSelectable(false);
        auto* groupAddress = new QStandardItem;
        groupAddress->setSelectable(false);
        for (int record : std::as_const(live)) {
            auto* name = new QStandardItem(shownText(records[record].name));
            name->setData(g, GroupRole);
            name->setData(record, RecordRole);
            auto* address = new QStandardItem(shownText(records[record].address));
            name->setData(name->text() + QStringLiteral("，") + address->text(),
                          Qt::AccessibleTextRole);
            group->appendRow({name, address});
        }
        m_model->appendRow({group, groupAddress});
        m_list->setFirstColumnSpanned(m_model->rowCount() - 1, {}, true);
        // Both group and record must match, because one record may be listed in two groups. This
        // waits until the group is in the model, since an item has no valid index before that.
        for (int r = 0; r < group->rowCount(); ++r)
            if (g == currentGroup &&
                group->child(r)->data(RecordRole).toInt() == currentRecordIndex)
                current = group->child(r)->index();
    }
    m_list->expandAll();
    // The first record of the first group; a shown group has at least two, so the child exists.
    if (!current.isValid() && m_model->rowCount() > 0)
        current = m_model->index(0, 0, m_model->index(0, 0));
    if (current.isValid())
        m_list->setCurrentIndex(current);
    m_summaryLine->setText(
        shown > 0 ? QStringLiteral("找到 %1 组重复的记录。选中一项，保留它并删除同组的其余记录。")
                        .arg(shown)
                  : QStringLiteral("没有找到重复的记录。"));
    updateButtons();
}

// Only the items of the first column carry the roles, so a current index in the address column is
// moved there first. With no current item both numbers are -1; on a group's line only the record
// is.
std::pair<int, int> DuplicatesWindow::currentRecord() const {
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return {-1, -1};
    const QModelIndex first = current.siblingAtColumn(0);
    return {first.data(RecordRole).toInt(), first.data(GroupRole).toInt()};
}

void DuplicatesWindow::updateButtons() {
    m_keepButton->setEnabled(currentRecord().first >= 0);
}

// Turns the group's other records into book rows and leaves out those already gone. For a group
// {0, 2, 5} with record 0 kept and m_rows giving 7 for 2 and -1 for 5, only book row 7 is removed.
void DuplicatesWindow::keepSelected() {
    const auto [kept, group] = currentRecord();
    if (kept < 0)
        return;
    QList<int> rows;
    for (int record : std::as_const(m_groups[group].rows))
        if (record != kept && m_rows.value(record, -1) >= 0)
            rows.append(m_rows[record]);
    if (rows.isEmpty())
        return;
    const QString question = QStringLiteral("保留“%1”，删除同组的其余 %2 项记录么？")
                                 .arg(shownText(m_found.records()[kept].name))
                                 .arg(rows.size());
    if (removeRecordsAsked(m_collection, rows, question, QStringLiteral("删除重复记录")))
        emit recordsChanged();
}
