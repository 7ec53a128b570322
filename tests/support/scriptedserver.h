#pragma once

// A loopback HTTP server whose answers a test writes: each request head goes
// to a script, which answers it (or keeps the connection waiting, or closes
// it). It notes every request and how many were open at once.

#include <QHash>
#include <QSet>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

namespace testsupport {

class ScriptedServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QByteArray head; // the whole head, request line included
    };
    using Script = std::function<void(QTcpSocket* socket, const Request& request)>;

    // With `tls`, the server speaks TLS with that configuration.
    explicit ScriptedServer(Script script = {}, const QSslConfiguration* tls = nullptr)
        : m_script(std::move(script)) {
        if (tls) {
            auto* server = new QSslServer(this);
            server->setSslConfiguration(*tls);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                take(socket);
        });
    }
    void setScript(Script script) { m_script = std::move(script); }
    bool listen() { return m_server->listen(QHostAddress::LocalHost); }
    void close() { m_server->close(); }
    quint16 port() const { return m_server->serverPort(); }
    QByteArray base(const char* scheme = "http") const {
        return QByteArray(scheme) + "://127.0.0.1:" + QByteArray::number(port());
    }

    QList<Request> requests;
    int open = 0;     // requests answered not yet
    int mostOpen = 0; // the most at once
    // Shared by several servers: the most open over all of them.
    std::shared_ptr<int> allOpen = std::make_shared<int>(0);
    std::shared_ptr<int> allMostOpen = std::make_shared<int>(0);

    // A whole answer, then the connection closes.
    static void answer(QTcpSocket* socket, int status, const QByteArray& headers = {},
                       const QByteArray& body = {}) {
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      " Status\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n" + headers + "\r\n" + body);
        socket->disconnectFromHost();
    }
    // Marks the request of `socket` answered (for the open counts) when the
    // script answers it later, or never.
    void done(QTcpSocket* socket) {
        if (!m_openSockets.remove(socket))
            return;
        --open;
        --*allOpen;
    }

private:
    void take(QTcpSocket* socket) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            done(socket);
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
    void read(QTcpSocket* socket) {
        if (m_openSockets.contains(socket)) {
            socket->readAll(); // the request is in; more is not looked at
            return;
        }
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        request.head = pending.left(end + 4);
        const QList<QByteArray> words = request.head.left(request.head.indexOf("\r\n")).split(' ');
        request.method = words.value(0);
        request.target = words.value(1);
        m_pending.remove(socket);
        requests.append(request);
        m_openSockets.insert(socket);
        mostOpen = std::max(mostOpen, ++open);
        *allMostOpen = std::max(*allMostOpen, ++*allOpen);
        m_script(socket, request);
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0)
            done(socket);
    }

    Script m_script;
    QTcpServer* m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
    QSet<QTcpSocket*> m_openSockets;
};

} // namespace testsupport
