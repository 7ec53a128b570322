#include "pageviewmodule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMutex>
#include <QOpenGLContext>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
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

// Milliseconds on one steady clock for the whole process.
qint64 now() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Keeps, for one page, the web requests it started since its last
// navigation, and the HTTP status of its last failed load. The engine has no
// signal for a request's end; the page's own resource timing tells that.
class PageWatch : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit PageWatch(QWebEnginePage* page) : QWebEngineUrlRequestInterceptor(page) {
        setObjectName(QStringLiteral("pageWatch"));
        page->setUrlRequestInterceptor(this);
        connect(page, &QWebEnginePage::loadingChanged, this,
                [this](const QWebEngineLoadingInfo& info) {
                    const QMutexLocker lock(&m_mutex);
                    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                        m_httpStatus = 0;
                    else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                             info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                        m_httpStatus = info.errorCode();
                });
    }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        // The document itself ends with the load, the icon is the engine's,
        // and pings, reports and sockets show nothing.
        switch (info.resourceType()) {
        case QWebEngineUrlRequestInfo::ResourceTypeMainFrame:
        case QWebEngineUrlRequestInfo::ResourceTypeFavicon:
        case QWebEngineUrlRequestInfo::ResourceTypePing:
        case QWebEngineUrlRequestInfo::ResourceTypeCspReport:
        case QWebEngineUrlRequestInfo::ResourceTypeWebSocket:
            return;
        default:
            break;
        }
        const QUrl url = info.requestUrl();
        if (url.scheme() != u"http" && url.scheme() != u"https")
            return;
        const QMutexLocker lock(&m_mutex);
        m_requests.append({url.toString(QUrl::FullyEncoded), now()});
    }

    void fill(PageActivity* activity) {
        const QMutexLocker lock(&m_mutex);
        const qint64 at = now();
        activity->requests.clear();
        for (const auto& [url, started] : m_requests)
            activity->requests.append({url, at - started});
        activity->httpStatus = m_httpStatus;
    }

private:
    QMutex m_mutex;
    QList<std::pair<QString, qint64>> m_requests;
    int m_httpStatus = 0;
};

PageWatch* watchOf(QWebEngineView* view) {
    return view ? view->page()->findChild<PageWatch*>(QString(), Qt::FindDirectChildrenOnly)
                : nullptr;
}

// A page of the view. Its boxes go to the program, which answers most of
// them at once; what else a page could open on its own (a file dialog, its
// console's lines on the program's output) it does not get.
class LivePage : public QWebEnginePage {
    Q_OBJECT
public:
    // `client` belongs to the page's host; `isShown` tells whether this is
    // the page on show, the only one whose boxes may reach the user.
    LivePage(QWebEngineProfile* profile, const PageViewClient& client,
             std::function<bool(const QWebEnginePage*)> isShown, QObject* parent)
        : QWebEnginePage(profile, parent), m_client(client), m_isShown(std::move(isShown)) {}

protected:
    void javaScriptAlert(const QUrl&, const QString& message) override {
        ask({PageDialog::Kind::Alert, message, {}}, nullptr);
    }
    bool javaScriptConfirm(const QUrl&, const QString& message) override {
        // The engine asks whether the page may be left through here too,
        // with a text of its own: a browser leaves a page without asking
        // unless the user has used it, and nobody uses this one.
        if (message == QCoreApplication::translate(
                           "QWebEnginePage", "Are you sure you want to leave this page? Changes "
                                             "that you made may not be saved."))
            return true;
        return ask({PageDialog::Kind::Confirm, message, {}}, nullptr);
    }
    bool javaScriptPrompt(const QUrl&, const QString& message, const QString& defaultValue,
                          QString* result) override {
        return ask({PageDialog::Kind::Prompt, message, defaultValue}, result);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                  const QString&) override {}
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
        return {};
    }

