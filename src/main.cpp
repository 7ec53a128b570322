#include "desktop/fixedwindow.h"
#include "recordbook/recordbook.h"
#include "text/paths.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

int main(int argc, char* argv[]) {
    // Read the record book while the toolkit starts up. The program's folder
    // is its run directory (the user's data folder for an installed package);
    // if the toolkit later names another, the book is simply read again.
    paths::setRunDirectory(
        paths::runDirectoryForProgram(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath()));
    PrefetchRecordBook();

    // No Qt::AA_ShareOpenGLContexts: it builds a GL context at start-up
    // (about 58 MB and a few hundred ms under X), and the page view module
    // renders correctly without it.
    QApplication app(argc, argv);
    paths::setRunDirectory(paths::runDirectoryForProgram(QCoreApplication::applicationDirPath()));
    QDir::setCurrent(paths::runDirectory());

    SetProgramFont();
    InstallQtTranslations();
    MainWindow window;
    window.move(CentredPosition(MainWindowOuterSize));
    window.show();
    app.exec();
    return 0;
}
