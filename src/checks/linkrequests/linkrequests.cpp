#include "linkrequests.h"

#include <QHash>
#include <QNetworkProxyFactory>
#include <QQueue>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

const QByteArray UserAgent = "Corvanel link check";
// An answer's head longer than this is no answer.
constexpr int MaxHeadBytes = 64 * 1024;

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

LinkAnswer answer(LinkOutcome::Kind kind, int status = 0) {
    LinkAnswer result;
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

LinkOutcome::Kind kindOfError(QAbstractSocket::SocketError error, bool certificate) {
    using E = QAbstractSocket::SocketError;
    using K = LinkOutcome::Kind;
    switch (error) {
    case E::HostNotFoundError:
        return K::HostNotFound;
    case E::ConnectionRefusedError:
        return K::Refused;
    case E::RemoteHostClosedError:
        return K::Closed;
    case E::SocketTimeoutError:
        return K::Timeout;
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return certificate ? K::Certificate : K::SecureFailed;
    case E::ProxyAuthenticationRequiredError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyConnectionTimeoutError:
    case E::ProxyNotFoundError:
    case E::ProxyProtocolError:
        return K::ProxyFailed;
    default:
        return certificate ? K::Certificate : K::NetworkFailed;
    }
}

// The proxy the desktop has for `url`, as the toolkit finds it, without its
// user name and password.
QNetworkProxy proxyFor(const QUrl& url) {
    QNetworkProxy proxy = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url))
                              .value(0, QNetworkProxy(QNetworkProxy::NoProxy));
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    proxy.setUser({});
    proxy.setPassword({});
    return proxy;
}

// The request for `url`: its line and the few fields every request has, and
// nothing else. `absolute`: for a web proxy, which takes the whole address.
// Empty when the address holds what a request line cannot (it never does
// once encoded; checked all the same).
QByteArray requestFor(const QUrl& url, bool get, bool absolute) {
    QByteArray target =
        absolute ? url.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                 : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!absolute && !target.startsWith('/'))
        target.prepend('/');
    const QByteArray host = url.authority(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray* part : {static_cast<const QByteArray*>(&target), &host})
        if (part->isEmpty() || std::any_of(part->cbegin(), part->cend(), [](char c) {
                return uchar(c) <= 0x20 || uchar(c) >= 0x7f;
            }))
            return {};
    return (get ? "GET " : "HEAD ") + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: " + UserAgent +
           "\r\nAccept: */*\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
}

// Where the head of the answer in `bytes` ends (after its empty line); -1
// while it is not all there.
qsizetype headEnd(const QByteArray& bytes) {
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    const qsizetype lf = bytes.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf + 2 <= lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

struct Head {
    bool valid = false;
    int status = 0;
    QByteArray location;
};

Head parseHead(const QByteArray& head) {
    Head parsed;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    const QByteArray code = status.value(1);
    if (!status.value(0).startsWith("HTTP/") || code.size() != 3 ||
        !std::all_of(code.cbegin(), code.cend(), [](char c) { return c >= '0' && c <= '9'; }))
        return parsed;
    parsed.valid = true;
    parsed.status = code.toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.size() > 9 && qstrnicmp(line.constData(), "location:", 9) == 0)
            parsed.location = line.mid(9).trimmed();
    }
    return parsed;
}

// The requests of one check, on the thread that made it; destroyed, it
// stops them.
class LinkRequests : public QObject {
public:
    using Checked = std::function<void(int index, const LinkAnswer& answer)>;
    LinkRequests(const LinkLimits& limits, Checked checked, std::function<void()> finished)
        : m_limits(limits), m_checked(std::move(checked)), m_finished(std::move(finished)) {}
    ~LinkRequests() override;

    void start(const QList<QUrl>& urls);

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
        bool certificate = false; // the request under way met certificate errors
        QTcpSocket* socket = nullptr;
        QByteArray head; // of the answer, as far as it has come
        QTimer deadline;
        int remainingMs = 0; // while waiting for the next request
    };
    struct Server {
        QQueue<Job*> waiting;
        int active = 0;
        bool queued = false; // in m_ready
    };

    void enqueue(Job* job, bool first);
    // The job waits for its next request, on its server's queue.
    void again(Job* job);
    void markReady(const QString& key);
    void schedule();
    void send(Job* job);
    // Takes what has come of the answer. True when that ended the request.
    bool read(Job* job);
    void failed(Job* job, QAbstractSocket::SocketError error);
    // The request is over: its connection closes, its server's slot is free.
    void release(Job* job);
    void follow(Job* job, int status, const QByteArray& location);
    void finish(Job* job, const LinkAnswer& answer);
    void endIfDone();

    LinkLimits m_limits;
    Checked m_checked;
    std::function<void()> m_finished;
    QHash<QString, QNetworkProxy> m_proxies; // by scheme and server
    QHash<QString, Server> m_servers;
    QQueue<QString> m_ready; // servers with jobs waiting and room for one more
    QHash<int, Job*> m_jobs; // every job not yet finished
    int m_active = 0;
    bool m_running = false;
};

