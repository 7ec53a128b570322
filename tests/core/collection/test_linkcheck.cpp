// The link check against servers on 127.0.0.1 that answer as real ones do,
// well and badly: the reason each gives, which requests went out, what went
// with them, and the limits on requests at once.

#include "checks/linkrequests/linkrequests.h"
#include "core/collection/linkcheck.h"
#include "support/scriptedserver.h"
#include "support/testcertificate.h"

#include <QSignalSpy>
#include <QSslKey>
#include <QTest>

using testsupport::ScriptedServer;

namespace {

// The pages of the table, by path. HEAD is refused where a path says so.
void servePages(QTcpSocket* socket, const ScriptedServer::Request& request) {
    const QByteArray path = request.target;
    const bool head = request.method == "HEAD";
    const auto redirect = [&](int status, const QByteArray& to) {
        ScriptedServer::answer(socket, status, "Location: " + to + "\r\n");
    };
    // The head of a body that is not there yet: a large file, or a slow one.
    const auto startBody = [&](qint64 length) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
                      "\r\n\r\n");
    };
    if (path.startsWith("/ok"))
        ScriptedServer::answer(socket, 200, {}, "<html>ok</html>");
    else if (path == "/moved")
        redirect(301, "/ok");
    else if (path == "/moved-for-good")
        redirect(308, "http://127.0.0.1:" + QByteArray::number(socket->localPort()) + "/ok/new");
    else if (path == "/temporary")
        redirect(302, "/ok");
    else if (path == "/moved-then-temporary")
        redirect(301, "/temporary");
    else if (path == "/moved-to-missing")
        redirect(301, "/missing");
    else if (path == "/gone")
        ScriptedServer::answer(socket, 410);
    else if (path == "/broken")
        ScriptedServer::answer(socket, 500);
    else if (path == "/unavailable")
        ScriptedServer::answer(socket, 503);
    else if (path == "/forbidden")
        ScriptedServer::answer(socket, 403);
    else if (path == "/no-head")
        ScriptedServer::answer(socket, head ? 405 : 200);
    else if (path == "/loop")
        redirect(302, "/loop-back");
    else if (path == "/loop-back")
        redirect(302, "/loop");
    else if (path == "/to-file")
        redirect(302, "file:///etc/passwd");
    else if (path == "/no-location")
        ScriptedServer::answer(socket, 301);
    else if (path == "/login")
        ScriptedServer::answer(socket, 401, "WWW-Authenticate: Basic realm=\"pages\"\r\n");
    else if (path == "/single-sign-on")
        ScriptedServer::answer(socket, 401, "WWW-Authenticate: Negotiate\r\n");
    else if (path == "/silent")
        ; // the connection stays open, never answered
    else if (path == "/close")
        socket->abort();
    else if (path == "/garbage") {
        socket->write("SSH-2.0-server\r\n");
        socket->disconnectFromHost();
    } else if (path == "/slow-head") {
        // The status line a byte at a time, slower than the deadline.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, sent] {
            static const QByteArray line = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            if (*sent < line.size())
                socket->write(line.mid((*sent)++, 1));
        });
        timer->start(200);
    } else if (path == "/endless-head") {
        // Header lines without end, as fast as they are taken.
        socket->write("HTTP/1.1 200 OK\r\n");
        auto more = [socket] {
            if (socket->bytesToWrite() < 65536)
                socket->write(QByteArray("X-Filler: ") + QByteArray(1000, 'x') + "\r\n");
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    } else if (head && (path == "/slow-body" || path == "/huge-body")) {
        ScriptedServer::answer(socket, 405);
    } else if (path == "/slow-body") {
        // A byte every 50 ms of a body that would take hours.
        startBody(1000000);
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(50);
    } else if (path == "/huge-body") {
        // 10 GB, sent as fast as the other side takes it.
        startBody(10'000'000'000LL);
        auto more = [socket] {
            if (socket->bytesToWrite() < (1 << 20))
                socket->write(QByteArray(1 << 16, 'x'));
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    } else {
        ScriptedServer::answer(socket, 404);
    }
}

// Runs one check and waits for it.
QList<LinkOutcome> check(const QList<QByteArray>& addresses, LinkCheck::Limits limits = {}) {
    LinkCheck linkCheck(checkLinks);
    linkCheck.setLimits(limits);
    QSignalSpy finished(&linkCheck, &LinkCheck::finished);
    if (!linkCheck.start(addresses))
        return {};
    if (!finished.wait(30000))
        return {};
    return linkCheck.outcomes();
}

LinkCheck::Limits quick() {
    LinkCheck::Limits limits;
    limits.timeoutMs = 800;
    return limits;
}

QStringList seen(const ScriptedServer& server) {
    QStringList lines;
    for (const auto& request : server.requests)
        lines << QString::fromLatin1(request.method + ' ' + request.target);
    return lines;
}

} // namespace

class TestLinkCheck : public QObject {
    Q_OBJECT

private slots:
    // Each kind of server answer, the reason it gives, and the requests it
    // took: HEAD first, GET only where HEAD was refused, every redirect
    // followed and no more.
    void serverAnswers_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("requests");
        const auto row = [](const char* name, const char* path, const char* reason,
                            QStringList requests) {
            QTest::newRow(name) << QByteArray(path) << QString::fromUtf8(reason) << requests;
        };
        row("200", "/ok", "", {"HEAD /ok"});
        row("301 to 200", "/moved", "已永久移到 http://127.0.0.1:%1/ok",
            {"HEAD /moved", "HEAD /ok"});
        row("308 to 200", "/moved-for-good", "已永久移到 http://127.0.0.1:%1/ok/new",
            {"HEAD /moved-for-good", "HEAD /ok/new"});
        row("302 to 200", "/temporary", "", {"HEAD /temporary", "HEAD /ok"});
        row("301 then 302", "/moved-then-temporary", "已永久移到 http://127.0.0.1:%1/temporary",
            {"HEAD /moved-then-temporary", "HEAD /temporary", "HEAD /ok"});
        row("301 to 404", "/moved-to-missing", "页面不存在 (404)",
            {"HEAD /moved-to-missing", "HEAD /missing"});
        row("404", "/missing", "页面不存在 (404)", {"HEAD /missing"});
        row("410", "/gone", "页面已删除 (410)", {"HEAD /gone"});
        row("500", "/broken", "服务器错误 (500)", {"HEAD /broken", "GET /broken"});
        row("503", "/unavailable", "服务器错误 (503)", {"HEAD /unavailable"});
        row("403", "/forbidden", "禁止访问 (403)", {"HEAD /forbidden", "GET /forbidden"});
        row("HEAD refused", "/no-head", "", {"HEAD /no-head", "GET /no-head"});
        QStringList loop;
        for (int i = 0; i < 11; ++i)
            loop << (i % 2 ? "HEAD /loop-back" : "HEAD /loop");
        row("redirect loop", "/loop", "重定向过多", loop);
        row("redirect to a file", "/to-file", "重定向到非网页地址", {"HEAD /to-file"});
        row("redirect without target", "/no-location", "重定向无效 (301)", {"HEAD /no-location"});
        row("password asked", "/login", "需要登录 (401)", {"HEAD /login"});
        row("single sign-on asked", "/single-sign-on", "需要登录 (401)", {"HEAD /single-sign-on"});
        row("timeout", "/silent", "连接超时", {"HEAD /silent"});
        row("status line too slow", "/slow-head", "连接超时", {"HEAD /slow-head"});
        row("endless head", "/endless-head", "应答无效", {"HEAD /endless-head"});
        row("closed connection", "/close", "连接被断开", {"HEAD /close", "GET /close"});
        row("not HTTP", "/garbage", "应答无效", {"HEAD /garbage"});
        row("slow body", "/slow-body", "", {"HEAD /slow-body", "GET /slow-body"});
        row("huge body", "/huge-body", "", {"HEAD /huge-body", "GET /huge-body"});
    }
    void serverAnswers() {
        QFETCH(QByteArray, path);
        QFETCH(QString, reason);
        QFETCH(QStringList, requests);
        ScriptedServer server(servePages);
        QVERIFY(server.listen());
        const QList<LinkOutcome> outcomes = check({server.base() + path}, quick());
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes[0].reason(), reason.contains(u"%1") ? reason.arg(server.port()) : reason);
        QCOMPARE(outcomes[0].ok(), reason.isEmpty());
        QCOMPARE(seen(server), requests);
    }

    // Addresses of every kind and byte: only web addresses are fetched, and
    // what goes out is the address, encoded, never something it smuggles in.
    void addresses_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("requests");
        const auto row = [](const char* name, const QByteArray& address, const char* reason,
                            QStringList requests = {}) {
            QTest::newRow(name) << address << QString::fromUtf8(reason) << requests;
        };
        row("no scheme", "127.0.0.1:%1/ok", "", {"HEAD /ok"});
        row("capital scheme", "HTTP://127.0.0.1:%1/ok", "", {"HEAD /ok"});
        row("ftp", "ftp://127.0.0.1:%1/ok", "非网页地址");
        row("local file", "file:///etc/passwd", "非网页地址");
        row("script", "javascript:alert(1)", "非网页地址");
        row("empty", "", "非网页地址");
        row("no host", "http:///ok", "非网页地址");
        row("GBK path", "http://127.0.0.1:%1/ok/\xd6\xd0\xce\xc4", "",
            {"HEAD /ok/%E4%B8%AD%E6%96%87"});
        row("a byte that is no GBK", "http://127.0.0.1:%1/ok/\x81", "", {"HEAD /ok/%EF%BF%BD"});
        row("line break inside", "http://127.0.0.1:%1/ok\r\nCookie: stolen=1", "",
            {"HEAD /ok%0D%0ACookie:%20stolen=1"});
        row("NUL inside", QByteArray("http://127.0.0.1:%1/ok") + '\0' + 'x', "", {"HEAD /ok%00x"});
        row("fragment stays home", "http://127.0.0.1:%1/ok#secret", "", {"HEAD /ok"});
        row("too long", "http://127.0.0.1:%1/ok/" + QByteArray(LinkCheck::MaxAddressLength, 'a'),
            "地址过长");
        row("unknown host", "http://pages.invalid/avatar", "找不到服务器");
    }
    void addresses() {
        QFETCH(QByteArray, address);
        QFETCH(QString, reason);
        QFETCH(QStringList, requests);
        ScriptedServer server(servePages);
        QVERIFY(server.listen());
        address.replace("%1", QByteArray::number(server.port()));
        const QList<LinkOutcome> outcomes = check({address}, quick());
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes[0].reason(), reason);
        QCOMPARE(seen(server), requests);
        for (const auto& request : server.requests)
            QVERIFY(!request.head.contains("\r\nCookie:"));
    }

    void nobodyListening() {
        ScriptedServer server(servePages);
        QVERIFY(server.listen());
        const QByteArray address = server.base() + "/ok";
        server.close();
        QCOMPARE(check({address}, quick()).value(0).reason(), QStringLiteral("连接被拒绝"));
    }

    // A server whose certificate no one vouches for, and one that speaks no
    // TLS at all.
    void secureConnections() {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(testsupport::SelfSignedCertificate));
        tls.setPrivateKey(QSslKey(testsupport::SelfSignedKey, QSsl::Rsa));
        ScriptedServer secure(servePages, &tls);
        QVERIFY(secure.listen());
        // A plain server, as one answers what it takes for a request.
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        connect(&plain, &QTcpServer::newConnection, this, [&plain] {
            QTcpSocket* socket = plain.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
        const QList<LinkOutcome> outcomes =
            check({secure.base("https") + "/ok",
                   "https://127.0.0.1:" + QByteArray::number(plain.serverPort()) + "/ok"},
                  quick());
        QCOMPARE(outcomes.value(0).reason(), QStringLiteral("证书错误"));
        QCOMPARE(outcomes.value(1).reason(), QStringLiteral("安全连接失败"));
        QVERIFY(secure.requests.isEmpty());
    }

    // No cookie, no password and nothing of the user's goes out: a cookie
    // that a server sets is not sent back, a password in the address is not
    // offered when the server asks for one.
    void sendsNothingOfTheUsers() {
        ScriptedServer server([](QTcpSocket* socket, const ScriptedServer::Request& request) {
            if (request.target == "/cookie")
                ScriptedServer::answer(
                    socket, 302, "Set-Cookie: session=secret; Path=/\r\nLocation: /login\r\n");
            else
                servePages(socket, request);
        });
        QVERIFY(server.listen());
        const QByteArray withPassword =
            "http://player:hunter2@127.0.0.1:" + QByteArray::number(server.port()) + "/login";
        const QList<LinkOutcome> outcomes =
            check({server.base() + "/cookie", withPassword, server.base() + "/ok"}, quick());
        QCOMPARE(outcomes.value(0).reason(), QStringLiteral("需要登录 (401)"));
        QCOMPARE(outcomes.value(1).reason(), QStringLiteral("需要登录 (401)"));
        QVERIFY(outcomes.value(2).ok());
        QVERIFY(server.requests.size() >= 4);
        for (const auto& request : server.requests) {
            QVERIFY2(!request.head.contains("\r\nCookie:"), request.head.constData());
            QVERIFY2(!request.head.contains("\r\nAuthorization:"), request.head.constData());
            QVERIFY(!request.head.contains("hunter2"));
            QVERIFY(!request.head.contains(QByteArray("player:hunter2").toBase64()));
        }
    }

    // A desktop with a web proxy: the request goes to the proxy, for the
    // whole address, and the proxy's password stays home.
    void throughTheDesktopsProxy() {
        ScriptedServer proxy([](QTcpSocket* socket, const ScriptedServer::Request& request) {
            ScriptedServer::answer(socket, request.target.endsWith("/private") ? 407 : 200);
        });
        QVERIFY(proxy.listen());
        qputenv("http_proxy",
                "http://player:hunter2@127.0.0.1:" + QByteArray::number(proxy.port()));
        const QList<LinkOutcome> outcomes =
            check({"http://pages.example/avatar?id=1", "http://pages.example/private"}, quick());
        qunsetenv("http_proxy");
        QCOMPARE(outcomes.value(0).reason(), QString());
        QCOMPARE(outcomes.value(1).reason(), QStringLiteral("需要登录 (407)"));
        QStringList requests = seen(proxy);
        requests.sort();
        QCOMPARE(requests, (QStringList{"HEAD http://pages.example/avatar?id=1",
                                        "HEAD http://pages.example/private"}));
        for (const auto& request : proxy.requests) {
            QVERIFY(request.head.contains("\r\nHost: pages.example\r\n"));
            QVERIFY(!request.head.contains("Authorization:"));
        }
    }

    // At most 2 requests at once to one server, however many wait for it;
    // at most 8 at once over all servers.
    void limitsRequestsAtOnce() {
        auto allMostOpen = std::make_shared<int>(0);
        const auto run = [&](int servers, int addressesEach) {
            std::vector<std::unique_ptr<ScriptedServer>> started;
            auto allOpen = std::make_shared<int>(0);
            *allMostOpen = 0;
            QList<QByteArray> addresses;
            for (int s = 0; s < servers; ++s) {
                auto server = std::make_unique<ScriptedServer>();
                ScriptedServer* self = server.get();
                // Each answer waits a while, so that requests meet.
                server->setScript([self](QTcpSocket* socket, const ScriptedServer::Request&) {
                    QTimer::singleShot(500, socket, [self, socket] {
                        self->done(socket);
                        ScriptedServer::answer(socket, 200);
                    });
                });
                server->allOpen = allOpen;
                server->allMostOpen = allMostOpen;
                if (!server->listen())
                    return std::vector<int>{};
                for (int i = 0; i < addressesEach; ++i)
                    addresses << server->base() + "/page" + QByteArray::number(i);
                started.push_back(std::move(server));
            }
            const QList<LinkOutcome> outcomes = check(addresses);
            std::vector<int> mostOpen;
            for (const auto& server : started)
                mostOpen.push_back(server->requests.size() == addressesEach ? server->mostOpen
                                                                            : -1);
            if (outcomes.size() != addresses.size() ||
                !std::all_of(outcomes.cbegin(), outcomes.cend(),
                             [](const LinkOutcome& outcome) { return outcome.ok(); }))
                return std::vector<int>{};
            return mostOpen;
        };
        QCOMPARE(run(1, 6), std::vector<int>{2});
        QCOMPARE(*allMostOpen, 2);
        const std::vector<int> mostOpen = run(6, 3);
        QCOMPARE(mostOpen.size(), size_t(6));
        QVERIFY(std::all_of(mostOpen.cbegin(), mostOpen.cend(),
                            [](int open) { return open >= 1 && open <= 2; }));
        QCOMPARE(*allMostOpen, 8);
    }

    // A stop ends the check at once, with what was done kept and the rest
    // left unchecked; a check being destroyed while it runs ends too.
    void stops() {
        ScriptedServer server(servePages);
        QVERIFY(server.listen());
        LinkCheck linkCheck(checkLinks);
        QSignalSpy progress(&linkCheck, &LinkCheck::progress);
        QSignalSpy finished(&linkCheck, &LinkCheck::finished);
        QList<QByteArray> addresses = {server.base() + "/ok", "mailto:someone"};
        for (int i = 0; i < 20; ++i)
            addresses << server.base() + "/silent";
        QVERIFY(linkCheck.start(addresses));
        QVERIFY(!linkCheck.start(addresses));
        QTRY_COMPARE(linkCheck.done(), 2);
        QTRY_COMPARE(server.open, 2);
        linkCheck.cancel();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(linkCheck.outcomes()[0].ok());
        QCOMPARE(linkCheck.outcomes()[1].reason(), QStringLiteral("非网页地址"));
        for (int i = 2; i < addresses.size(); ++i)
            QCOMPARE(linkCheck.outcomes()[i].kind, LinkOutcome::Kind::Cancelled);
        QTRY_COMPARE(server.open, 0);

        // Again, now to the end; then destroyed in the middle of a third run.
        QVERIFY(linkCheck.start({server.base() + "/ok"}));
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.last().first().toBool(), false);
        auto running = std::make_unique<LinkCheck>(checkLinks);
        QVERIFY(running->start(addresses));
        QTRY_COMPARE(server.open, 2);
        running.reset();
        QTRY_COMPARE(server.open, 0);
    }
};

QTEST_GUILESS_MAIN(TestLinkCheck)
#include "test_linkcheck.moc"
