#include "fixedwindow.h"

#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

QIcon ProgramIcon() {
    return QIcon(QStringLiteral(":/pictures/logo.jpg"));
}

void SetUpFixedWindow(QDialog& window, const QString& caption, const QSize& outerSize) {
    // Window sizes are outer sizes; this is the frame a window manager adds.
    constexpr QSize Frame(16, 39);
    window.setWindowTitle(caption);
    window.setWindowIcon(ProgramIcon());
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window.setFixedSize(outerSize - Frame);
    window.setSizeGripEnabled(false);
    window.move(CentredPosition(outerSize));
}

QPoint CentredPosition(const QSize& size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect full = screen->geometry();
    return {full.x() + (full.width() - size.width()) / 2,
            full.y() + (full.height() - size.height()) / 2};
}
