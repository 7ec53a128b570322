#pragma once

// The test pages, served on 127.0.0.1 by the test itself: the colours of
// pagepattern.h as a 592 x 952 HTML page at /avatar (PageServer), or pages
// of many kinds by path (RouteServer).

#include "pagepattern.h"
#include "support/picturebytes.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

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

inline QByteArray plainPage(const QByteArray& background, const QByteArray& script) {
    return "<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0;overflow:hidden}"
           "body{width:592px;height:952px;background:" +
           background + "}</style></head><body><script>" + script + "</script></body></html>";
}

// The test pattern with `extra` at the end of its body.
inline QByteArray patternPage(const QByteArray& extra) {
    return QByteArray(html()).replace("</body>", extra + "</body>");
}

// Over the top-left quarter of the pattern, where a late picture goes.
inline const QRect LateSpot(85, 593, 176, 126);
inline const QColor Cyan(0, 255, 255);

inline QByteArray cyanPng() {
    return testsupport::solidPicture(LateSpot.size(), Cyan, "PNG");
}

// The picture of /late-frame: the page's left half and its right half.
inline const QColor HalfLeft(255, 136, 0);
inline const QColor HalfRight(0, 136, 255);
inline QColor halvesColourAt(QPoint page) {
    return page.x() < 296 ? HalfLeft : HalfRight;
}
inline QByteArray halfBox(int left, const QColor& colour) {
    return "<div style=\"position:absolute;top:0;left:" + QByteArray::number(left) +
           "px;width:296px;height:952px;background:" + colour.name().toLatin1() + "\"></div>";
}

// Pages by path (the query left off); anything else is a 404 with a body of
// its own. /hang is accepted and never answered; /slow/... is answered 1.2 s
// late.
class RouteServer : public LoopbackServer {
public:
    RouteServer() {
        routes["/plain"] = html();
        // The same with a word of text far from the captured area: the
        // engine paints it at once.
        routes["/text"] = QByteArray(html()).replace("<body>", "<body>Zarvik");
        // Grey all over at the end of the load; the pattern half a second
        // later.
        routes["/late"] =
            patternPage("<div id=cover style=\"position:fixed;left:0;top:0;width:100%;height:100%;"
                        "background:#808080\"></div><script>window.addEventListener('load',()=>"
                        "setTimeout(()=>document.getElementById('cover').remove(),500));</script>");
        // A picture put in at the load, which takes 1.2 s to arrive.
        routes["/late-picture"] = patternPage(
            "<script>window.addEventListener('load',()=>{const i=new Image();"
            "i.style.cssText='position:absolute;left:85px;top:593px';i.src='/slow/cyan.png';"
            "document.body.appendChild(i);});</script>");
        // Data fetched at the load, 1.2 s on the way, then painted.
        routes["/late-data"] =
            patternPage("<div id=spot style=\"left:85px;top:593px;display:none\"></div><script>"
                        "window.addEventListener('load',()=>fetch('/slow/colour').then(r=>r.text())"
                        ".then(c=>{const s=document.getElementById('spot');s.style.background=c;"
                        "s.style.display='block';}));</script>");
        routes["/slow/cyan.png"] = cyanPng();
        routes["/slow/colour"] = "#00ffff";
        // A box that moves on every frame, for ever.
        routes["/restless"] = patternPage(
            "<div id=box style=\"left:100px;top:600px;width:20px;height:20px;background:#000\">"
            "</div><script>const b=document.getElementById('box');(function f(t){"
            "b.style.left=(100+Math.floor(t/7)%200)+'px';requestAnimationFrame(f);})(0);"
            "</script>");
        routes["/blank"] = plainPage("#ffffff", "");
        // White at the load; its own picture, two halves, 0.8 s later.
        routes["/late-frame"] =
            plainPage("#ffffff", "window.addEventListener('load',()=>setTimeout(()=>{document.body."
                                 "innerHTML='" +
                                     halfBox(0, HalfLeft) + halfBox(296, HalfRight) + "';},800));");
    }
    QByteArray address(const QByteArray& path) const {
        return "127.0.0.1:" + QByteArray::number(port()) + path;
    }
    QHash<QByteArray, QByteArray> routes;

protected:
    void respond(QTcpSocket* socket, const QByteArray& target) override {
        if (target == "/favicon.ico")
            return socket->disconnectFromHost();
        requests.append(target);
        if (target == "/hang")
            return; // kept open, never answered
        const QByteArray path = target.split('?').first();
        const bool found = routes.contains(path);
        const QByteArray body =
            found ? routes[path] : plainPage("#808080", "") + "<p>Not Found</p>";
        if (path.startsWith("/slow/")) {
            QPointer<QTcpSocket> later(socket);
            QTimer::singleShot(1200, this, [later, found, body] {
                if (later)
                    reply(later, found, body);
            });
            return;
        }
        reply(socket, found, body);
    }
};

} // namespace pagepattern
