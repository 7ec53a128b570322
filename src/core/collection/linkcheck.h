#pragma once

// Checking whether the records' pages are still there. Each address that is
// a web address (webAddressToOpen) is asked for its page's status: HEAD
// first, GET where the server refuses HEAD, redirects followed by hand (at
// most ten), and one deadline for the whole address. Nothing else is
// fetched: any other address is answered "非网页地址" at once.
//
// The checker makes its requests itself, each over a connection of its own
// (TLS for https, through the desktop's proxy where it has one): a request
// line and the fields Host, User-Agent, Accept, Accept-Encoding and
// Connection, nothing else. No cookie goes out and none is kept, nothing is
// cached, no password is offered (not the one of an address, which is left
// out of the request, not one that a server or a proxy asks for). Of the
// answer only the head is read, at most 64 KiB of it; then the connection
// closes, so no body is ever taken in and a server that never ends its head
// is cut short.
//
// The work runs on a thread of its own, at most `requests` at once and at
// most `perServer` to one server (host and port); the caller's thread only
// gets the results.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

// What checking one address found.
struct LinkOutcome {
    enum class Kind {
        Ok,               // the page answered 2xx, perhaps after temporary redirects
        Moved,            // it moved for good (301, 308) and answers there: `newAddress`
        NotWeb,           // not a web address; nothing was fetched
        TooLong,          // too long to be asked for
        HttpStatus,       // the page answered `status`, an error
        TooManyRedirects, // more redirects than allowed, a loop
        BadRedirect,      // a redirect without a usable target
        RedirectNotWeb,   // a redirect to something other than http or https
        HostNotFound,
        Refused,      // nobody listens at that port
        Closed,       // the server closed the connection without an answer
        Timeout,      // no answer before the deadline
        Certificate,  // the server's certificate is not to be trusted
        SecureFailed, // no secure connection came about
        BadReply,     // the answer is not HTTP, or its head has no end
        ProxyFailed,
        NetworkFailed,
        Cancelled, // the check was stopped before this address was done
    };
    Kind kind = Kind::Cancelled;
    int status = 0; // the HTTP status that decided it (HttpStatus, BadRedirect); 0 for none
    // Moved: the page's new address as a record holds it.
    QByteArray newAddress;

    bool ok() const { return kind == Kind::Ok; }
    // The reason in a few words, such as "页面不存在 (404)"; empty for Ok.
    QString reason() const;
    bool operator==(const LinkOutcome&) const = default;
};
Q_DECLARE_METATYPE(LinkOutcome)

class LinkCheckWorker;

class LinkCheck : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int timeoutMs = 15000; // for each address, all its requests together
        int requests = 8;      // at once
        int perServer = 2;     // at once to one host and port
        int redirects = 10;    // followed for one address
    };
    // Addresses longer than this (in bytes) are not asked for.
    static constexpr int MaxAddressLength = 65536;

    explicit LinkCheck(QObject* parent = nullptr);
    // Stops a check under way and waits for its thread.
    ~LinkCheck() override;

    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    // Starts checking `addresses` (record addresses, GBK bytes). False while
    // a check runs.
    bool start(const QList<QByteArray>& addresses);
    // Stops the check: the addresses not yet done stay Cancelled. It has
    // stopped when finished() comes; until then start() refuses.
    void cancel();
    bool isRunning() const { return m_running; }

    int total() const { return int(m_outcomes.size()); }
    int done() const { return m_done; }
    // One for each address given to start(), in its order.
    const QList<LinkOutcome>& outcomes() const { return m_outcomes; }

signals:
    void progress(int done, int total);
    // All addresses are done, or the check was cancelled.
    void finished(bool cancelled);

private:
    void onChecked(int index, const LinkOutcome& outcome);
    void onWorkerDone();

    Limits m_limits;
    QThread m_thread;
    LinkCheckWorker* m_worker = nullptr;
    QList<LinkOutcome> m_outcomes;
    int m_done = 0;
    bool m_running = false;
    bool m_cancelled = false;
};
