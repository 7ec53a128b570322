/*
 * Checks a list of record addresses as web links on a thread of its own, so the caller never waits
 * for the network while a check runs. LinkCheck stays on the caller's thread and holds the
 * outcomes and counters; LinkCheckRun lives on m_thread and holds the running requests. Work goes
 * over as queued calls, and answers come back as queued signals in the order sent, so neither side
 * needs a lock. A check ends when LinkCheckRun emits done, whether it ran out or was cancelled.
 */
#include "core/collection/linkcheck.h"

#include "core/collection/addresses.h"
#include "text/gbktext.h"

#include <algorithm>

namespace {

// A redirect's target as a record's address: readable where the data file
// can hold it as it reads, percent-encoded otherwise.
QByteArray recordAddress(const QUrl& url) {
    const QString readable = url.toString(QUrl::PrettyDecoded);
    const QByteArray bytes = gbk::fromUnicodeForRecords(readable);
    const bool plain = std::none_of(readable.cbegin(), readable.cend(),
                                    [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; });
    // The bytes must read back as the same text; a character lost on the way would leave the
    // record pointing at another address.
    if (plain && gbk::toUnicode(bytes) == readable)
        return bytes;
    return url.toEncoded();
}

LinkOutcome outcomeOf(const LinkAnswer& answer) {
    LinkOutcome outcome;
    outcome.kind = answer.kind;
    outcome.status = answer.status;
    if (answer.kind == LinkOutcome::Kind::Moved)
        outcome.newAddress = recordAddress(answer.movedTo);
    return outcome;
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
        // Single codes come before the ranges that contain them: 404 has its own text, 418 falls
        // through to the 400 to 499 case, and 304 reaches the last return.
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
        // A status of 0 means there is no code to show.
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

// -- One check, on the check's own thread ------------------------------------

class LinkCheckRun : public QObject {
    Q_OBJECT
public:
    explicit LinkCheckRun(CheckLinksFunction requests) : m_requestsFunction(requests) {}
    ~LinkCheckRun() override { delete m_requests; }

    // Reads the addresses as web addresses and hands those to the requests.
    void start(const QList<QByteArray>& addresses, const LinkLimits& limits) {
        QList<QUrl> urls;
        // Addresses answered at once leave gaps: if the second of three is not a web address,
        // indexes is {0, 2}, and the answer for url 1 is reported for address 2.
        QList<int> indexes; // of each url among the addresses
        QList<std::pair<int, LinkOutcome::Kind>> answeredAtOnce;
        for (int i = 0; i < addresses.size(); ++i) {
            const QByteArray& address = addresses[i];
            if (address.size() > LinkCheck::MaxAddressLength) {
                answeredAtOnce.append({i, LinkOutcome::Kind::TooLong});
                continue;
            }
            const std::optional<QString> web = webAddressToOpen(gbk::toUnicode(address));
            const QUrl url = web ? QUrl(*web, QUrl::TolerantMode) : QUrl();
            if (!url.isValid() || url.host().isEmpty()) {
                answeredAtOnce.append({i, LinkOutcome::Kind::NotWeb});
                continue;
            }
            urls.append(url);
            indexes.append(i);
        }
        for (const auto& [index, kind] : answeredAtOnce) {
            LinkOutcome outcome;
            outcome.kind = kind;
            emit checked(index, outcome);
        }
        // Also the way out for an empty list: no requests are made, so done must be emitted here.
        if (urls.isEmpty()) {
            emit done();
            return;
        }
        m_requests = m_requestsFunction(
            urls, limits,
            [this, indexes](int i, const LinkAnswer& answer) {
                // An unknown url number becomes -1, which onChecked drops.
                emit checked(indexes.value(i, -1), outcomeOf(answer));
            },
            // Not while the requests are still at work.
            [this] {
                // Queued because finish() deletes the requests object, which may be the one
                // calling. It also lets m_requests be assigned first, should the callback come
                // before m_requestsFunction returns.
                QMetaObject::invokeMethod(this, &LinkCheckRun::finish, Qt::QueuedConnection);
            });
    }

    void cancel() { finish(); }

signals:
    void checked(int index, const LinkOutcome& outcome);
    void done();

private:
    void finish() {
        // A cancel and the queued end of the requests can both arrive; the first deletes the
        // object and emits done, the second finds null.
        if (!m_requests)
            return;
        delete m_requests;
        m_requests = nullptr;
        emit done();
    }

    CheckLinksFunction m_requestsFunction;
    QObject* m_requests = nullptr;
};

// -- LinkCheck --------------------------------------------------------------

LinkCheck::LinkCheck(CheckLinksFunction requests, QObject* parent)
    : QObject(parent), m_requests(requests) {
    m_thread.setObjectName(QStringLiteral("link check"));
    m_run = new LinkCheckRun(requests);
    m_run->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_run, &QObject::deleteLater);
    connect(m_run, &LinkCheckRun::checked, this, &LinkCheck::onChecked);
    connect(m_run, &LinkCheckRun::done, this, &LinkCheck::onRunDone);
    m_thread.start();
}

// Must not run on m_thread itself, where the blocking call would deadlock. The thread's event loop
// has to be running for that call, so quit comes after it.
LinkCheck::~LinkCheck() {
    // The requests stop on their own thread.
    QMetaObject::invokeMethod(m_run, &LinkCheckRun::cancel, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool LinkCheck::start(const QList<QByteArray>& addresses) {
    if (m_running || !m_requests)
        return false;
    m_running = true;
    m_cancelled = false;
    m_done = 0;
    m_outcomes = QList<LinkOutcome>(addresses.size());
    // The limits and addresses are copied into the call, so later changes to them do not reach
    // this check.
    QMetaObject::invokeMethod(
        m_run, [run = m_run, limits = m_limits, addresses] { run->start(addresses, limits); });
    return true;
}

void LinkCheck::cancel() {
    if (!m_running || m_cancelled)
        return;
    // m_running stays true until done comes back, so start() refuses until then, and answers
    // already on their way still count.
    m_cancelled = true;
    QMetaObject::invokeMethod(m_run, &LinkCheckRun::cancel);
}

void LinkCheck::onChecked(int index, const LinkOutcome& outcome) {
    if (!m_running || index < 0 || index >= m_outcomes.size())
        return;
    m_outcomes[index] = outcome;
    ++m_done;
    emit progress(m_done, int(m_outcomes.size()));
}

void LinkCheck::onRunDone() {
    if (!m_running)
        return;
    // Cleared before the signal, so a handler of finished may start the next check.
    m_running = false;
    // A cancel that came too late does not count: with 10 of 10 answered this is false, with 7 of
    // 10 true.
    emit finished(m_cancelled && m_done < m_outcomes.size());
}

#include "linkcheck.moc"
