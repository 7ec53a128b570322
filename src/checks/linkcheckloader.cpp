/*
 * Loads the link check module on demand and keeps its entry point in a static, so later calls
 * return it without touching the library again.
 */
#include "linkcheckloader.h"

#include "checks/linkrequests/linkrequests.h"

#include <QCoreApplication>
#include <QLibrary>

namespace {
QString& moduleFile() {
    static QString file;
    return file;
}
} // namespace

QString linkCheckModuleFile() {
    if (!moduleFile().isEmpty())
        return moduleFile();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libcorvanel_linkcheck.so");
}

void setLinkCheckModuleFile(const QString& path) {
    moduleFile() = path;
}

CheckLinksFunction linkRequests(QString* error) {
    // Stays null after a failed attempt, so the next call tries again, with whatever module file
    // is set by then.
    static CheckLinksFunction loaded = nullptr;
    if (loaded)
        return loaded;
    // Only the absolute path of the file beside the program: no search path.
    QLibrary library(linkCheckModuleFile());
    if (library.load())
        loaded = reinterpret_cast<CheckLinksFunction>(library.resolve(CORVANEL_CHECK_LINKS));
    if (!loaded && error)
        *error = library.errorString();
    return loaded;
}
