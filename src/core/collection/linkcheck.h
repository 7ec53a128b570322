#pragma once

// Checking whether the records' pages are still there. Each address that is
// a web address (webAddressToOpen) is asked for its page's status by the
// link check module (checks/linkrequests), which the caller hands in as a
// CheckLinksFunction; nothing else is fetched: any other address is
// answered "非网页地址" at once, one longer than MaxAddressLength "地址过长".
//
// The work runs on a thread of its own; the caller's thread only gets the
// results.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <functional>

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
        BadReply,     // the answer is not HTTP, or its head does not end within 64 KiB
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

struct LinkLimits {
    int timeoutMs = 15000; // for each address, all its requests together
    int requests = 8;      // at once
    int perServer = 2;     // at once to one host and port
    int redirects = 10;    // followed for one address
};

// What the requests found for one page.
struct LinkAnswer {
    LinkOutcome::Kind kind = LinkOutcome::Kind::Cancelled;
    int status = 0;
    QUrl movedTo; // Moved: where the redirects for good lead
};

// The link check module's entry point: starts the requests for `urls` on
// the calling thread's event loop and returns the object that runs them.
// `checked` comes once for each url, by its index, then `finished` (perhaps
// before the function has returned); destroying the object stops the
// requests, and nothing comes after.
using CheckLinksFunction = QObject* (*)(const QList<QUrl>& urls, const LinkLimits& limits,
                                        const std::function<void(int, const LinkAnswer&)>& checked,
                                        const std::function<void()>& finished);

class LinkCheckRun;

class LinkCheck : public QObject {
    Q_OBJECT
public:
    using Limits = LinkLimits;
    // Addresses longer than this (in bytes) are not asked for.
    static constexpr int MaxAddressLength = 65536;

    // A check whose pages `requests` asks for.
    explicit LinkCheck(CheckLinksFunction requests, QObject* parent = nullptr);
    // Stops a check under way and waits for its thread.
    ~LinkCheck() override;

    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    // Starts checking `addresses` (record addresses, GBK bytes). False while
    // a check runs, or when there are no requests to make them with.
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
    void onRunDone();

    Limits m_limits;
    QThread m_thread;
    CheckLinksFunction m_requests;
    LinkCheckRun* m_run = nullptr;
    QList<LinkOutcome> m_outcomes;
    int m_done = 0;
    bool m_running = false;
    bool m_cancelled = false;
};
