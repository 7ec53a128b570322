// The start-up benchmark's reference: a bare Qt Widgets window of the main
// window's size, in a program that links nothing else.
//
//   bench_bare_window bare   an empty window
//   bench_bare_window text   the same showing one line of Chinese text

#include "paintprobe.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    PaintProbe probe;
    QWidget window;
    window.setFixedSize(610, 485);
    if (argc >= 2 && QByteArray(argv[1]) == "text") {
        // The least any window with text pays: fontconfig and the font database.
        auto* label = new QLabel(QStringLiteral("记录数:0 标题: 地址:"), &window);
        label->move(10, 10);
    }
    window.installEventFilter(&probe);
    window.show();
    return app.exec();
}