private:
    bool ask(const PageDialog& dialog, QString* text) {
        if (!m_client.dialog || !m_isShown(this))
            return false;
        QString answer;
        const bool ok = m_client.dialog(dialog, &answer);
        if (ok && text)
            *text = answer;
        return ok;
    }
    const PageViewClient& m_client;
    std::function<bool(const QWebEnginePage*)> m_isShown;
};

// The pages of one view and what the program asked to hear of them. The
// pages belong to it rather than to the view, which would delete a page of
// its own at once when it gets another; a page goes later, as this may run
// inside one of its own signals.
class PageHost : public QObject {
    Q_OBJECT
public:
    explicit PageHost(QWebEngineView* view) : QObject(view), m_view(view) {
        setObjectName(QStringLiteral("pageHost"));
    }

    static PageHost* of(QWidget* view) {
        auto* webView = qobject_cast<QWebEngineView*>(view);
        return webView ? webView->findChild<PageHost*>(QString(), Qt::FindDirectChildrenOnly)
                       : nullptr;
    }

    void setClient(const PageViewClient& client) { m_client = client; }

    // Puts a new, empty page into the view in place of the one it shows.
    // The view then holds nothing of the page before: until the new page
    // paints, it shows no page at all, never the last picture of the old
    // one (the engine would hold that back on screen while a page of the
    // same site loads, for as long as it has nothing to show). The old page
    // goes with its frames, its scripts, its requests and, when no other
    // page uses it, its renderer process.
    QWebEnginePage* freshPage() {
        QWebEnginePage* old = m_view->page();
        auto* page = new LivePage(
            old->profile(), m_client,
            [this](const QWebEnginePage* asking) { return m_view->page() == asking; }, this);
        page->setObjectName(QStringLiteral("livePage"));
        new PageWatch(page);
        connect(page, &QWebEnginePage::renderProcessTerminated, this, [this, page] {
            if (m_view->page() == page && m_client.rendererGone)
                m_client.rendererGone();
        });
        // The first page is the view's own, and the view deletes it itself.
        const bool deletedByView = old->parent() == m_view;
        m_view->setPage(page);
        if (!deletedByView) {
            old->setObjectName(QString());
            old->disconnect(this);
            old->deleteLater();
        }
        return page;
    }

private:
    QWebEngineView* m_view;
    PageViewClient m_client;
};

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
    (new PageHost(view))->freshPage();
    view->show();
    return view;
}

Q_DECL_EXPORT int corvanel_navigate_page_view(QWidget* view, const QUrl& url) {
    // The engine drops an address longer than this without a word.
    constexpr qsizetype LongestAddress = 2 * 1024 * 1024;
    PageHost* host = PageHost::of(view);
    if (!host)
        return int(PageLoad::Started); // a stand-in view: nothing here to refuse it
    if (!url.isValid() || url.isEmpty())
        return int(PageLoad::AddressRefused);
    if (url.toString(QUrl::FullyEncoded).size() > LongestAddress)
        return int(PageLoad::AddressTooLong);
    host->freshPage()->setUrl(url);
    return int(PageLoad::Started);
}

Q_DECL_EXPORT void corvanel_stop_page_view(QWidget* view) {
    if (PageHost* host = PageHost::of(view))
        host->freshPage();
}

Q_DECL_EXPORT bool corvanel_set_page_view_client(QWidget* view, const PageViewClient& client) {
    PageHost* host = PageHost::of(view);
    if (host)
        host->setClient(client);
    return host;
}

Q_DECL_EXPORT bool corvanel_run_page_script(QWidget* view, const QString& script,
                                            const std::function<void(const QVariant&)>& done) {
    auto* page = qobject_cast<QWebEngineView*>(view);
    if (!page)
        return false;
    page->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
    return true;
}

Q_DECL_EXPORT bool corvanel_page_activity(QWidget* view, PageActivity* activity) {
    PageWatch* watch = watchOf(qobject_cast<QWebEngineView*>(view));
    if (!watch)
        return false;
    watch->fill(activity);
    return true;
}

} // extern "C"

#include "pageview.moc"
