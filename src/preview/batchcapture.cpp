#include "batchcapture.h"

#include "core/collection/collection.h"
#include "core/collection/offloop.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "core/storage/picturecache.h"
#include "desktop/desktop.h"
#include "desktop/progresswindow.h"
#include "preview/capture.h"
#include "preview/livepage.h"
#include "preview/pageviewloader.h"
#include "text/gbktext.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Between two looks at a page that is still loading.
constexpr int LoadingLookMs = 250;

// Beside the main window rather than over it, so that the live page stays
// in view: below it, else above it, else to its right or left; over it only
// when the screen has no room.
QPoint placeBeside(const QWidget* window, QSize size) {
    const QRect outer = window->frameGeometry();
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const QList<QPoint> places = {{outer.left(), outer.bottom() + 8},
                                  {outer.left(), outer.top() - size.height() - 40},
                                  {outer.right() + 8, outer.top()},
                                  {outer.left() - size.width() - 24, outer.top()}};
    for (const QPoint place : places) {
        // Room for the window manager's frame as well.
        if (room.contains(QRect(place, size + QSize(16, 40))))
            return place;
    }
    return {outer.left() + 8, outer.bottom() - size.height() - 40};
}

// Looks at the page from a world of its own, never touching the page's
// scripts: the document's state, whether every picture that can show is
// complete (a lazy one off the view is not waited for), the addresses of the
// requests that have ended, how long ago the last one ended, and whether the
// page has been painted on the screen yet. Until then the view shows no page
// (each record's page is a new one in the view): the engine holds back the
// first paint of a page until it has something to show, or for half a
// second.
const QString ProbeScript = QStringLiteral(R"((function () {
    var images = true;
    for (var i = 0; i < document.images.length && images; ++i) {
        var image = document.images[i];
        if (image.complete)
            continue;
        var box = image.getBoundingClientRect();
        var inView = box.bottom >= 0 && box.right >= 0 &&
            box.top <= window.innerHeight && box.left <= window.innerWidth;
        images = image.loading === 'lazy' && !inView;
    }
    var ended = [];
    var last = 0;
    var entries = performance.getEntriesByType('resource');
    for (var j = 0; j < entries.length; ++j) {
        ended.push(entries[j].name);
        last = Math.max(last, entries[j].responseEnd);
    }
    var navigation = performance.getEntriesByType('navigation')[0];
    if (navigation)
        last = Math.max(last, navigation.responseEnd);
    return {state: document.readyState, images: images, ended: ended,
            sinceEnd: performance.now() - last,
            painted: performance.getEntriesByType('paint').length > 0};
})())");

// The record names whose picture is a regular file in `folder` (a link to
// one counts, as PictureCache::exists has it), from one listing of the
// folder: a file name counts only when it is the one the record's picture
// would have. Touches nothing but the folder; for a thread.
QSet<QByteArray> namesWithPicture(const QString& folder) {
    QSet<QByteArray> names;
    DIR* listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return names;
    const int folderFd = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArrayView fileName(entry->d_name);
        if (!fileName.endsWith(".jpg") || fileName.size() <= 4)
            continue;
        if (entry->d_type != DT_REG) {
            if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
                continue;
            struct stat info;
            if (::fstatat(folderFd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode))
                continue;
        }
        const QByteArray raw = fileName.chopped(4).toByteArray();
        const QString decoded = QFile::decodeName(raw);
        if (QFile::encodeName(decoded) != raw)
            continue;
        QByteArray name = gbk::fromUnicode(decoded);
        if (paths::fileNameForRecordName(name) == decoded)
            names.insert(std::move(name));
    }
    ::closedir(listing);
    return names;
}

} // namespace

