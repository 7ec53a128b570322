#include "pageviewmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QUrl>
#include <QWebEngineView>
#include <unistd.h>

namespace {

// The engine's helper process, where the engine itself looks for it.
bool helperProcessFound() {
    const QString name = QStringLiteral("QtWebEngineProcess");
    const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!fromEnvironment.isEmpty())
        return QFileInfo(fromEnvironment).isExecutable();
    for (const QString& folder : {QCoreApplication::applicationDirPath(),
                                  QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath)}) {
        if (QFileInfo(QDir(folder).filePath(name)).isExecutable())
            return true;
    }
    return false;
}

// As root the engine refuses to start with its sandbox on, and ends the
// process; the sandbox stays on unless the environment turns it off.
bool sandboxRefusesRoot() {
    if (geteuid() != 0)
        return false;
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        return false;
    return !qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(u"--no-sandbox");
}

} // namespace

extern "C" {

Q_DECL_EXPORT QWidget* corvanel_create_page_view(QWidget* parent, QString* error) {
    if (!helperProcessFound()) {
        *error = QStringLiteral("QtWebEngineProcess not found");
        return nullptr;
    }
    if (sandboxRefusesRoot()) {
        *error = QStringLiteral("the engine does not run as root with its sandbox");
        return nullptr;
    }
    auto* view = new QWebEngineView(parent);
    view->setObjectName(QStringLiteral("pageView"));
    view->setGeometry(0, 0, parent->width(), parent->height());
    view->show();
    return view;
}

Q_DECL_EXPORT void corvanel_navigate_page_view(QWidget* view, const QUrl& url) {
    if (auto* page = qobject_cast<QWebEngineView*>(view))
        page->setUrl(url);
}

} // extern "C"
