#include "batchcapture.h"

#include "desktop/desktop.h"
#include "preview/capture.h"
#include "preview/livepage.h"
#include "preview/pageviewloader.h"
#include "recordbook/recordbook.h"
#include "text/gbktext.h"
#include "text/paths.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Esc and the close box ask for a stop, like "取消"; the window stays until
// the current record is done.
class ProgressWindow : public QDialog {
public:
    ProgressWindow(QWidget* parent, std::function<void()> onCancel)
        : QDialog(parent), m_onCancel(std::move(onCancel)) {}
    void reject() override { m_onCancel(); }

private:
    std::function<void()> m_onCancel;
};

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

} // namespace

BatchCapture::BatchCapture(QWidget* frame, std::function<QWidget*()> pageView, QObject* parent)
    : QObject(parent), m_frame(frame), m_pageViewSource(std::move(pageView)) {
    m_loadTimeout.setSingleShot(true);
    m_grabTimer.setSingleShot(true);
    m_grabTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_loadTimeout, &QTimer::timeout, this, [this] {
        // The next navigation replaces the page that is still loading.
        if (m_step == Step::Loading)
            endRecord(false);
    });
    connect(&m_grabTimer, &QTimer::timeout, this, &BatchCapture::grabFrame);
}

BatchCapture::~BatchCapture() {
    if (m_window)
        m_window->removeEventFilter(this);
    delete m_progress.data();
}

QList<Record> BatchCapture::MissingPictures(const QList<Record>& records) {
    QList<Record> missing;
    QSet<QByteArray> seen;
    for (const Record& record : records) {
        if (seen.contains(record.name))
            continue;
        seen.insert(record.name);
        const std::optional<QString> cached = CachedImagePath(record.name);
        if (!cached || !paths::isFile(*cached))
            missing.append(record);
    }
    return missing;
}

QString BatchCapture::QuestionText(int missing) {
    return QStringLiteral("共有%1个记录没有图片，是否开始批量下载？").arg(missing);
}

QString BatchCapture::NothingMissingText() {
    return QStringLiteral("没有缺少图片的记录。");
}

QString BatchCapture::FinishedText(int saved, int skipped, bool cancelled) {
    return (cancelled ? QStringLiteral("批量下载已取消：保存%1张，跳过%2张。")
                      : QStringLiteral("批量下载完成：保存%1张，跳过%2张。"))
        .arg(saved)
        .arg(skipped);
}

QDialog* BatchCapture::progressWindow() const {
    return m_progress.data();
}

bool BatchCapture::start(const QList<Record>& records) {
    if (m_running || !m_frame)
        return false;
    m_records = MissingPictures(records);
    if (m_records.isEmpty()) {
        desktop::information(NothingMissingText());
        return false;
    }
    if (!desktop::askOkCancel(QuestionText(int(m_records.size()))))
        return false;
    // Nothing is written when the engine cannot start.
    m_pageView = m_pageViewSource ? m_pageViewSource() : nullptr;
    if (!m_pageView) {
        desktop::information(PageViewUnavailableText());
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
    m_saved = m_skipped = 0;
    m_cancelled = false;
    m_running = true;
    emit started();
    showProgress();
    QMetaObject::invokeMethod(this, &BatchCapture::next, Qt::QueuedConnection);
    return true;
}

void BatchCapture::cancel() {
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    if (m_cancelButton)
        m_cancelButton->setEnabled(false);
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
    const QUrl url = PageAddressUrl(gbk::toUnicode(record.address));
    if (url.isEmpty() || !CachedImagePath(m_name)) {
        endRecord(false);
        return;
    }
    m_step = Step::Loading;
    m_loadTimeout.start(m_timing.loadTimeoutMs);
    NavigatePageView(m_pageView, url);
}

void BatchCapture::onLoadFinished(bool ok) {
    if (m_step != Step::Loading)
        return;
    m_loadTimeout.stop();
    if (!ok) {
        endRecord(false);
        return;
    }
    m_step = Step::Settling;
    m_sinceLoad.start();
    m_lastFrame = QImage();
    m_unchangedGrabs = 0;
    grabFrame();
}

void BatchCapture::grabFrame() {
    if (m_step != Step::Settling)
        return;
    if (!m_frame) {
        finish(true);
        return;
    }
    // A minimized window shows nothing, and its page is not painted: the run
    // waits, and the settle time starts again once the window is back.
    if (m_window && m_window->isMinimized()) {
        m_sinceLoad.start();
        m_lastFrame = QImage();
        m_unchangedGrabs = 0;
        m_grabTimer.start(m_timing.grabIntervalMs);
        return;
    }
    const QImage frame = GrabClipFrame(m_frame);
    if (!frame.isNull() && frame == m_lastFrame) {
        ++m_unchangedGrabs;
    } else {
        m_lastFrame = frame;
        m_unchangedGrabs = 0;
    }
    // Settled once the grabs of a whole settle time have all been the same.
    if (m_unchangedGrabs * m_timing.grabIntervalMs >= m_timing.settleMs) {
        endRecord(StoreCapture(m_name, frame));
        return;
    }
    if (m_sinceLoad.elapsed() + m_timing.grabIntervalMs > m_timing.settleLimitMs) {
        endRecord(false);
        return;
    }
    m_grabTimer.start(m_timing.grabIntervalMs);
}

void BatchCapture::endRecord(bool saved) {
    m_step = Step::Idle;
    m_loadTimeout.stop();
    m_grabTimer.stop();
    m_lastFrame = QImage();
    if (saved)
        ++m_saved;
    else
        ++m_skipped;
    updateProgress();
    emit recordDone(m_name, saved);
    QMetaObject::invokeMethod(this, &BatchCapture::next, Qt::QueuedConnection);
}

void BatchCapture::finish(bool windowClosed) {
    if (!m_running)
        return;
    m_running = false;
    const bool stillLoading = m_step == Step::Loading;
    m_step = Step::Idle;
    m_loadTimeout.stop();
    m_grabTimer.stop();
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
    if (!windowClosed)
        desktop::information(FinishedText(m_saved, m_skipped, m_cancelled));
    emit finished();
}

bool BatchCapture::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close)
        finish(true);
    return QObject::eventFilter(watched, event);
}

void BatchCapture::showProgress() {
    auto* window = new ProgressWindow(m_window, [this] { cancel(); });
    window->setObjectName(QStringLiteral("batchProgress"));
    window->setWindowTitle(QStringLiteral("批量下载缺失图片"));
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    window->setWindowModality(Qt::WindowModal);
    m_countLabel = new QLabel(window);
    m_countLabel->setObjectName(QStringLiteral("count"));
    m_nameLabel = new QLabel(window);
    m_nameLabel->setObjectName(QStringLiteral("name"));
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(window);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, int(m_records.size()));
    m_cancelButton = new QPushButton(QStringLiteral("取消"), window);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &BatchCapture::cancel);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(m_countLabel);
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    window->setFixedSize(320, window->sizeHint().height());
    m_progress = window;
    updateProgress();
    if (m_window)
        window->move(placeBeside(m_window, window->size()));
    window->show();
}

void BatchCapture::updateProgress() {
    if (!m_progress)
        return;
    const int done = m_saved + m_skipped;
    m_countLabel->setText(QStringLiteral("已完成：%1/%2").arg(done).arg(m_records.size()));
    m_nameLabel->setText(QStringLiteral("当前：") +
                         (m_next > done ? gbk::toUnicode(m_name) : QString()));
    m_bar->setValue(done);
}