BatchCapture::BatchCapture(Collection& collection, BatchSource source, QWidget* frame,
                           std::function<QWidget*()> pageView, QObject* parent)
    : QObject(parent), m_frame(frame), m_pageViewSource(std::move(pageView)),
      m_collection(collection), m_source(source) {
    m_loadTimeout.setSingleShot(true);
    m_probeTimer.setSingleShot(true);
    m_probeTimer.setTimerType(Qt::PreciseTimer);
    m_settleLimit.setSingleShot(true);
    connect(&m_loadTimeout, &QTimer::timeout, this, [this] {
        // The next navigation replaces the page that is still loading.
        if (m_step == Step::Loading)
            endRecord(false, leftUnanswered() ? unresponsiveReason() : timeoutReason());
    });
    connect(&m_probeTimer, &QTimer::timeout, this, &BatchCapture::probe);
    connect(&m_settleLimit, &QTimer::timeout, this, &BatchCapture::settleTimedOut);
}

BatchCapture::~BatchCapture() {
    if (m_window)
        m_window->removeEventFilter(this);
    delete m_progress.data();
}

QList<Record> BatchCapture::recordsToCapture(BatchSource source, const QList<Record>& records,
                                             const PictureCache& pictures) {
    const bool withPicture = source == BatchSource::PicturesAgain;
    const QSet<QByteArray> pictured = namesWithPicture(pictures.folder());
    QList<Record> taken;
    QSet<QByteArray> seen;
    seen.reserve(records.size());
    for (const Record& record : records) {
        if (seen.contains(record.name))
            continue;
        seen.insert(record.name);
        if (pictured.contains(record.name) == withPicture)
            taken.append(record);
    }
    return taken;
}

bool BatchCapture::anyRecordWithPicture(const RecordBook& book, const PictureCache& pictures) {
    // Most books have pictures from their first records on.
    constexpr int FirstLooks = 64;
    const int records = book.count();
    for (int row = 0; row < std::min(records, FirstLooks); ++row)
        if (pictures.exists(book.name(row)))
            return true;
    if (records <= FirstLooks)
        return false;
    // Beyond those, the folder's names are matched with the book's in
    // memory: a long book without pictures would otherwise cost a call of
    // the system for each record. A GBK name and its file name turn into
    // each other without loss.
    QSet<QByteArrayView> names;
    names.reserve(records - FirstLooks);
    for (int row = FirstLooks; row < records; ++row)
        names.insert(book.nameView(row));
    QDirIterator folder(pictures.folder(), {QStringLiteral("*.jpg")},
                        QDir::Files | QDir::Hidden | QDir::System);
    while (folder.hasNext()) {
        const QByteArray name = gbk::fromUnicode(folder.nextFileInfo().fileName().chopped(4));
        if (names.contains(name) && pictures.exists(name))
            return true;
    }
    return false;
}

QString BatchCapture::stepText(BatchSource source) {
    return source == BatchSource::PicturesAgain ? QStringLiteral("重新下载图片")
                                                : QStringLiteral("批量下载缺失图片");
}

QString BatchCapture::questionText(BatchSource source, int records) {
    return (source == BatchSource::PicturesAgain
                ? QStringLiteral("共有%1个记录已有图片，是否全部重新下载？")
                : QStringLiteral("共有%1个记录没有图片，是否开始批量下载？"))
        .arg(records);
}

QString BatchCapture::nothingToCaptureText(BatchSource source) {
    return source == BatchSource::PicturesAgain ? QStringLiteral("没有已有图片的记录。")
                                                : QStringLiteral("没有缺少图片的记录。");
}

QString BatchCapture::finishedText(BatchSource source, int saved, int skipped, bool cancelled) {
    if (source == BatchSource::PicturesAgain)
        return (cancelled ? QStringLiteral("重新下载已取消：替换%1张，跳过%2张。")
                          : QStringLiteral("重新下载完成：替换%1张，跳过%2张。"))
            .arg(saved)
            .arg(skipped);
    return (cancelled ? QStringLiteral("批量下载已取消：保存%1张，跳过%2张。")
                      : QStringLiteral("批量下载完成：保存%1张，跳过%2张。"))
        .arg(saved)
        .arg(skipped);
}

QString BatchCapture::retryQuestionText(BatchSource source, int skipped) {
    return (source == BatchSource::PicturesAgain
                ? QStringLiteral("上次重新下载跳过了%1个记录，是否只重试这些记录？")
                : QStringLiteral("上次批量下载跳过了%1个记录，是否只重试这些记录？"))
        .arg(skipped);
}

