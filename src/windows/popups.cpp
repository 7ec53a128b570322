#include "popups.h"

#include "preview/picturebox.h"
#include "text/gbktext.h"
#include "windows/mainwindow.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTextDocument>
#include <QWindow>

namespace {

// Sets a control's tooltip whenever the mouse moves over it, and once more
// just before the tip shows, so the status bar's tip is always current.
class TooltipSetter : public QObject {
public:
    explicit TooltipSetter(MainWindow& window) : QObject(&window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter:
        case QEvent::ToolTip: {
            auto* control = static_cast<QWidget*>(watched);
            SetControlTooltip(control, ControlTooltipText(m_window, control));
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    MainWindow& m_window;
};

// Moves the main window on a left-button press on its background or on one
// of its picture boxes. The desktop moves it when it can; otherwise the
// window follows the mouse until the button is released.
class WindowDragger : public QObject {
public:
    explicit WindowDragger(MainWindow& window) : QObject(&window), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
            type != QEvent::MouseButtonRelease)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        const bool pictureBox = qobject_cast<PictureBox*>(widget) != nullptr;

        if (type == QEvent::MouseButtonPress) {
            if (mouse->button() != Qt::LeftButton)
                return false;
            if (pictureBox) {
                begin(mouse->globalPosition().toPoint());
                return true; // the picture box never sees it
            }
            if (!widget->childAt(mouse->position().toPoint()))
                begin(mouse->globalPosition().toPoint());
            return false;
        }
        if (!m_following)
            return false;
        if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
            m_window.move(m_windowStart + mouse->globalPosition().toPoint() - m_pressAt);
        else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
            m_following = false;
        return pictureBox;
    }

private:
    void begin(const QPoint& globalPos) {
        QWindow* handle = m_window.windowHandle();
        if (handle && handle->startSystemMove()) {
            m_following = false;
            return;
        }
        m_following = true;
        m_pressAt = globalPos;
        m_windowStart = m_window.pos();
    }

    MainWindow& m_window;
    bool m_following = false;
    QPoint m_pressAt;
    QPoint m_windowStart;
};

QList<QWidget*> tooltipControls(const MainWindow& w) {
    return {w.按钮1, w.按钮2, w.按钮4, w.按钮7, w.按钮8, w.按钮9, w.按钮10, w.按钮15, w.状态条1};
}

} // namespace

void PopUpMenu(QMenu* menu, const QPoint& globalPos) {
    // Qt's menus here choose an item on the release of either button.
    menu->popup(globalPos);
}

void ShowRecordMenu(MainWindow& window, const QPoint& globalPos) {
    // The menu bar's own "编辑" menu: same items, shortcuts, separators and
    // enabled states.
    PopUpMenu(window.menuEdit, globalPos);
}

QPoint OpenMenuPosition(const MainWindow& window) {
    const QPushButton* button = window.按钮8;
    return button->mapToGlobal(QPoint(0, button->height()));
}

void ShowOpenMenu(MainWindow& window) {
    PopUpMenu(window.menuOpenItems, OpenMenuPosition(window));
}

QString ControlTooltipText(const MainWindow& w, const QWidget* control) {
    if (!control)
        return {};
    if (control == w.状态条1)
        return gbk::toUnicode(w.book.selectedName() + gbk::fromUtf8("：") +
                              w.book.selectedAddress());
    const std::pair<const QWidget*, const char*> fixed[] = {
        {w.按钮1, "新增一条记录\r\n快捷键:Ctrl+N"},
        {w.按钮2, "删除当前选中的记录\r\n快捷键:Del"},
        {w.按钮4, "编辑当前选中的记录\r\n快捷键:双击记录 或 Ctrl+E"},
        {w.按钮7, "复制当前选中记录的地址\r\n快捷键:Ctrl+C"},
        {w.按钮8, "打开当前选中记录的地址或动画地址\r\n快捷键:F1(打开地址)，F2(打开动画地址)"},
        {w.按钮9, "选中项上移\r\n快捷键:Ctrl+U"},
        {w.按钮10, "选中项下移\r\n快捷键:Ctrl+D"},
        {w.按钮15, "网页调整间距，点击可切换1/10/100像素"},
    };
    for (const auto& [candidate, text] : fixed)
        if (candidate == control)
            return QString::fromUtf8(text);
    return {};
}

void SetControlTooltip(QWidget* control, const QString& text) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A tip that looks like markup would be rendered as such; escape it so
    // that record names and addresses show as typed.
    if (Qt::mightBeRichText(shown))
        shown = Qt::convertFromPlainText(shown, Qt::WhiteSpacePre);
    if (control->toolTip() != shown)
        control->setToolTip(shown);
}

void InstallTooltips(MainWindow& window) {
    window.setAttribute(Qt::WA_AlwaysShowToolTips);
    auto* setter = new TooltipSetter(window);
    for (QWidget* control : tooltipControls(window)) {
        control->setMouseTracking(true);
        control->installEventFilter(setter);
    }
}

void InstallWindowDragging(MainWindow& window) {
    auto* dragger = new WindowDragger(window);
    for (QWidget* area :
         {static_cast<QWidget*>(&window), window.centralWidget(),
          static_cast<QWidget*>(window.图片框1), static_cast<QWidget*>(window.图片框2),
          static_cast<QWidget*>(window.图片框3)})
        if (area)
            area->installEventFilter(dragger);
}
