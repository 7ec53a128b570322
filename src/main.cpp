#include "text/paths.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    // No Qt::AA_ShareOpenGLContexts: it builds a GL context at start-up
    // (about 58 MB and a few hundred ms under X), and the page view module
    // renders correctly without it.
    QApplication app(argc, argv);
    paths::setRunDirectory(QCoreApplication::applicationDirPath());
    QDir::setCurrent(paths::runDirectory());

    SetProgramFont();
    MainWindow window;
    window.move(CentredPosition(window.size()));
    window.show();
    app.exec();
    return 0;
}
