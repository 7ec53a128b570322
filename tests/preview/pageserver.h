#pragma once

// The test page, served on 127.0.0.1 by the test itself: the colours of
// pagepattern.h as a 592 x 952 HTML page at /avatar, 404 for anything else.

#include "pagepattern.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

namespace pagepattern {

inline QByteArray html() {
    const QRect a = Area;
    const int w = a.width() / 2, h = a.height() / 2;
    auto box = [&](int x, int y, const QColor& colour) {
        return QStringLiteral("<div style=\"left:%1px;top:%2px;background:%3\"></div>")
            .arg(x)
            .arg(y)
            .arg(colour.name())
            .toLatin1();
    };
    return "<!DOCTYPE html><html><head><style>"
           "html,body{margin:0;padding:0;overflow:hidden}"
           "body{width:592px;height:952px;position:relative;background:" +
           Outside.name().toLatin1() +
           "}"
           "div{position:absolute;width:" +
           QByteArray::number(w) + "px;height:" + QByteArray::number(h) +
           "px}</style></head><body>" + box(a.left(), a.top(), TopLeft) +
           box(a.left() + w, a.top(), TopRight) + box(a.left(), a.top() + h, BottomLeft) +
           box(a.left() + w, a.top() + h, BottomRight) + "</body></html>";
}

// A loopback HTTP server for page tests: collects each request's head and
// hands its target to respond(), which answers with reply() or leaves the
// connection open.
class LoopbackServer : public QObject {
public:
    LoopbackServer() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    void close() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }
    QList<QByteArray> requests;

protected:
    virtual void respond(QTcpSocket* socket, const QByteArray& target) = 0;
    static void reply(QTcpSocket* socket, bool found, const QByteArray& body) {
        socket->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                      QByteArray("Content-Type: text/html\r\nContent-Length: ") +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

private:
    void serve(QTcpSocket* socket) {
        QByteArray& request = m_pending[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QByteArray target = request.split(' ').value(1);
        m_pending.remove(socket);
        respond(socket, target);
    }
    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

// The test page at /avatar (any query), 404 for anything else.
class PageServer : public LoopbackServer {
protected:
    void respond(QTcpSocket* socket, const QByteArray& target) override {
        requests.append(target);
        const bool found = target.startsWith("/avatar");
        reply(socket, found, found ? html() : QByteArray("not found"));
    }
};

} // namespace pagepattern
