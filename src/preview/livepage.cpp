#include "livepage.h"

#include "preview/inifile.h"
#include "preview/pageviewloader.h"
#include "preview/previewpanel.h"
#include "text/gbktext.h"
#include "text/numbers.h"
#include "text/paths.h"
#include "windows/desktop.h"
#include "windows/mainwindow.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace {
const QByteArray WebSection = "Web";
const QByteArray TopKey = "top";
const QByteArray LeftKey = "left";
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
    const QString address = text.trimmed();
    if (address.isEmpty())
        return QUrl();
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (scheme.match(address).hasMatch())
        return QUrl(address);
    return QUrl(QStringLiteral("http://") + address);
}

void DownloadPage(MainWindow& window) {
    if (!desktop::askOkCancel(DownloadTipText(), DownloadTipTitle()))
        return;
    ShowLivePageState(window);
    window.编辑框1->setText(gbk::toUnicode(window.book.selectedAddress()));

    // The engine is loaded at the first download only.
    if (!window.pageView) {
        window.pageView = CreatePageView(window.超文本浏览框1);
        if (!window.pageView) {
            desktop::information(PageViewUnavailableText());
            return;
        }
    }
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
    QWidget* view = window.超文本浏览框1;
    QLineEdit* edit = vertical ? window.编辑框4 : window.编辑框5;
    if (vertical)
        view->move(view->x(), CutTowardZero(view->y() + sign * step));
    else
        view->move(CutTowardZero(view->x() + sign * step), view->y());
    edit->setText(NumberToText(TextToNumber(edit->text()) + sign * step));
    // A failed write is ignored: the next run applies the old value.
    WriteIniValue(paths::settingsFile(), WebSection, vertical ? TopKey : LeftKey,
                  gbk::fromUnicode(edit->text()));
}

void ApplyStoredOffsets(MainWindow& window) {
    const QString file = paths::settingsFile();
    window.编辑框4->setText(gbk::toUnicode(ReadIniValue(file, WebSection, TopKey)));
    window.编辑框5->setText(gbk::toUnicode(ReadIniValue(file, WebSection, LeftKey)));
    QWidget* view = window.超文本浏览框1;
    if (!window.编辑框4->text().isEmpty())
        view->move(view->x(), CutTowardZero(view->y() + TextToNumber(window.编辑框4->text())));
    if (!window.编辑框5->text().isEmpty())
        view->move(CutTowardZero(view->x() + TextToNumber(window.编辑框5->text())), view->y());
}