QString BatchCapture::choiceText(int records, const QByteArray& selectedName) {
    return QStringLiteral("重新下载全部 %1 个记录的图片，还是只重新下载所选的“%2”？")
        .arg(records)
        .arg(gbk::toUnicode(selectedName));
}

QStringList BatchCapture::choices() {
    return {QStringLiteral("全部记录"), QStringLiteral("所选记录"), QStringLiteral("取消")};
}

QString BatchCapture::skipLine(const Skip& skip) {
    return gbk::toUnicode(skip.name) + QStringLiteral("：") + skip.reason;
}

QString BatchCapture::loadFailedReason(int httpStatus) {
    return httpStatus > 0 ? QStringLiteral("加载失败（HTTP %1）").arg(httpStatus)
                          : QStringLiteral("加载失败");
}
QString BatchCapture::noWebAddressReason() {
    return QStringLiteral("加载失败（不是网页地址）");
}
QString BatchCapture::addressTooLongReason() {
    return QStringLiteral("网址过长");
}
QString BatchCapture::timeoutReason() {
    return QStringLiteral("超时");
}
QString BatchCapture::restlessReason() {
    return QStringLiteral("页面一直在变化");
}
QString BatchCapture::unresponsiveReason() {
    return QStringLiteral("网页无响应");
}
QString BatchCapture::rendererGoneReason() {
    return QStringLiteral("网页意外终止");
}
QString BatchCapture::blankReason() {
    return QStringLiteral("空白页面");
}
QString BatchCapture::unsafeNameReason() {
    return QStringLiteral("名字不能作为文件名");
}
QString BatchCapture::writeFailedReason() {
    return QStringLiteral("写入失败");
}

QSet<QByteArray> BatchCapture::skippedNames() const {
    QSet<QByteArray> names;
    for (const Skip& skip : m_skips)
        names.insert(skip.name);
    return names;
}

QDialog* BatchCapture::progressWindow() const {
    return m_progress.data();
}

bool BatchCapture::chooseRecords(const std::optional<Record>& selected) {
    // After a run that skipped records, those alone can go again.
    QList<Record> retry;
    for (const Record& record : std::as_const(m_records))
        if (m_retryNames.contains(record.name))
            retry.append(record);
    if (!retry.isEmpty() && desktop::askOkCancel(retryQuestionText(m_source, int(retry.size())))) {
        m_records = retry;
        return true;
    }
    // The selected record alone, with its own address, or all of them.
    const bool selectedTaken =
        selected && m_records.size() > 1 &&
        std::any_of(m_records.cbegin(), m_records.cend(),
                    [&](const Record& record) { return record.name == selected->name; });
    if (!selectedTaken)
        return desktop::askOkCancel(questionText(m_source, int(m_records.size())));
    const int choice = desktop::askChoice(choiceText(int(m_records.size()), selected->name),
                                          choices(), stepText(m_source));
    if (choice == 1)
        m_records = {*selected};
    return choice == 0 || choice == 1;
}

bool BatchCapture::start(const RecordBook::Saved& book, const std::optional<Record>& selected) {
    if (m_running || m_starting || !m_frame)
        return false;
    // A long book is sorted out on a thread while the window goes on.
    // The loop goes on meanwhile, and may end the panel that asked.
    QPointer<BatchCapture> self(this);
    m_starting = true;
    QList<Record> taken = runOffLoop<QList<Record>>(
        [source = m_source, book, pictures = m_collection.pictures()](const WorkProgress&) {
            return recordsToCapture(source, RecordBook::recordsOf(book), pictures);
        },
        [](qint64, qint64) { return true; });
    if (!self)
        return false;
    m_starting = false;
    if (!m_frame)
        return false;
    m_records = std::move(taken);
    if (m_records.isEmpty()) {
        desktop::information(nothingToCaptureText(m_source));
        return false;
    }
    if (!chooseRecords(selected))
        return false;
    // Nothing is written when the engine cannot start.
    m_pageView = m_pageViewSource ? m_pageViewSource() : nullptr;
    if (!m_pageView) {
        desktop::information(pageViewUnavailableText());
        return false;
    }
    // The view is the module's; its signal is found by name, so the program
    // never links the engine. A page that fails, an HTTP error such as 404
    // included, finishes with false.
    connect(m_pageView, SIGNAL(loadFinished(bool)), this, SLOT(onLoadFinished(bool)));

    m_window = m_frame->window();
    m_window->installEventFilter(this);
    m_quitConnection =
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { finish(true); });
    m_next = 0;
    m_saved = 0;
    m_skips.clear();
    m_cancelled = false;
    m_running = true;
    m_collection.beginStep(stepText(m_source)); // the whole run is one step
    emit started();
    showProgress();
    QMetaObject::invokeMethod(this, &BatchCapture::next, Qt::QueuedConnection);
    return true;
}

