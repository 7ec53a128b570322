/*
 * Runs two long tasks over the collection, a link check and a duplicate search, at most one at a
 * time, and shows their results in windows made on first use. Both share one progress title, text
 * and counters and one delay timer, so a task fills these before its delay runs out. The link
 * check reports through signals; the search runs in a thread of its own, and a poll timer reads
 * the counters it shares. Each task ends in a handler that closes the progress window first and
 * then fills and raises its result window.
 */
#include "recordchecks.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "desktop/desktop.h"
#include "desktop/progresswindow.h"
#include "duplicateswindow.h"
#include "foundrecords.h"
#include "linkcheckloader.h"
#include "linkcheckwindow.h"
#include "text/gbktext.h"

#include <QThread>

namespace {

// Shared by all instances and read when a check starts, so a new value leaves work under way as it
// is.
LinkCheck::Limits linkLimits;
int progressDelayMs = 500;

} // namespace

void RecordChecks::setLinkLimits(const LinkCheck::Limits& limits) {
    linkLimits = limits;
}

void RecordChecks::setProgressDelay(int ms) {
    progressDelayMs = ms;
}

RecordChecks::RecordChecks(Collection& collection, QWidget* window)
    : QObject(window), m_collection(collection), m_window(window) {
    m_progressDelay.setSingleShot(true);
    connect(&m_progressDelay, &QTimer::timeout, this, &RecordChecks::showProgress);
    m_searchPoll.setInterval(100);
    connect(&m_searchPoll, &QTimer::timeout, this, &RecordChecks::searchProgress);
}

// The search thread works through a pointer to m_prints, a member, so it must be over before the
// members go. The stop flag is set first because wait() blocks until the search returns.
RecordChecks::~RecordChecks() {
    if (m_searchThread) {
        m_search->stop = true;
        m_searchThread->wait();
        delete m_searchThread;
    }
    // These are QPointers: a window already destroyed with its parent reads as null, and deleting
    // null does nothing.
    delete m_linkWindow;
    delete m_duplicatesWindow;
}

bool RecordChecks::isWorking() const {
    // m_searchThread stays set until searchDone() has run, so a search whose thread has ended
    // still counts as work until its report is taken.
    return (m_linkCheck && m_linkCheck->isRunning()) || m_searchThread;
}

void RecordChecks::askBatchRunning(std::function<bool()> running) {
    m_batchRunning = std::move(running);
    updateCommands();
}

void RecordChecks::updateCommands() {
    const bool enabled = !m_batchRunning();
    // A window not made yet is skipped here; linkWindow() and duplicatesWindow() ask
    // m_batchRunning themselves when they make one.
    for (QWidget* window : {static_cast<QWidget*>(m_linkWindow.data()),
                            static_cast<QWidget*>(m_duplicatesWindow.data())})
        if (window)
            window->setEnabled(enabled);
}

void RecordChecks::shareActions(const QList<QAction*>& actions) {
    m_sharedActions = actions;
    for (QWidget* window : {static_cast<QWidget*>(m_linkWindow.data()),
                            static_cast<QWidget*>(m_duplicatesWindow.data())})
        if (window)
            window->addActions(actions);
}

// -- Progress -----------------------------------------------------------------

void RecordChecks::showProgress() {
    // A timeout that comes when the work is already over shows nothing.
    if (m_progress || !isWorking())
        return;
    ProgressWindow::Parts parts;
    parts.lines = {QStringLiteral("progressText")};
    parts.lineMinimumWidth = 280;
    m_progress =
        new ProgressWindow(m_window, QStringLiteral("checkProgress"), m_progressTitle, parts);
    m_progress->setAccessibleName(m_progressTitle);
    m_progress->setLine(0, m_progressText);
    m_progress->setBar(m_progressDone, m_progressTotal);
    // 取消, Esc and the close box: the work stops, what it found so far is kept.
    connect(m_progress, &ProgressWindow::cancelRequested, this, [this] {
        // m_linkCheck outlives its check, while m_search is set only during a search. For a search
        // this merely raises a flag: the progress window stays until the thread ends and
        // searchDone() closes it.
        if (m_linkCheck)
            m_linkCheck->cancel();
        if (m_search)
            m_search->stop = true;
    });
    m_progress->show();
}

// The values are kept even without a window, so that showProgress() can open one with the current
// state.
void RecordChecks::setProgress(const QString& text, int done, int total) {
    m_progressText = text;
    m_progressDone = done;
    m_progressTotal = total;
    if (m_progress) {
        m_progress->setLine(0, text);
        m_progress->setBar(done, total);
    }
}

void RecordChecks::closeProgress() {
    // Work that ends before the delay is up thus never opens a progress window.
    m_progressDelay.stop();
    if (m_progress) {
        m_progress->hide();
        m_progress->deleteLater();
    }
}

// -- 检查链接 -------------------------------------------------------------------

