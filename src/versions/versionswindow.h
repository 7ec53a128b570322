#pragma once

// The window "恢复以前的版本": the versions the program kept of the
// collection, newest first (VersionList), and "恢复", which after one
// question makes the collection what the chosen version holds. The restore
// is one step of the history, so 撤销 takes it back; while it runs, its
// progress and 取消 show after half a second. A damaged version shows why
// and cannot be chosen for a restore.

#include <QDialog>

#include <functional>

class Collection;
class QLabel;
class QListView;
class QPushButton;
class VersionList;

class VersionsWindow : public QDialog {
    Q_OBJECT
public:
    explicit VersionsWindow(Collection& collection, QWidget* parent = nullptr);
    ~VersionsWindow() override;

    // Asked once the user has said yes, before anything changes (a capture
    // not saved yet); false leaves everything as it is.
    void setBeforeRestore(std::function<bool()> ask) { m_beforeRestore = std::move(ask); }
    VersionList* versions() const { return m_versions; }

signals:
    // A version was restored: the collection shows it now.
    void restored();

private:
    void restoreChosen();
    void updateButtons();

    Collection& m_collection;
    VersionList* m_versions;
    QLabel* m_hint;
    QListView* m_versionList;
    QPushButton* m_restoreButton;
    QPushButton* m_closeButton;
    std::function<bool()> m_beforeRestore;
};
