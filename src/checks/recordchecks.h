#pragma once

// The checks of the 工具 menu over the collection:
//   检查链接…  asks (when a record is selected) whether to check every
//             record's address or the selected one's, checks them (LinkCheck)
//             and shows the records that failed in the window 检查链接;
//   查找重复…  searches the records for duplicates (findDuplicates) and
//             shows the groups in the window 查找重复.
// The work runs off the event loop. Once it has taken half a second a
// progress window shows, window-modal over the main window, with 取消.

#include "core/collection/duplicates.h"
#include "core/collection/linkcheck.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class Collection;
class DuplicatesWindow;
class LinkCheckWindow;
class ProgressWindow;
class QAction;
class QThread;
class QWidget;

class RecordChecks : public QObject {
    Q_OBJECT
public:
    RecordChecks(Collection& collection, QWidget* window);
    ~RecordChecks() override;

    // For tests: the limits of the link check (its deadline), and how long
    // work runs before its progress window shows.
    static void setLinkLimits(const LinkCheck::Limits& limits);
    static void setProgressDelay(int ms);

    bool isWorking() const;
    // While a batch capture runs the windows take no commands: `running`
    // answers whether one does, and updateCommands() follows its answer
    // after a run starts or ends.
    void askBatchRunning(std::function<bool()> running);
    void updateCommands();
    // Actions of the main window whose keys work in the check windows too
    // (撤销, 重做).
    void shareActions(const QList<QAction*>& actions);

public slots:
    void checkLinks();
    void findDuplicates();

signals:
    // A command of one of the windows changed the book.
    void recordsChanged();

private:
    void showProgress();
    // The progress of the work under way: its text, and `done` of `total`.
    void setProgress(const QString& text, int done, int total);
    void closeProgress();
    void linkProgress(int done, int total);
    void linksChecked(bool cancelled);
    void searchProgress();
    void searchDone();
    LinkCheckWindow* linkWindow();
    DuplicatesWindow* duplicatesWindow();

    Collection& m_collection;
    QWidget* m_window;
    std::unique_ptr<LinkCheck> m_linkCheck; // made at the first check
    QList<Record> m_checked;                // the records of the link check under way
    PicturePrints m_prints;
    std::shared_ptr<SearchProgress> m_search;
    QList<Record> m_searched;
    std::shared_ptr<DuplicateReport> m_report;
    QThread* m_searchThread = nullptr;
    QTimer m_progressDelay;
    QTimer m_searchPoll;
    QString m_progressTitle;
    QString m_progressText;
    int m_progressDone = 0;
    int m_progressTotal = 0;
    QPointer<ProgressWindow> m_progress;
    QPointer<LinkCheckWindow> m_linkWindow;
    QPointer<DuplicatesWindow> m_duplicatesWindow;
    std::function<bool()> m_batchRunning = [] { return false; };
    QList<QAction*> m_sharedActions;
};