void RecordChecks::checkLinks() {
    if (isWorking()) {
        if (m_progress)
            m_progress->raise();
        return;
    }
    const RecordBook& book = m_collection.book();
    if (book.count() == 0) {
        desktop::information(QStringLiteral("没有可检查的记录。"));
        return;
    }
    // When the requests cannot be loaded m_linkCheck stays empty, so the next command tries again.
    if (!m_linkCheck) {
        const CheckLinksFunction requests = linkRequests();
        if (!requests) {
            desktop::information(QStringLiteral("链接检查组件无法加载，不能检查链接。"));
            return;
        }
        m_linkCheck = std::make_unique<LinkCheck>(requests);
        connect(m_linkCheck.get(), &LinkCheck::progress, this, &RecordChecks::linkProgress);
        connect(m_linkCheck.get(), &LinkCheck::finished, this, &RecordChecks::linksChecked);
    }
    const int selected = book.selectedIndex();
    m_checked.clear();
    if (selected >= 0 && book.count() > 1) {
        const int choice = desktop::askChoice(
            QStringLiteral("检查全部 %1 项记录的链接，还是只检查所选的“%2”？")
                .arg(book.count())
                .arg(shownText(book.name(selected))),
            {QStringLiteral("全部记录"), QStringLiteral("所选记录"), QStringLiteral("取消")},
            QStringLiteral("检查链接"));
        // Choice 0 leaves m_checked empty, which below stands for the whole book; the book is
        // known not to be empty here.
        if (choice == 1)
            m_checked = {{book.name(selected), book.address(selected)}};
        else if (choice != 0)
            return;
    }
    if (m_checked.isEmpty())
        m_checked = book.records();
    QList<QByteArray> addresses;
    addresses.reserve(m_checked.size());
    // The addresses keep the order of m_checked, the list that linksChecked() later shows beside
    // the outcomes.
    for (const Record& record : std::as_const(m_checked))
        addresses.append(record.address);
    m_linkCheck->setLimits(linkLimits);
    m_progressTitle = QStringLiteral("检查链接");
    linkProgress(0, int(addresses.size()));
    m_linkCheck->start(addresses);
    m_progressDelay.start(progressDelayMs);
}

void RecordChecks::linkProgress(int done, int total) {
    setProgress(QStringLiteral("正在检查链接…\n已检查 %1 / %2 个地址").arg(done).arg(total), done,
                total);
}

void RecordChecks::linksChecked(bool cancelled) {
    closeProgress();
    LinkCheckWindow* window = linkWindow();
    window->showResults(m_checked, m_linkCheck->outcomes(), m_linkCheck->done(), cancelled);
    m_checked.clear();
    window->show();
    window->raise();
    window->activateWindow();
}

LinkCheckWindow* RecordChecks::linkWindow() {
    if (!m_linkWindow) {
        m_linkWindow = new LinkCheckWindow(m_collection, m_window);
        m_linkWindow->setEnabled(!m_batchRunning());
        m_linkWindow->addActions(m_sharedActions);
        connect(m_linkWindow, &LinkCheckWindow::recordsChanged, this,
                &RecordChecks::recordsChanged);
    }
    return m_linkWindow;
}

// -- 查找重复 -------------------------------------------------------------------

void RecordChecks::findDuplicates() {
    if (isWorking()) {
        if (m_progress)
            m_progress->raise();
        return;
    }
    m_searched = m_collection.book().records();
    m_search = std::make_shared<SearchProgress>();
    m_report = std::make_shared<DuplicateReport>();
    // The thread gets its own copy of the records and shares ownership of the counters and the
    // report. m_prints is passed by pointer and serves every search; isWorking() keeps two
    // searches from using it at once.
    m_searchThread = QThread::create([records = m_searched, cache = m_collection.pictures(),
                                      prints = &m_prints, progress = m_search, report = m_report] {
        *report = ::findDuplicates(records, cache, *prints, *progress);
    });
    m_searchThread->setObjectName(QStringLiteral("duplicates search"));
    connect(m_searchThread, &QThread::finished, this, &RecordChecks::searchDone);
    m_progressTitle = QStringLiteral("查找重复");
    searchProgress();
    m_searchThread->start();
    m_searchPoll.start();
    m_progressDelay.start(progressDelayMs);
}

void RecordChecks::searchProgress() {
    const int total = m_search->total.load();
    // The two counters are read one after the other while the search goes on, so done may have
    // passed the total just read: 43 against 40 is shown as 40 / 40.
    const int done = std::min(m_search->done.load(), total);
    setProgress(QStringLiteral("正在查找重复的记录…\n已比较 %1 / %2 张图片").arg(done).arg(total),
                done, total);
}

void RecordChecks::searchDone() {
    // The poll stops before m_search is reset, since searchProgress() reads through that pointer.
    m_searchPoll.stop();
    closeProgress();
    m_searchThread->deleteLater();
    m_searchThread = nullptr;
    const std::shared_ptr<DuplicateReport> report = std::move(m_report);
    m_search.reset();
    // A cancelled search shows nothing: everything stays as it was.
    if (report->stopped)
        return;
    DuplicatesWindow* window = duplicatesWindow();
    window->showGroups(m_searched, report->groups);
    window->show();
    window->raise();
    window->activateWindow();
}

// A window made late takes on the batch state and the shared actions set before it existed. Its
// searchRequested starts a new search, whose groups then go to this same window if it still
// exists.
DuplicatesWindow* RecordChecks::duplicatesWindow() {
    if (!m_duplicatesWindow) {
        m_duplicatesWindow = new DuplicatesWindow(m_collection, m_window);
        m_duplicatesWindow->setEnabled(!m_batchRunning());
        m_duplicatesWindow->addActions(m_sharedActions);
        connect(m_duplicatesWindow, &DuplicatesWindow::recordsChanged, this,
                &RecordChecks::recordsChanged);
        connect(m_duplicatesWindow, &DuplicatesWindow::searchRequested, this,
                &RecordChecks::findDuplicates);
    }
    return m_duplicatesWindow;
}
