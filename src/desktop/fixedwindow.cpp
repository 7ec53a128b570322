#include "fixedwindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace {

// The frame a window manager adds, for a window not shown yet: window sizes
// are outer sizes.
constexpr QMargins UsualFrame(8, 31, 8, 8);

QMargins frameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // Before its first showing a window has no frame yet.
    if (frame == client && !window.testAttribute(Qt::WA_WState_Created))
        return UsualFrame;
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

// Gives the top-level `window` the outer rectangle `frame`.
void setFrame(QWidget& window, const QRect& frame) {
    const QRect client = frame.marginsRemoved(frameMargins(window));
    if (client != window.geometry())
        window.setGeometry(client);
}

const QScreen* screenOf(const QRect& frame, const QScreen* fallback) {
    if (const QScreen* screen = QGuiApplication::screenAt(frame.center()))
        return screen;
    return fallback ? fallback : QGuiApplication::primaryScreen();
}

// Drops the repeats of a key in any window but the one it went down in.
class KeyRepeatGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        const bool press = event->type() == QEvent::KeyPress;
        if ((!press && event->type() != QEvent::KeyRelease) || !receiver->isWidgetType())
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        QWidget* window = static_cast<QWidget*>(receiver)->window();
        // The key on the keyboard; without one (synthesised events), its code.
        const quint64 id = key->nativeScanCode() != 0 ? key->nativeScanCode()
                                                      : (quint64(1) << 32) | quint32(key->key());
        Key& known = m_keys[id];
        // A repeat comes as a release and a press at the same moment; the
        // toolkit marks it, unless the press was late to arrive. (Events
        // made by programs may carry no time at all.)
        const bool repeat = key->isAutoRepeat() || (press && known.released && known.releasedAt &&
                                                    key->timestamp() == known.releasedAt);
        if (repeat)
            return known.window != window;
        // What a key does is learnt from the window system's events only;
        // copies that a part of the toolkit sends again carry no time.
        if (!event->spontaneous())
            return false;
        if (press) {
            known = {window, false, 0};
        } else {
            known.released = true;
            known.releasedAt = key->timestamp();
        }
        return false;
    }

private:
    struct Key {
        QPointer<QWidget> window; // where it went down
        bool released = false;
        quint64 releasedAt = 0;
    };
    QHash<quint64, Key> m_keys;
};

// Takes back a maximised or full screen state as soon as it comes.
class NormalStateKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto* window = static_cast<QWidget*>(watched);
            const Qt::WindowStates states = window->windowState();
            if (states & (Qt::WindowMaximized | Qt::WindowFullScreen))
                window->setWindowState(states & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        }
        return false;
    }
};

} // namespace

QIcon programIcon() {
    return QIcon(QStringLiteral(":/pictures/logo.jpg"));
}

void setUpFixedWindow(QDialog& window, const QString& caption, const QSize& outerSize) {
    window.setWindowTitle(caption);
    window.setWindowIcon(programIcon());
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window.setFixedSize(outerSize - QSize(UsualFrame.left() + UsualFrame.right(),
                                          UsualFrame.top() + UsualFrame.bottom()));
    window.setSizeGripEnabled(false);
    window.move(centredPosition(outerSize));
}

void setUpFixedMainWindow(QWidget& window) {
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    window.setWindowIcon(programIcon());
    window.installEventFilter(new NormalStateKeeper(&window));
}

QPoint centredPosition(const QSize& size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // The origin is added because a screen need not start at 0,0. On a 1920 x 1080 screen at the
    // origin, 610 x 485 goes to 655,297.
    const QRect full = screen->geometry();
    return {full.x() + (full.width() - size.width()) / 2,
            full.y() + (full.height() - size.height()) / 2};
}

QRect keptWithin(const QRect& frame, const QRect& available) {
    if (available.isEmpty())
        return frame;
    QRect kept(frame.topLeft(), frame.size().boundedTo(available.size()));
    if (kept.right() > available.right())
        kept.moveRight(available.right());
    if (kept.bottom() > available.bottom())
        kept.moveBottom(available.bottom());
    if (kept.left() < available.left())
        kept.moveLeft(available.left());
    if (kept.top() < available.top())
        kept.moveTop(available.top());
    return kept;
}

void centreOver(QWidget& window, const QWidget& over) {
    QRect frame(QPoint(), window.geometry().marginsAdded(frameMargins(window)).size());
    frame.moveCenter(over.frameGeometry().center());
    const QScreen* screen = screenOf(over.frameGeometry(), over.screen());
    setFrame(window, screen ? keptWithin(frame, screen->availableGeometry()) : frame);
}

void keepOnScreen(QWidget& window, const QScreen* fallback) {
    const QRect frame = window.geometry().marginsAdded(frameMargins(window));
    if (const QScreen* screen = screenOf(frame, fallback))
        setFrame(window, keptWithin(frame, screen->availableGeometry()));
}

void keepKeyRepeatsInTheirWindow() {
    static QPointer<KeyRepeatGuard> guard;
    if (!guard && qApp) {
        guard = new KeyRepeatGuard(qApp);
        qApp->installEventFilter(guard);
    }
}

QPushButton* makeFixedButton(QWidget* parent, const char* name, const QString& caption, int x,
                             int y, int w, int h) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(x, y, w, h);
    // Inside a QDialog a push button is auto-default unless told otherwise, and Enter could press
    // it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

bool takeKeyboardMenuRequest(QContextMenuEvent* event) {
    if (event->reason() != QContextMenuEvent::Keyboard) {
        event->ignore();
        return false;
    }
    event->accept();
    return true;
}