void LinkRequests::start(const QList<QUrl>& urls) {
    m_running = true;
    QList<int> unusable;
    for (int i = 0; i < urls.size(); ++i) {
        const QUrl url = requested(urls[i]);
        if (!url.isValid() || url.host().isEmpty() || !isWebScheme(url) ||
            requestFor(url, false, false).isEmpty()) {
            unusable.append(i);
            continue;
        }
        auto* job = new Job;
        job->index = i;
        job->url = url;
        job->server = serverOf(url);
        job->remainingMs = m_limits.timeoutMs;
        job->deadline.setSingleShot(true);
        connect(&job->deadline, &QTimer::timeout, this,
                [this, job] { finish(job, answer(LinkOutcome::Kind::Timeout)); });
        m_jobs.insert(i, job);
        enqueue(job, false);
    }
    for (int index : std::as_const(unusable))
        m_checked(index, answer(LinkOutcome::Kind::NotWeb));
    schedule();
    endIfDone();
}

LinkRequests::~LinkRequests() {
    const QList<Job*> jobs = m_jobs.values();
    m_jobs.clear();
    for (Job* job : jobs) {
        if (job->socket) {
            job->socket->disconnect(this);
            job->socket->abort();
            job->socket->deleteLater();
        }
        delete job;
    }
}

void LinkRequests::enqueue(Job* job, bool first) {
    Server& server = m_servers[job->server];
    if (first)
        server.waiting.prepend(job);
    else
        server.waiting.enqueue(job);
    markReady(job->server);
}

void LinkRequests::again(Job* job) {
    job->remainingMs = job->deadline.remainingTime();
    job->deadline.stop();
    job->server = serverOf(job->url);
    enqueue(job, true);
    schedule();
}

void LinkRequests::markReady(const QString& key) {
    Server& server = m_servers[key];
    if (!server.queued && !server.waiting.isEmpty() && server.active < m_limits.perServer) {
        server.queued = true;
        m_ready.enqueue(key);
    }
}

void LinkRequests::schedule() {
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

void LinkRequests::send(Job* job) {
    const QUrl& url = job->url;
    const bool secure = url.scheme().toLower() == u"https";
    const QString proxyKey = url.scheme().toLower() + u' ' + job->server;
    auto known = m_proxies.constFind(proxyKey);
    if (known == m_proxies.cend())
        known = m_proxies.insert(proxyKey, proxyFor(url));
    const QNetworkProxy proxy = *known;
    // A web proxy takes a plain request for the whole address; any other
    // proxy carries the connection itself (a tunnel, SOCKS).
    const bool toProxy = !secure && (proxy.type() == QNetworkProxy::HttpProxy ||
                                     proxy.type() == QNetworkProxy::HttpCachingProxy);
    QTcpSocket* socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    socket->setReadBufferSize(MaxHeadBytes);
    socket->setProxy(toProxy ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy);
    job->socket = socket;
    job->head.clear();
    job->certificate = false;
    const QByteArray request = requestFor(url, job->viaGet, toProxy);
    const auto sendRequest = [socket, request] { socket->write(request); };
    connect(socket, &QTcpSocket::readyRead, this, [this, job] { read(job); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, job](QAbstractSocket::SocketError error) { failed(job, error); });
    job->deadline.start(std::max(0, job->remainingMs));
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure) {
        auto* tls = static_cast<QSslSocket*>(socket);
        connect(tls, &QSslSocket::encrypted, socket, sendRequest);
        // Not ignored: the handshake fails, and the job knows why.
        connect(tls, &QSslSocket::sslErrors, this,
                [job](const QList<QSslError>&) { job->certificate = true; });
        tls->connectToHostEncrypted(url.host(QUrl::FullyEncoded), port);
    } else {
        connect(socket, &QTcpSocket::connected, socket, sendRequest);
        if (toProxy)
            socket->connectToHost(proxy.hostName(), proxy.port());
        else
            socket->connectToHost(url.host(QUrl::FullyEncoded), port);
    }
}

