/*
 * Loads the page view module when a view is first created, resolves its entry points into one
 * process-wide record of function pointers, and forwards the program's calls through them. Only
 * createPageView can trigger the load. The other calls check the view and their pointer first, so
 * before a successful load they do nothing, return false or, for navigation, PageLoad::Started.
 * The record's pointers are either all set or all null.
 */
#include "pageviewloader.h"

#include "preview/pageview/pageviewmodule.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QUrl>
#include <QWidget>

namespace {
struct Module {
    QString file;
    CreatePageViewFunction create = nullptr;
    NavigatePageViewFunction navigate = nullptr;
    RunPageScriptFunction runScript = nullptr;
    PageActivityFunction activity = nullptr;
    StopPageViewFunction stop = nullptr;
    SetPageViewClientFunction setClient = nullptr;
};

Module& module() {
    static Module m;
    return m;
}

// Loads the module once; it stays loaded for the rest of the run.
bool loadModule(QString* error) {
    Module& m = module();
    if (m.create)
        return true;
    // Only the absolute path of the file beside the program: no search path.
    QLibrary library(pageViewModuleFile());
    // The QLibrary object is local, but its destructor does not unload the file, so the resolved
    // pointers stay valid after this function returns.
    if (!library.load()) {
        *error = library.errorString();
        return false;
    }
    m.create = reinterpret_cast<CreatePageViewFunction>(library.resolve(CORVANEL_CREATE_PAGE_VIEW));
    m.navigate =
        reinterpret_cast<NavigatePageViewFunction>(library.resolve(CORVANEL_NAVIGATE_PAGE_VIEW));
    m.runScript =
        reinterpret_cast<RunPageScriptFunction>(library.resolve(CORVANEL_RUN_PAGE_SCRIPT));
    m.activity = reinterpret_cast<PageActivityFunction>(library.resolve(CORVANEL_PAGE_ACTIVITY));
    m.stop = reinterpret_cast<StopPageViewFunction>(library.resolve(CORVANEL_STOP_PAGE_VIEW));
    m.setClient =
        reinterpret_cast<SetPageViewClientFunction>(library.resolve(CORVANEL_SET_PAGE_VIEW_CLIENT));
    if (!m.create || !m.navigate || !m.runScript || !m.activity || !m.stop || !m.setClient) {
        *error = library.errorString();
        // The path is kept and the pointers are cleared before the unload, which may leave them
        // dangling. A leftover `create` would also make the next call report a loaded module
        // instead of trying again.
        m = Module{m.file};
        library.unload();
        return false;
    }
    return true;
}
} // namespace

QString pageViewModuleFile() {
    if (!module().file.isEmpty())
        return module().file;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libcorvanel_pageview.so");
}

void setPageViewModuleFile(const QString& path) {
    module().file = path;
}

QWidget* createPageView(QWidget* host, QString* error) {
    QString why;
    QWidget* view = nullptr;
    if (loadModule(&why))
        view = module().create(host, &why);
    // `why` holds either the loader's reason or the one the module's create function wrote; a
    // caller may pass no `error`.
    if (!view && error)
        *error = why;
    return view;
}

PageLoad navigatePageView(QWidget* view, const QUrl& url) {
    if (view && module().navigate)
        return PageLoad(module().navigate(view, url));
    return PageLoad::Started;
}

void stopPageView(QWidget* view) {
    if (view && module().stop)
        module().stop(view);
}

bool setPageViewClient(QWidget* view, const PageViewClient& client) {
    return view && module().setClient && module().setClient(view, client);
}

bool runPageScript(QWidget* view, const QString& script,
                   const std::function<void(const QVariant&)>& done) {
    return view && module().runScript && module().runScript(view, script, done);
}

bool pageViewActivity(QWidget* view, PageActivity* activity) {
    return view && module().activity && module().activity(view, activity);
}
