#include "core/collection/linkcheck.h"

#include "core/collection/addresses.h"
#include "text/gbktext.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

const QByteArray UserAgent = "Corvanel link check";

// Keeps no cookie and gives none.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

// The desktop's proxies, as the toolkit finds them, without their user
// names and passwords.
class ProxiesWithoutPasswords : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        QList<QNetworkProxy> proxies = systemProxyForQuery(query);
        for (QNetworkProxy& proxy : proxies) {
            proxy.setUser({});
            proxy.setPassword({});
        }
        return proxies;
    }
};

bool isWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

// The address as it is asked for: without user name, password and fragment.
QUrl requested(QUrl url) {
    url.setUserInfo({});
    url.setFragment({});
    return url;
}

QString serverOf(const QUrl& url) {
    const int port = url.port(url.scheme().toLower() == u"https" ? 443 : 80);
    return url.host().toLower() + u':' + QString::number(port);
}

// A redirect's target as a record's address: readable where the data file
// can hold it as it reads, percent-encoded otherwise.
QByteArray recordAddress(const QUrl& url) {
    const QString readable = url.toString(QUrl::PrettyDecoded);
    const QByteArray bytes = gbk::fromUnicodeForRecords(readable);
    const bool plain = std::none_of(readable.cbegin(), readable.cend(),
                                    [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; });
    if (plain && gbk::toUnicode(bytes) == readable)
        return bytes;
    return url.toEncoded();
}

LinkOutcome outcome(LinkOutcome::Kind kind, int status = 0) {
    LinkOutcome result;
    result.kind = kind;
    result.status = status;
    return result;
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Statuses that servers give to HEAD alone: they are asked again with GET.
bool refusesHead(int status) {
    return status == 400 || status == 403 || status == 405 || status == 406 || status == 500 ||
           status == 501;
}

LinkOutcome::Kind kindOfError(QNetworkReply::NetworkError error, bool certificate) {
    using E = QNetworkReply::NetworkError;
    using K = LinkOutcome::Kind;
    switch (error) {
    case E::HostNotFoundError:
        return K::HostNotFound;
    case E::ConnectionRefusedError:
        return K::Refused;
    case E::RemoteHostClosedError:
        return K::Closed;
    case E::TimeoutError:
    case E::OperationCanceledError:
        return K::Timeout;
    case E::SslHandshakeFailedError:
    case E::InsecureRedirectError:
        return certificate ? K::Certificate : K::SecureFailed;
    case E::ProtocolFailure:
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
        return K::BadReply;
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError:
        return K::ProxyFailed;
    default:
        return certificate ? K::Certificate : K::NetworkFailed;
    }
}

} // namespace

QString LinkOutcome::reason() const {
    using K = Kind;
    const QString code = QString::number(status);
    switch (kind) {
    case K::Ok:
        return {};
    case K::Moved:
        return QStringLiteral("已永久移到 ") + gbk::toUnicode(newAddress);
    case K::NotWeb:
        return QStringLiteral("非网页地址");
    case K::TooLong:
        return QStringLiteral("地址过长");
    case K::HttpStatus:
        if (status == 404)
            return QStringLiteral("页面不存在 (404)");
        if (status == 410)
            return QStringLiteral("页面已删除 (410)");
        if (status == 401 || status == 407)
            return QStringLiteral("需要登录 (%1)").arg(code);
        if (status == 403)
            return QStringLiteral("禁止访问 (403)");
        if (status >= 500 && status <= 599)
            return QStringLiteral("服务器错误 (%1)").arg(code);
        if (status >= 400 && status <= 499)
            return QStringLiteral("请求被拒绝 (%1)").arg(code);
        return QStringLiteral("异常应答 (%1)").arg(code);
    case K::TooManyRedirects:
        return QStringLiteral("重定向过多");
    case K::BadRedirect:
        return status ? QStringLiteral("重定向无效 (%1)").arg(code) : QStringLiteral("重定向无效");
    case K::RedirectNotWeb:
        return QStringLiteral("重定向到非网页地址");
    case K::HostNotFound:
        return QStringLiteral("找不到服务器");
    case K::Refused:
        return QStringLiteral("连接被拒绝");
    case K::Closed:
        return QStringLiteral("连接被断开");
    case K::Timeout:
        return QStringLiteral("连接超时");
    case K::Certificate:
        return QStringLiteral("证书错误");
    case K::SecureFailed:
        return QStringLiteral("安全连接失败");
    case K::BadReply:
        return QStringLiteral("应答无效");
    case K::ProxyFailed:
        return QStringLiteral("代理服务器错误");
    case K::NetworkFailed:
        return QStringLiteral("网络错误");
    case K::Cancelled:
        return QStringLiteral("未检查");
    }
    return {};
}

