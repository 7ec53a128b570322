#pragma once

// What the two check windows have in common: a line that sums up what was
// found, the list of the records concerned (rows with columns; a tree where
// records are grouped), and a row of buttons that ends with 关闭. The window
// is a dialog of its own beside the main window, so that a screen reader
// announces it.

#include <QDialog>
#include <QStringList>

class Collection;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTreeView;

class CheckWindow : public QDialog {
    Q_OBJECT
protected:
    struct Frame {
        const char* objectName;
        QString title;
        const char* listName;
        QString listAccessibleName;
        QStringList columns;
        QList<int> columnWidths; // all but the last column, which takes the rest
        QSize size;
    };
    CheckWindow(Collection& collection, QWidget* parent, const Frame& frame);

    // A button of the window, before 关闭, named by its role.
    QPushButton* addButton(const char* objectName, const QString& text,
                           const QString& accessibleName = {});

    Collection& m_collection;
    QLabel* m_summaryLine;
    QTreeView* m_list;
    QStandardItemModel* m_model;

private:
    QHBoxLayout* m_buttons;
    int m_buttonCount = 0; // before the stretch
};
