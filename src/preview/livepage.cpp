#include "livepage.h"

#include "preview/inifile.h"
#include "preview/pageviewloader.h"
#include "preview/previewpanel.h"
#include "recordbook/recordcommands.h"
#include "text/gbktext.h"
#include "text/numbers.h"
#include "text/paths.h"
#include "windows/desktop.h"
#include "windows/mainwindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace {
const QByteArray WebSection = "Web";
const QByteArray TopKey = "top";
const QByteArray LeftKey = "left";

// Moves the browser view by `by` pixels, cut toward zero. The position stays
// within what a widget can take, however large the stored offsets grow.
void shiftPageView(MainWindow& window, bool vertical, double by) {
    QWidget* view = window.超文本浏览框1;
    const auto shifted = [by](int from) {
        return std::clamp(CutTowardZero(from + by), -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    };
    if (vertical)
        view->move(view->x(), shifted(view->y()));
    else
        view->move(shifted(view->x()), view->y());
}
} // namespace

QString DownloadTipTitle() {
    return QStringLiteral("下载前请先阅读以下提示");
}

QString DownloadTipText() {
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

QString PageViewUnavailableText() {
    return QStringLiteral("网页浏览组件无法加载，不能显示网页。");
}

QUrl PageAddressUrl(const QString& text) {
    // Web pages only, by the rule the shell commands use: an address from a
    // package must not show a local file that a capture would then store.
    const std::optional<QString> web = WebAddressToOpen(text.trimmed());
    return web ? QUrl(*web) : QUrl();
}

void DownloadPage(MainWindow& window) {
    if (!desktop::askOkCancel(DownloadTipText(), DownloadTipTitle()))
        return;
    // The engine is loaded at the first download only. When it cannot start
    // (no module or helper, root with the sandbox on, no GL context) the user
    // is told and the panel stays as it was: a live page without a view
    // would offer a capture of an empty frame.
    if (!window.pageView) {
        window.pageView = CreatePageView(window.超文本浏览框1);
        if (!window.pageView) {
            desktop::information(PageViewUnavailableText());
            return;
        }
    }
    ShowLivePageState(window);
    window.编辑框1->setText(gbk::toUnicode(window.book.selectedAddress()));
    NavigatePageView(window.pageView, PageAddressUrl(window.编辑框1->text()));
    window.pageView->repaint();
}

void CycleAdjustStep(MainWindow& window) {
    const QString step = window.按钮15->text();
    if (step == u"1")
        window.按钮15->setText(QStringLiteral("10"));
    else if (step == u"10")
        window.按钮15->setText(QStringLiteral("100"));
    else if (step == u"100")
        window.按钮15->setText(QStringLiteral("1"));
}

void AdjustPageView(MainWindow& window, int buttonNumber) {
    const bool vertical = buttonNumber == 11 || buttonNumber == 14;
    double sign = 0;
    if (buttonNumber == 11 || buttonNumber == 13)
        sign = -1;
    else if (buttonNumber == 12 || buttonNumber == 14)
        sign = 1;
    else
        return;

    const double step = TextToNumber(window.按钮15->text());
    QLineEdit* edit = vertical ? window.编辑框4 : window.编辑框5;
    shiftPageView(window, vertical, sign * step);
    edit->setText(NumberToText(TextToNumber(edit->text()) + sign * step));
    // A failed write is ignored: the next run applies the old value.
    WriteIniValue(paths::settingsFile(), WebSection, vertical ? TopKey : LeftKey,
                  gbk::fromUnicode(edit->text()));
}

void ApplyStoredOffsets(MainWindow& window) {
    const QByteArray settings = paths::readWholeFile(paths::settingsFile());
    window.编辑框4->setText(gbk::toUnicode(IniValue(settings, WebSection, TopKey)));
    window.编辑框5->setText(gbk::toUnicode(IniValue(settings, WebSection, LeftKey)));
    if (!window.编辑框4->text().isEmpty())
        shiftPageView(window, true, TextToNumber(window.编辑框4->text()));
    if (!window.编辑框5->text().isEmpty())
        shiftPageView(window, false, TextToNumber(window.编辑框5->text()));
}
