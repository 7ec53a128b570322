#include "popups.h"

#include "preview/picturebox.h"

#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

namespace {

// Moves the window on a left-button press on the background of an area or
// on a picture box. The desktop moves it when it can; otherwise the
// window follows the mouse until the button is released.
class WindowDragger : public QObject {
public:
    explicit WindowDragger(QWidget& window) : QObject(&window), m_window(window) {}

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

    QWidget& m_window;
    bool m_following = false;
    QPoint m_pressAt;
    QPoint m_windowStart;
};

} // namespace

void popUpMenu(QMenu* menu, const QPoint& globalPos) {
    // Qt's menus here choose an item on the release of either button.
    menu->popup(globalPos);
}

void installWindowDragging(QWidget& window, const QList<QWidget*>& areas) {
    auto* dragger = new WindowDragger(window);
    for (QWidget* area : areas)
        if (area)
            area->installEventFilter(dragger);
}