void BatchCapture::cancel() {
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    if (m_progress)
        m_progress->setCancelEnabled(false);
}

void BatchCapture::rendererGone() {
    if (m_step == Step::Loading || m_step == Step::Settling)
        endRecord(false, rendererGoneReason());
}

void BatchCapture::next() {
    if (!m_running)
        return;
    if (!m_frame || !m_pageView) {
        finish(true);
        return;
    }
    if (m_cancelled || m_next >= m_records.size()) {
        finish(false);
        return;
    }
    const Record record = m_records[m_next++];
    m_name = record.name;
    updateProgress();
    emit recordStarted(m_name);
    if (!m_collection.pictures().path(m_name)) {
        endRecord(false, unsafeNameReason());
        return;
    }
    const QUrl url = pageAddressUrl(gbk::toUnicode(record.address));
    if (url.isEmpty()) {
        endRecord(false, noWebAddressReason());
        return;
    }
    const PageLoad load = navigatePageView(m_pageView, url);
    if (load != PageLoad::Started) {
        endRecord(false,
                  load == PageLoad::AddressTooLong ? addressTooLongReason() : loadFailedReason(0));
        return;
    }
    m_step = Step::Loading;
    m_loadTimeout.start(m_timing.loadTimeoutMs);
    m_probeTimer.start(LoadingLookMs);
}

void BatchCapture::onLoadFinished(bool ok) {
    if (m_step != Step::Loading)
        return;
    m_loadTimeout.stop();
    m_probeTimer.stop();
    if (!ok) {
        // The HTTP status arrives with the engine's own report of the load,
        // which may come just after this signal.
        m_step = Step::Idle;
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_running)
                    return;
                PageActivity activity;
                pageViewActivity(m_pageView, &activity);
                endRecord(false, loadFailedReason(activity.httpStatus));
            },
            Qt::QueuedConnection);
        return;
    }
    m_step = Step::Settling;
    m_sinceLoad.start();
    m_settleLimit.start(m_timing.settleLimitMs);
    m_lastFrame = QImage();
    m_holdup = Holdup::NotReady;
    probe();
}

void BatchCapture::probe() {
    if (m_step == Step::Loading) {
        // While it loads, the page is only asked whether it answers at all.
        ask(QStringLiteral("0"), [this](const QVariant&) { m_probeTimer.start(LoadingLookMs); });
        return;
    }
    if (m_step != Step::Settling)
        return;
    if (!m_frame) {
        finish(true);
        return;
    }
    // A minimized window shows nothing, and its page is not painted: the run
    // waits, and the time limits start again once the window is back.
    if (m_window && m_window->isMinimized()) {
        m_sinceLoad.start();
        m_settleLimit.start(m_timing.settleLimitMs);
        m_lastFrame = QImage();
        m_holdup = Holdup::NotReady;
        m_probeTimer.start(250);
        return;
    }
    // The settle limit ends a record whose page never answers.
    ask(ProbeScript, [this](const QVariant& page) { onProbe(page); });
}

