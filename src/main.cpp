#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[]) {
    // The program's folder is its run directory (the user's data folder for
    // an installed package). A folder that cannot be made or written is
    // never used: nothing is read or made there.
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    paths::RunDirectory run = paths::runDirectoryForProgram(programFolder);
    // Read the record book while the toolkit starts up; if the toolkit later
    // names another folder, the book is simply read again.
    if (run.error == 0) {
        paths::setRunDirectory(run.folder);
        prefetchRecordBook();
    }

    // The desktop finds the menu entry of the program's windows by these:
    // the entry's name on Wayland, the class of WM_CLASS (the entry's
    // StartupWMClass) under X.
    QCoreApplication::setApplicationName(QStringLiteral("corvanel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("example.corvanel.Corvanel"));
    // No Qt::AA_ShareOpenGLContexts: it builds a GL context at start-up
    // (about 58 MB and a few hundred ms under X), and the page view module
    // renders correctly without it.
    QApplication app(argc, argv);
    keepKeyRepeatsInTheirWindow();
    if (run.error == 0 && QCoreApplication::applicationDirPath() != programFolder)
        run = paths::runDirectoryForProgram(QCoreApplication::applicationDirPath());

    setProgramFont();
    installQtTranslations();
    if (run.error != 0) {
        // Said on the terminal too, for a start from a shell.
        const QString message = paths::runDirectoryUnusableMessage(run.folder, run.error);
        std::fprintf(stderr, "%s\n",
                     QString(message)
                         .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                         .toLocal8Bit()
                         .constData());
        desktop::information(message);
        return 1;
    }
    paths::setRunDirectory(run.folder);
    QDir::setCurrent(paths::runDirectory());

    MainWindow window;
    window.move(centredPosition(MainWindowOuterSize));
    window.show();
    window.startVersions();
    app.exec();
    return 0;
}
