#include "pageviewmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QOpenGLContext>
#include <QUrl>
#include <QWebEngineView>
#include <unistd.h>

// Exported by QtGui without a public declaration: the context that every
// other GL context of the process shares with, which the engine needs.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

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

// The engine renders through a GL context shared with the application's.
// The program does not set Qt::AA_ShareOpenGLContexts, which would build a
// GL context at every start-up, so the shared context is made here, once,
// before the first view. Without it the engine dereferences a context that
// does not exist and the process dies. The context lives as long as the
// process: the engine uses it until its own shutdown.
bool ensureSharedGlContext() {
    if (qt_gl_global_share_context())
        return true;
    auto* context = new QOpenGLContext;
    if (!context->create()) {
        delete context;
        return false;
    }
    qt_gl_set_global_share_context(context);
    return true;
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
    if (!ensureSharedGlContext()) {
        *error = QStringLiteral("no OpenGL context can be created");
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
