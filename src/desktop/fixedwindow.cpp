/*
 * Gives windows a fixed size and a centred place: setUpFixedWindow() takes an outer size, leaves
 * the client area what the frame does not use, and asks centredPosition() for the place.
 */
#include "fixedwindow.h"

#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>

QIcon programIcon() {
    return QIcon(QStringLiteral(":/pictures/logo.jpg"));
}

void setUpFixedWindow(QDialog& window, const QString& caption, const QSize& outerSize) {
    // Window sizes are outer sizes; this is the frame a window manager adds.
    constexpr QSize Frame(16, 39);
    window.setWindowTitle(caption);
    window.setWindowIcon(programIcon());
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // An outer size of 610 x 485 leaves a client area of 594 x 446.
    window.setFixedSize(outerSize - Frame);
    window.setSizeGripEnabled(false);
    window.move(centredPosition(outerSize));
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
