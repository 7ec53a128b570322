#pragma once

// The window "查找重复": groups of records that are there more than once,
// those of one address first, then those whose pictures are exact copies,
// then those whose pictures look alike (copies among them: a record may be
// in a group of copies and in one of look-alikes). Each group lists its
// records with name and address. The user keeps the selected record of a
// group and removes the others, one step that 撤销 takes back. The groups
// follow the book as the link check's list does; 重新查找 searches again.

#include "checks/checkwindow.h"
#include "checks/foundrecords.h"
#include "core/collection/duplicates.h"

class QPushButton;

class DuplicatesWindow : public CheckWindow {
    Q_OBJECT
public:
    DuplicatesWindow(Collection& collection, QWidget* parent);

    // The groups found in `records` (rows of `records`).
    void showGroups(const QList<Record>& records, const QList<DuplicateGroup>& groups);

    // The caption of a group of `count` records.
    static QString groupCaption(DuplicateGroup::Kind kind, int count);

signals:
    void recordsChanged();
    // 重新查找.
    void searchRequested();

private:
    void rebuild();
    void keepSelected();
    void updateButtons();
    // The record (index in m_found) and group of the current list item; -1
    // for a group's own line.
    std::pair<int, int> currentRecord() const;

    FoundRecords m_found;
    QList<DuplicateGroup> m_groups; // rows index m_found's records
    QList<int> m_rows;              // the book's row of each found record, -1 when gone
    QPushButton* m_keepButton;
    QPushButton* m_searchButton;
};