void BatchCapture::ask(const QString& script, std::function<void(const QVariant&)> answered) {
    // An answer that comes after the record has moved on, or after the load
    // has ended, is ignored.
    const quint64 generation = ++m_probeGeneration;
    const Step step = m_step;
    m_asking = true;
    m_askedFor.start();
    QPointer<BatchCapture> self(this);
    runPageScript(m_pageView, script,
                  [self, generation, step, answered = std::move(answered)](const QVariant& value) {
                      if (!self || self->m_probeGeneration != generation || self->m_step != step)
                          return;
                      self->m_asking = false;
                      answered(value);
                  });
}

bool BatchCapture::leftUnanswered() const {
    return m_asking && m_askedFor.elapsed() >= m_timing.unansweredMs;
}

int BatchCapture::quietWait(const QVariantMap& page) const {
    PageActivity activity;
    if (!pageViewActivity(m_pageView, &activity))
        return -1;
    // Quiet since the last request started or ended.
    double quietFor = page.value(QStringLiteral("sinceEnd")).toDouble();
    // A request has ended once the page's resource timing lists its address.
    QHash<QString, int> ended;
    for (const QVariant& address : page.value(QStringLiteral("ended")).toList())
        ++ended[address.toString()];
    for (const auto& [address, msAgo] : std::as_const(activity.requests)) {
        quietFor = std::min(quietFor, double(msAgo));
        int& count = ended[address];
        if (count > 0)
            --count;
        else if (msAgo < m_timing.pendingLimitMs)
            return -1;
    }
    return std::max(0, int(std::ceil(m_timing.quietMs - quietFor)));
}

void BatchCapture::onProbe(const QVariant& result) {
    const QVariantMap page = result.toMap();
    const int wait = page.value(QStringLiteral("state")).toString() == u"complete" &&
                             page.value(QStringLiteral("images")).toBool()
                         ? quietWait(page)
                         : -1;
    // The first of the two grabs may come once the network has been quiet
    // for all but the time between them; the second, when it is quiet.
    if (wait < 0 || wait > m_timing.grabIntervalMs) {
        m_holdup = Holdup::NotReady;
        m_lastFrame = QImage();
        m_probeTimer.start(wait < 0 ? m_timing.probeIntervalMs : wait - m_timing.grabIntervalMs);
        return;
    }
    // Not painted yet: the view shows no page, or only its background. After
    // a while the grabs alone decide (a page whose only content lies in
    // frames of other sites reports no paint).
    if (!page.value(QStringLiteral("painted")).toBool() &&
        m_sinceLoad.elapsed() < m_timing.blankLimitMs) {
        m_holdup = Holdup::Blank;
        m_lastFrame = QImage();
        m_probeTimer.start(m_timing.probeIntervalMs);
        return;
    }
    // Two grabs at least the grab interval apart must be equal.
    const QImage frame = grabClipFrame(m_frame, m_pageView);
    if (frame.isNull() || frame != m_lastFrame) {
        if (!m_lastFrame.isNull())
            m_holdup = Holdup::Changing;
        m_lastFrame = frame;
        m_sinceGrab.start();
        m_probeTimer.start(std::max(wait, m_timing.grabIntervalMs));
        return;
    }
    const int sooner = std::max(wait, int(m_timing.grabIntervalMs - m_sinceGrab.elapsed()));
    if (sooner > 0) {
        m_probeTimer.start(sooner);
        return;
    }
    // A page of one colour may still paint (the engine holds back the first
    // paint of a page without text for a while); after a time it is blank.
    if (isSingleColour(frame)) {
        m_holdup = Holdup::Blank;
        if (m_sinceLoad.elapsed() >= m_timing.blankLimitMs)
            endRecord(false, blankReason());
        else
            m_probeTimer.start(m_timing.grabIntervalMs);
        return;
    }
    storeGrab(frame);
}

void BatchCapture::storeGrab(const QImage& frame) {
    // The encoding and the write run on a thread while the loop goes on;
    // nothing of the run moves meanwhile, and a stop waits for the write.
    m_step = Step::Storing;
    stopLooking();
    const QPointer<BatchCapture> self(this);
    const bool stored = storeCaptureOffLoop(m_collection, m_name, frame);
    if (!self)
        return;
    if (stored)
        endRecord(true);
    else
        endRecord(false, writeFailedReason());
    if (m_finishWaiting) {
        m_finishWaiting = false;
        finish(m_finishWindowClosed);
    }
}

