#include "text/paths.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    // The page view shares GL contexts; this must precede the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    paths::setRunDirectory(QCoreApplication::applicationDirPath());
    QDir::setCurrent(paths::runDirectory());

    MainWindow window;
    window.move(CentredPosition(window.size()));
    window.show();
    app.exec();
    return 0;
}