bool LinkRequests::read(Job* job) {
    job->head += job->socket->read(MaxHeadBytes + 1 - job->head.size());
    for (;;) {
        if (job->head.size() >= 5 && !job->head.startsWith("HTTP/")) {
            finish(job, answer(LinkOutcome::Kind::BadReply));
            return true;
        }
        const qsizetype end = headEnd(job->head);
        if (end < 0) {
            if (job->head.size() <= MaxHeadBytes)
                return false;
            finish(job, answer(LinkOutcome::Kind::BadReply));
            return true;
        }
        const Head head = parseHead(job->head.left(end));
        if (!head.valid) {
            finish(job, answer(LinkOutcome::Kind::BadReply));
            return true;
        }
        if (head.status >= 100 && head.status <= 199 && head.status != 101) {
            job->head.remove(0, end); // an answer for now; the real one follows
            continue;
        }
        release(job);
        follow(job, head.status, head.location);
        return true;
    }
}

void LinkRequests::failed(Job* job, QAbstractSocket::SocketError error) {
    // What came before the connection ended is the answer, if it is one.
    if (job->socket->bytesAvailable() > 0 && read(job))
        return;
    const bool nothing = job->head.isEmpty();
    const bool certificate = job->certificate;
    release(job);
    // Some servers drop the connection on HEAD alone.
    if (error == QAbstractSocket::RemoteHostClosedError && nothing && !job->viaGet) {
        job->viaGet = true;
        again(job);
        return;
    }
    finish(job, answer(nothing ? kindOfError(error, certificate) : LinkOutcome::Kind::Closed));
}

void LinkRequests::release(Job* job) {
    if (QTcpSocket* socket = job->socket) {
        job->socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        Server& server = m_servers[job->server];
        --server.active;
        --m_active;
        markReady(job->server);
    }
}

void LinkRequests::follow(Job* job, int status, const QByteArray& location) {
    using K = LinkOutcome::Kind;
    if (!job->viaGet && refusesHead(status)) {
        job->viaGet = true;
        again(job);
        return;
    }
    if (status >= 200 && status <= 299) {
        if (job->movedTo.isValid()) {
            LinkAnswer moved = answer(K::Moved, status);
            moved.movedTo = job->movedTo;
            finish(job, moved);
        } else {
            finish(job, answer(K::Ok, status));
        }
        return;
    }
    if (!isRedirect(status)) {
        finish(job, answer(K::HttpStatus, status));
        return;
    }
    const QUrl relative = QUrl::fromEncoded(location, QUrl::TolerantMode);
    const QUrl target = requested(job->url.resolved(relative));
    if (location.isEmpty() || !relative.isValid() || !target.isValid()) {
        finish(job, answer(K::BadRedirect, status));
        return;
    }
    if (!isWebScheme(target)) {
        finish(job, answer(K::RedirectNotWeb, status));
        return;
    }
    if (target.host().isEmpty() || requestFor(target, false, false).isEmpty()) {
        finish(job, answer(K::BadRedirect, status));
        return;
    }
    if (++job->redirects > m_limits.redirects) {
        finish(job, answer(K::TooManyRedirects, status));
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
    again(job);
}

void LinkRequests::finish(Job* job, const LinkAnswer& result) {
    release(job);
    job->deadline.stop();
    // A job waiting for its next request leaves its queue.
    auto found = m_servers.find(job->server);
    if (found != m_servers.end())
        found->waiting.removeOne(job);
    m_jobs.remove(job->index);
    const int index = job->index;
    delete job;
    m_checked(index, result);
    schedule();
    endIfDone();
}

void LinkRequests::endIfDone() {
    if (m_running && m_jobs.isEmpty()) {
        m_running = false;
        m_servers.clear();
        m_ready.clear();
        m_finished();
    }
}

} // namespace

QObject* checkLinks(const QList<QUrl>& urls, const LinkLimits& limits,
                    const std::function<void(int, const LinkAnswer&)>& checked,
                    const std::function<void()>& finished) {
    auto* requests = new LinkRequests(limits, checked, finished);
    requests->start(urls);
    return requests;
}

extern "C" Q_DECL_EXPORT QObject*
corvanel_check_links(const QList<QUrl>& urls, const LinkLimits& limits,
                     const std::function<void(int, const LinkAnswer&)>& checked,
                     const std::function<void()>& finished) {
    return checkLinks(urls, limits, checked, finished);
}
