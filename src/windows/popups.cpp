#include "popups.h"

#include "preview/picturebox.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWindow>

namespace {

SystemMove systemMove;

bool startSystemMove(QWindow& window) {
    return systemMove ? systemMove(window) : window.startSystemMove();
}

// Moves the window when the pointer is dragged with the left button from
// the background of an area or from a picture box. Once the pointer has
// gone the drag distance the desktop moves it when it can (asked no
// sooner: a release that reached the desktop before its move began would
// leave the window following the pointer); otherwise the window follows the
// mouse until the button is released.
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
        const QPoint at = mouse->globalPosition().toPoint();

        if (type == QEvent::MouseButtonPress) {
            if (mouse->button() != Qt::LeftButton)
                return false;
            if (pictureBox || !widget->childAt(mouse->position().toPoint())) {
                m_state = State::Pressed;
                m_pressAt = at;
                m_windowStart = m_window.pos();
            }
            return pictureBox; // the picture box never sees it
        }
        if (m_state == State::Idle)
            return false;
        if (type == QEvent::MouseButtonRelease || !(mouse->buttons() & Qt::LeftButton)) {
            if (type == QEvent::MouseMove || mouse->button() == Qt::LeftButton)
                m_state = State::Idle;
            return pictureBox;
        }
        if (m_state == State::Pressed) {
            if ((at - m_pressAt).manhattanLength() < QApplication::startDragDistance())
                return pictureBox;
            QWindow* handle = m_window.windowHandle();
            if (handle && startSystemMove(*handle)) {
                m_state = State::Idle; // the desktop's from here on
                return pictureBox;
            }
            m_state = State::Following;
        }
        m_window.move(m_windowStart + at - m_pressAt);
        return pictureBox;
    }

private:
    enum class State { Idle, Pressed, Following };
    QWidget& m_window;
    State m_state = State::Idle;
    QPoint m_pressAt;
    QPoint m_windowStart;
};

} // namespace

void popUpMenu(QMenu* menu, const QPoint& globalPos) {
    // Qt's menus here choose an item on the release of either button.
    menu->popup(globalPos);
}

void setSystemMove(SystemMove move) {
    systemMove = std::move(move);
}

void installWindowDragging(QWidget& window, const QList<QWidget*>& areas) {
    auto* dragger = new WindowDragger(window);
    for (QWidget* area : areas)
        if (area)
            area->installEventFilter(dragger);
}