void BatchCapture::settleTimedOut() {
    if (m_step != Step::Settling)
        return;
    if (leftUnanswered()) {
        endRecord(false, unresponsiveReason());
        return;
    }
    switch (m_holdup) {
    case Holdup::NotReady:
        endRecord(false, timeoutReason());
        break;
    case Holdup::Changing:
        endRecord(false, restlessReason());
        break;
    case Holdup::Blank:
        endRecord(false, blankReason());
        break;
    }
}

void BatchCapture::stopLooking() {
    ++m_probeGeneration;
    m_asking = false;
    m_loadTimeout.stop();
    m_probeTimer.stop();
    m_settleLimit.stop();
}

void BatchCapture::endRecord(bool saved, const QString& reason) {
    m_step = Step::Idle;
    stopLooking();
    m_lastFrame = QImage();
    if (saved) {
        ++m_saved;
    } else {
        m_skips.append({m_name, reason});
        if (m_progress)
            m_progress->addListLine(skipLine(m_skips.last()));
        emit recordSkipped(m_name, reason);
    }
    updateProgress();
    emit recordDone(m_name, saved);
    QMetaObject::invokeMethod(this, &BatchCapture::next, Qt::QueuedConnection);
}

void BatchCapture::finish(bool windowClosed) {
    if (!m_running)
        return;
    if (m_step == Step::Storing) {
        m_finishWaiting = true;
        m_finishWindowClosed = m_finishWindowClosed || windowClosed;
        return;
    }
    m_running = false;
    m_collection.endStep();
    const bool stillLoading = m_step == Step::Loading;
    m_step = Step::Idle;
    stopLooking();
    m_lastFrame = QImage();
    if (m_pageView) {
        disconnect(m_pageView, SIGNAL(loadFinished(bool)), this, SLOT(onLoadFinished(bool)));
        if (stillLoading)
            QMetaObject::invokeMethod(m_pageView, "stop");
    }
    if (m_window)
        m_window->removeEventFilter(this);
    disconnect(m_quitConnection);
    if (m_progress) {
        m_progress->hide();
        m_progress->deleteLater();
    }
    // A closed window gets no box: the program is ending.
    // The skipped records, one a line with the reason, in the box's details.
    if (!windowClosed) {
        const QString text = finishedText(m_source, m_saved, skippedCount(), m_cancelled);
        if (m_skips.isEmpty()) {
            desktop::information(text);
        } else {
            QStringList lines;
            for (const Skip& skip : std::as_const(m_skips))
                lines << skipLine(skip);
            desktop::informationWithDetails(text, lines.join(QStringLiteral("\r\n")));
        }
    }
    emit finished();
}

bool BatchCapture::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close)
        finish(true);
    return QObject::eventFilter(watched, event);
}

void BatchCapture::showProgress() {
    // The count and the record under way, the bar, the records skipped so
    // far with their reasons. Esc and the close box ask for a stop, like
    // "取消"; the window stays until the current record is done.
    ProgressWindow::Parts parts;
    parts.lines = {QStringLiteral("count"), QStringLiteral("name")};
    parts.list = QStringLiteral("skipped");
    parts.listHeight = 90;
    parts.fixedWidth = 320;
    parts.staysOnCancel = true;
    auto* window =
        new ProgressWindow(m_window, QStringLiteral("batchProgress"), stepText(m_source), parts);
    connect(window, &ProgressWindow::cancelRequested, this, &BatchCapture::cancel);
    m_progress = window;
    updateProgress();
    if (m_window)
        window->move(placeBeside(m_window, window->size()));
    window->show();
}

void BatchCapture::updateProgress() {
    if (!m_progress)
        return;
    const int done = m_saved + skippedCount();
    m_progress->setLine(0, QStringLiteral("已完成：%1/%2").arg(done).arg(m_records.size()));
    m_progress->setLine(1, QStringLiteral("当前：") +
                               (m_next > done ? gbk::toUnicode(m_name) : QString()));
    m_progress->setBar(done, int(m_records.size()));
}