// -- The worker, on the check's own thread ----------------------------------

class LinkCheckWorker : public QObject {
    Q_OBJECT
public:
    explicit LinkCheckWorker(const LinkCheck::Limits& limits) : m_limits(limits) {}

    void setLimits(const LinkCheck::Limits& limits) { m_limits = limits; }
    void start(const QList<QByteArray>& addresses);
    void cancel();

signals:
    void checked(int index, const LinkOutcome& outcome);
    void done();

private:
    // One address on its way: the request under way or the next one.
    struct Job {
        int index = -1;
        QUrl url;
        QString server;
        bool viaGet = false;      // HEAD was refused here: GET
        int redirects = 0;        // followed so far
        bool permanentRun = true; // every redirect so far was for good
        QUrl movedTo;             // where the last of those pointed
        bool certificate = false; // the last request met certificate errors
        QNetworkReply* reply = nullptr;
        QTimer deadline;
        int remainingMs = 0; // while waiting for the next request
    };
    struct Server {
        QQueue<Job*> waiting;
        int active = 0;
        bool queued = false; // in m_ready
    };

    void ensureNetwork();
    void enqueue(Job* job, bool first);
    void markReady(const QString& key);
    void schedule();
    void send(Job* job);
    // The request's head has come or it has ended.
    void answered(Job* job);
    // The request is over: its server's slot is free again.
    void release(Job* job);
    void follow(Job* job, int status, const QByteArray& location);
    void finish(Job* job, const LinkOutcome& outcome);
    void endIfDone();

    LinkCheck::Limits m_limits;
    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, Server> m_servers;
    QQueue<QString> m_ready; // servers with jobs waiting and room for one more
    QHash<int, Job*> m_jobs; // every job not yet finished
    int m_active = 0;
    bool m_running = false;
};

void LinkCheckWorker::ensureNetwork() {
    if (m_network)
        return;
    m_network = new QNetworkAccessManager(this);
    m_network->setCookieJar(new NoCookies(m_network));
    m_network->setCache(nullptr);
    m_network->setProxyFactory(new ProxiesWithoutPasswords);
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setStrictTransportSecurityEnabled(false);
    m_network->setAutoDeleteReplies(false);
    // Nobody answers a request for a password: the request ends as refused.
}

void LinkCheckWorker::start(const QList<QByteArray>& addresses) {
    ensureNetwork();
    m_running = true;
    QList<std::pair<int, LinkOutcome>> answeredAtOnce;
    for (int i = 0; i < addresses.size(); ++i) {
        const QByteArray& address = addresses[i];
        if (address.size() > LinkCheck::MaxAddressLength) {
            answeredAtOnce.append({i, outcome(LinkOutcome::Kind::TooLong)});
            continue;
        }
        const std::optional<QString> web = webAddressToOpen(gbk::toUnicode(address));
        const QUrl url = web ? requested(QUrl(*web, QUrl::TolerantMode)) : QUrl();
        if (!url.isValid() || url.host().isEmpty() || !isWebScheme(url)) {
            answeredAtOnce.append({i, outcome(LinkOutcome::Kind::NotWeb)});
            continue;
        }
        auto* job = new Job;
        job->index = i;
        job->url = url;
        job->server = serverOf(url);
        job->remainingMs = m_limits.timeoutMs;
        job->deadline.setSingleShot(true);
        connect(&job->deadline, &QTimer::timeout, this,
                [this, job] { finish(job, outcome(LinkOutcome::Kind::Timeout)); });
        m_jobs.insert(i, job);
        enqueue(job, false);
    }
    for (const auto& [index, result] : answeredAtOnce)
        emit checked(index, result);
    schedule();
    endIfDone();
}

