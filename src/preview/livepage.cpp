#include "livepage.h"

#include "core/collection/addresses.h"
#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "core/formats/inifile.h"
#include "desktop/desktop.h"
#include "preview/batchcapture.h"
#include "preview/pageviewloader.h"
#include "preview/pagewatchdog.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "text/gbktext.h"
#include "text/numbers.h"

#include <QFrame>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

// Moves the browser view by `by` pixels, cut toward zero. The position stays
// within what a widget can take, however large the stored offsets grow.
void PreviewPanel::shiftPageView(bool vertical, double by) {
    QWidget* view = m_pageHost;
    const auto shifted = [by](int from) {
        return std::clamp(cutTowardZero(from + by), -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    };
    if (vertical)
        view->move(view->x(), shifted(view->y()));
    else
        view->move(shifted(view->x()), view->y());
}

QString downloadTipTitle() {
    return QStringLiteral("下载前请先阅读以下提示");
}

QString downloadTipText() {
    const QChar space(0x3000); // ideographic space
    return QString(11, space) + QStringLiteral("提示\r\n") + QString(2, space) +
           QStringLiteral("下载图片时程序会无响应一会儿，请等待预览图中角\r\n"
                          "色纸娃娃出现后才进行操作。确认角色纸娃娃显示无误后\r\n"
                          "点击下方的「保存图片」按钮，若纸娃娃显示位置偏差请\r\n"
                          "手动调整后再保存图片。另外若发现纸娃娃老是显示上次\r\n"
                          "下载那个，请重启程序后再下载图片(该问题待修复)\r\n"
                          "\r\n"
                          "阅读完以上提示后点击确认开始下载图片。");
}

QString pageViewUnavailableText() {
    return QStringLiteral("网页浏览组件无法加载，不能显示网页。");
}

QString noWebAddressText() {
    return QStringLiteral("不是网页地址，不能显示网页。");
}

QString addressTooLongText() {
    return QStringLiteral("网址过长，不能显示网页。");
}

QString pageHungQuestionText() {
    return QStringLiteral("网页没有响应，是否停止该网页？");
}

QString rendererGoneText() {
    return QStringLiteral("网页已意外终止，请重新下载图片。");
}

QString pageDialogText(const PageDialog& dialog) {
    // A page may say anything at any length: the box keeps to a few lines.
    constexpr qsizetype Longest = 500;
    QString message = dialog.message;
    if (message.size() > Longest)
        message = message.left(Longest) + QChar(0x2026);
    return (dialog.kind == PageDialog::Kind::Alert ? QStringLiteral("网页消息：")
                                                   : QStringLiteral("网页询问：")) +
           message;
}

QUrl pageAddressUrl(const QString& text) {
    // Web pages only, by the rule the shell commands use: an address from a
    // package must not show a local file that a capture would then store.
    const std::optional<QString> web = webAddressToOpen(text.trimmed());
    return web ? QUrl(*web) : QUrl();
}

void PreviewPanel::downloadPage() {
    if (!desktop::askOkCancel(downloadTipText(), downloadTipTitle()))
        return;
    // An address that is no web page, or one that the engine will not load,
    // is said at once; the panel stays as it was, as it does when the
    // engine is missing: a live page without a page would offer a capture
    // of an empty frame.
    const QUrl url = pageAddressUrl(gbk::toUnicode(m_record ? m_record->address : QByteArray()));
    if (url.isEmpty()) {
        desktop::information(noWebAddressText());
        return;
    }
    // The engine is loaded at the first download only. It cannot start
    // without the module or its helper, as root with the sandbox on, or
    // without a GL context.
    if (!ensurePageView()) {
        desktop::information(pageViewUnavailableText());
        return;
    }
    const PageLoad load = navigatePageView(m_pageView, url);
    if (load != PageLoad::Started) {
        desktop::information(load == PageLoad::AddressTooLong ? addressTooLongText()
                                                              : noWebAddressText());
        return;
    }
    showLivePage();
    m_pageView->repaint();
    m_pageDialogShown = false;
    m_watchdog->watch();
}

QWidget* PreviewPanel::ensurePageView() {
    if (!m_pageView) {
        m_pageView = createPageView(m_pageHost);
        PageViewClient client;
        client.rendererGone = [this] { onRendererGone(); };
        client.dialog = [this](const PageDialog& dialog, QString* text) {
            return answerPageDialog(dialog, text);
        };
        setPageViewClient(m_pageView, client);
    }
    return m_pageView;
}

void PreviewPanel::leavePage() {
    // Hidden, a page would go on running its scripts and requests for as
    // long as the program runs; a page that hangs would keep its renderer
    // for the next page of its site.
    m_watchdog->stop();
    stopPageView(m_pageView);
}

void PreviewPanel::showRecordAgain() {
    hideAdjustButtons();
    if (shownRow() >= 0)
        present(*m_record);
    else
        enterIdle();
}

void PreviewPanel::onPageHung() {
    if (m_state.view != State::LivePage || m_state.batchRunning)
        return;
    if (desktop::askOkCancel(pageHungQuestionText()) && m_state.view == State::LivePage &&
        !m_state.batchRunning)
        showRecordAgain();
}

bool PreviewPanel::answerPageDialog(const PageDialog& dialog, QString* text) {
    // A box in a batch capture would stop the run; a page that asks for
    // box after box would hold the window for good.
    if (m_state.view != State::LivePage || m_state.batchRunning || m_pageDialogShown)
        return false;
    m_pageDialogShown = true;
    // The page waits for the answer: that is no hang.
    m_watchdog->pause();
    bool ok = true;
    if (dialog.kind == PageDialog::Kind::Alert)
        desktop::information(pageDialogText(dialog));
    else
        ok = desktop::askOkCancel(pageDialogText(dialog));
    m_watchdog->resume();
    if (ok)
        *text = dialog.defaultText;
    return ok;
}

void PreviewPanel::onRendererGone() {
    if (m_batch && m_batch->isRunning()) {
        m_batch->rendererGone();
        return;
    }
    if (m_state.view != State::LivePage)
        return;
    // The view would stay blank: the record shows as before the download.
    showRecordAgain();
    desktop::information(rendererGoneText());
}

void PreviewPanel::captureMissingPictures() {
    runBatchCapture(BatchSource::MissingPictures);
}

void PreviewPanel::capturePicturesAgain() {
    runBatchCapture(BatchSource::PicturesAgain);
}

bool PreviewPanel::canCapturePicturesAgain() const {
    return !m_state.batchRunning &&
           BatchCapture::anyRecordWithPicture(m_book, m_collection.pictures());
}

void PreviewPanel::runBatchCapture(BatchSource source) {
    // The run navigates the page view away: a pending capture is asked about
    // first, as a selection change would, and Cancel keeps it.
    if (m_state.batchRunning || !confirmLeave())
        return;
    auto* run = new BatchCapture(
        m_collection, source, m_livePageFrame, [this] { return ensurePageView(); }, this);
    m_batch = run;
    run->setRetryNames(m_batchSkippedNames.value(int(source)));
    connect(run, &BatchCapture::started, this, &PreviewPanel::beginBatch);
    connect(run, &BatchCapture::finished, this, [this, run] {
        m_batchSkippedNames[int(run->source())] = run->skippedNames();
        run->deleteLater();
        endBatch();
    });
    // A run again can take the selected record alone.
    std::optional<Record> selected;
    if (source == BatchSource::PicturesAgain && m_book.selectedIndex() >= 0)
        selected = Record{m_book.selectedName(), m_book.selectedAddress()};
    // The start may wait in an event loop that ends the panel, and the run
    // with it.
    const QPointer<BatchCapture> alive(run);
    if (!run->start(m_book.save(), selected))
        delete alive.data();
}

void PreviewPanel::beginBatch() {
    m_watchdog->stop();
    PanelState next = livePageState(false);
    next.batchRunning = true;
    apply(next);
    emit batchStarted();
}

void PreviewPanel::endBatch() {
    // The live page is the user's again; showRecordAgain() writes the
    // controls.
    m_state.batchRunning = false;
    showRecordAgain();
    emit batchFinished();
}

void PreviewPanel::cycleStep() {
    m_step = m_step == 1 ? 10 : m_step == 10 ? 100 : 1;
    m_stepButton->setText(QString::number(m_step));
}

void PreviewPanel::adjustPage(Direction direction) {
    const bool vertical = direction == Direction::Up || direction == Direction::Down;
    const double sign = direction == Direction::Up || direction == Direction::Left ? -1 : 1;
    double& offset = vertical ? m_topOffset : m_leftOffset;
    shiftPageView(vertical, sign * m_step);
    // The offset is kept as the settings file holds it: as text, read back.
    const QString text = numberToText(offset + sign * m_step);
    offset = textToNumber(text);
    // A failed write is ignored: the next run applies the old value.
    m_collection.setPageOffset(vertical, gbk::fromUnicode(text));
}

void PreviewPanel::applyStoredOffsets() {
    const QString top = gbk::toUnicode(m_collection.pageOffset(true));
    const QString left = gbk::toUnicode(m_collection.pageOffset(false));
    m_topOffset = textToNumber(top);
    m_leftOffset = textToNumber(left);
    if (!top.isEmpty())
        shiftPageView(true, m_topOffset);
    if (!left.isEmpty())
        shiftPageView(false, m_leftOffset);
}
