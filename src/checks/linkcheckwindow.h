#pragma once

// The window "检查链接": the records whose pages a check could not reach, each
// with its name, the reason and its address. The list follows the book: a
// record removed or changed since (here, in the main window or by an undo)
// leaves it, and one that an undo brings back returns. The user can remove
// the selected records, give the selected records whose pages moved for
// good their new addresses (each one step that 撤销 takes back), open one
// in the browser, or copy the list.

#include "checks/checkwindow.h"
#include "checks/foundrecords.h"
#include "core/collection/linkcheck.h"

class QPushButton;

class LinkCheckWindow : public CheckWindow {
    Q_OBJECT
public:
    LinkCheckWindow(Collection& collection, QWidget* parent);

    // The outcome of checking `records`: one outcome each, in their order;
    // `checked` of them were done (fewer when the check was cancelled).
    void showResults(const QList<Record>& records, const QList<LinkOutcome>& outcomes, int checked,
                     bool cancelled);

    // The list's text, as 复制列表 copies it: a line for each record, name,
    // reason and address apart by tabs.
    QString listText() const;

signals:
    // A command of the window changed the book.
    void recordsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list again from the failures and the book as it stands.
    void rebuild();
    // The failures selected (indexes of m_failed) and their rows now.
    QList<int> selectedFailures() const;
    void deleteSelected();
    void takeNewAddresses();
    void openCurrent();
    void copyList();
    void updateButtons();

    FoundRecords m_failed;
    QList<LinkOutcome> m_outcomes; // one a failed record
    QList<int> m_rows;             // the book's row of each failed record, -1 when gone
    QString m_summary;
    QPushButton* m_deleteButton;
    QPushButton* m_newAddressButton;
    QPushButton* m_openButton;
    QPushButton* m_copyButton;
};