void LinkCheckWorker::cancel() {
    const QList<Job*> jobs = m_jobs.values();
    m_jobs.clear();
    for (Job* job : jobs) {
        if (job->reply) {
            job->reply->disconnect(this);
            job->reply->abort();
            job->reply->deleteLater();
        }
        delete job;
    }
    m_servers.clear();
    m_ready.clear();
    m_active = 0;
    endIfDone();
}

void LinkCheckWorker::enqueue(Job* job, bool first) {
    Server& server = m_servers[job->server];
    if (first)
        server.waiting.prepend(job);
    else
        server.waiting.enqueue(job);
    markReady(job->server);
}

void LinkCheckWorker::markReady(const QString& key) {
    Server& server = m_servers[key];
    if (!server.queued && !server.waiting.isEmpty() && server.active < m_limits.perServer) {
        server.queued = true;
        m_ready.enqueue(key);
    }
}

void LinkCheckWorker::schedule() {
    while (m_active < m_limits.requests && !m_ready.isEmpty()) {
        const QString key = m_ready.dequeue();
        Server& server = m_servers[key];
        server.queued = false;
        if (server.waiting.isEmpty() || server.active >= m_limits.perServer)
            continue;
        Job* job = server.waiting.dequeue();
        ++server.active;
        ++m_active;
        markReady(key);
        send(job);
    }
}

