#pragma once

// Checking whether the records' pages are still there. Each address that is
// a web address (webAddressToOpen) is asked for its page's status: HEAD
// first, GET where the server refuses HEAD, redirects followed by hand (at
// most ten), and one deadline for the whole address. Nothing else is
// fetched: any other address is answered "非网页地址" at once.
//
// Only the status is read: a GET is dropped as soon as its head has come, so
// no body is ever taken in. Nothing of the user's goes out with a request:
// the checker has a network access of its own with no cookies (none sent,
// none kept), no cache, no answer to a password request (from a server or a
// proxy), and the user name and password of an address are left out of it.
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
        BadReply,     // the answer is not HTTP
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