void LinkCheckWorker::send(Job* job) {
    QNetworkRequest request(job->url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // No credentials of any kind, the desktop's own (single sign-on) included.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setRawHeader("User-Agent", UserAgent);
    request.setRawHeader("Accept-Encoding", "identity");
    job->certificate = false;
    job->reply = job->viaGet ? m_network->get(request) : m_network->head(request);
    // A body is never read; what may arrive before the drop stays small.
    job->reply->setReadBufferSize(16 * 1024);
    connect(job->reply, &QNetworkReply::metaDataChanged, this, [this, job] { answered(job); });
    connect(job->reply, &QNetworkReply::finished, this, [this, job] { answered(job); });
    connect(job->reply, &QNetworkReply::sslErrors, this,
            [job](const QList<QSslError>&) { job->certificate = true; });
    job->deadline.start(std::max(0, job->remainingMs));
}

void LinkCheckWorker::answered(Job* job) {
    QNetworkReply* reply = job->reply;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A GET is dropped once its head is in; a HEAD ends by itself then.
    if (!reply->isFinished() && (!status.isValid() || !job->viaGet))
        return;
    const QByteArray location = reply->rawHeader("Location");
    const QNetworkReply::NetworkError error = reply->error();
    release(job);
    if (!status.isValid()) {
        // Some servers drop the connection on HEAD alone.
        if (!job->viaGet && (error == QNetworkReply::RemoteHostClosedError ||
                             error == QNetworkReply::ProtocolFailure)) {
            job->viaGet = true;
            job->remainingMs = job->deadline.remainingTime();
            job->deadline.stop();
            enqueue(job, true);
            schedule();
            return;
        }
        finish(job, outcome(kindOfError(error, job->certificate)));
        return;
    }
    follow(job, status.toInt(), location);
}

void LinkCheckWorker::release(Job* job) {
    if (QNetworkReply* reply = job->reply) {
        job->reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort(); // the body is not wanted
        reply->deleteLater();
        Server& server = m_servers[job->server];
        --server.active;
        --m_active;
        markReady(job->server);
    }
}

void LinkCheckWorker::follow(Job* job, int status, const QByteArray& location) {
    using K = LinkOutcome::Kind;
    const auto again = [&](bool sameServer) {
        job->remainingMs = job->deadline.remainingTime();
        job->deadline.stop();
        if (!sameServer)
            job->server = serverOf(job->url);
        enqueue(job, true);
        schedule();
    };
    if (!job->viaGet && refusesHead(status)) {
        job->viaGet = true;
        again(true);
        return;
    }
    if (status >= 200 && status <= 299) {
        if (job->movedTo.isValid()) {
            LinkOutcome moved = outcome(K::Moved, status);
            moved.newAddress = recordAddress(job->movedTo);
            finish(job, moved);
        } else {
            finish(job, outcome(K::Ok, status));
        }
        return;
    }
    if (!isRedirect(status)) {
        finish(job, outcome(K::HttpStatus, status));
        return;
    }
    const QUrl relative = QUrl::fromEncoded(location.trimmed(), QUrl::TolerantMode);
    const QUrl target = requested(job->url.resolved(relative));
    if (location.trimmed().isEmpty() || !relative.isValid() || !target.isValid()) {
        finish(job, outcome(K::BadRedirect, status));
        return;
    }
    if (!isWebScheme(target)) {
        finish(job, outcome(K::RedirectNotWeb, status));
        return;
    }
    if (target.host().isEmpty()) {
        finish(job, outcome(K::BadRedirect, status));
        return;
    }
    if (++job->redirects > m_limits.redirects) {
        finish(job, outcome(K::TooManyRedirects, status));
        return;
    }
    // The page's new home is where the redirects for good lead, before any
    // temporary one.
    if (job->permanentRun && (status == 301 || status == 308))
        job->movedTo = target;
    else
        job->permanentRun = false;
    job->url = target;
    job->viaGet = false;
    again(false);
}

void LinkCheckWorker::finish(Job* job, const LinkOutcome& result) {
    release(job);
    job->deadline.stop();
    // A job waiting for its next request leaves its queue.
    auto found = m_servers.find(job->server);
    if (found != m_servers.end())
        found->waiting.removeOne(job);
    m_jobs.remove(job->index);
    const int index = job->index;
    delete job;
    emit checked(index, result);
    schedule();
    endIfDone();
}

void LinkCheckWorker::endIfDone() {
    if (m_running && m_jobs.isEmpty()) {
        m_running = false;
        m_servers.clear();
        m_ready.clear();
        emit done();
    }
}

// -- LinkCheck --------------------------------------------------------------

LinkCheck::LinkCheck(QObject* parent) : QObject(parent) {
    m_thread.setObjectName(QStringLiteral("link check"));
    m_worker = new LinkCheckWorker(m_limits);
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &LinkCheckWorker::checked, this, &LinkCheck::onChecked);
    connect(m_worker, &LinkCheckWorker::done, this, &LinkCheck::onWorkerDone);
    m_thread.start();
}

LinkCheck::~LinkCheck() {
    if (m_running)
        QMetaObject::invokeMethod(m_worker, &LinkCheckWorker::cancel, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool LinkCheck::start(const QList<QByteArray>& addresses) {
    if (m_running)
        return false;
    m_running = true;
    m_cancelled = false;
    m_done = 0;
    m_outcomes = QList<LinkOutcome>(addresses.size());
    const Limits limits = m_limits;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, limits, addresses] {
        worker->setLimits(limits);
        worker->start(addresses);
    });
    return true;
}

void LinkCheck::cancel() {
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    QMetaObject::invokeMethod(m_worker, &LinkCheckWorker::cancel);
}

void LinkCheck::onChecked(int index, const LinkOutcome& outcome) {
    if (!m_running || index < 0 || index >= m_outcomes.size())
        return;
    m_outcomes[index] = outcome;
    ++m_done;
    emit progress(m_done, int(m_outcomes.size()));
}

void LinkCheck::onWorkerDone() {
    if (!m_running)
        return;
    m_running = false;
    emit finished(m_cancelled && m_done < m_outcomes.size());
}

#include "linkcheck.moc"
