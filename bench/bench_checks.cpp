// The checks of the 工具 menu in the main window, on pages and pictures made
// by the benchmark itself:
//   - 检查链接… on 1,000 records whose pages are served on 127.0.0.1 (23
//     servers, on a thread of their own): 10 % of them gone (404), 5 % slow
//     (3 s). Slow once as a page whose answer comes after 3 s, once as a
//     page whose head comes at once and whose body takes 3 s. The time from
//     the command to the window with the result, and the frame times of the
//     window meanwhile (60 frames a second, each the events that waited and
//     a repaint of the main window and the progress window);
//   - 查找重复… on 10,000 records with pictures (4,000 captures, 6,000
//     JPEGs; some exact copies, some re-encoded): the time to the window,
//     with the pictures' prints to make and with them made, and the frames;
//   - 8 servers that send header lines without end and 8 that send a body
//     of 10 GB, at the usual 15 s deadline: the time, the reasons and the
//     memory it takes.
// The argument "links", "pictures" or "hostile" runs one part alone. Run it
// under xvfb-run, or with QT_QPA_PLATFORM=offscreen.

#include "checks/duplicateswindow.h"
#include "checks/linkcheckwindow.h"
#include "checks/linkrequests/linkrequests.h"
#include "core/collection/collection.h"
#include "core/files/paths.h"
#include "core/formats/bmpfile.h"
#include "desktop/desktop.h"
#include "support/picturebytes.h"
#include "support/scriptedserver.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::ScriptedServer;

namespace {

constexpr int Pages = 1000;
constexpr int Servers = 23;
constexpr int Pictures = 10000;

double statusMb(const char* key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// Runs the event loop at 60 frames a second until `done`, each frame the
// events that waited and a repaint of the application's visible windows;
// gives each frame's time in ms.
std::vector<double> framesUntil(const std::function<bool()>& done, int timeoutMs) {
    std::vector<double> frames;
    QElapsedTimer clock;
    clock.start();
    qint64 next = 0;
    while (!done() && clock.elapsed() < timeoutMs) {
        while (clock.nsecsElapsed() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(200);
        }
        next += 1000000000LL / 60;
        QElapsedTimer frame;
        frame.start();
        QCoreApplication::processEvents();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible())
                window->repaint();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
    }
    return frames;
}

void printFrames(const std::vector<double>& frames) {
    std::printf("  frames meanwhile (%zu): median %.2f ms, 95th percentile %.2f ms (aim <= 16.7), "
                "slowest %.2f ms\n",
                frames.size(), percentile(frames, 0.5), percentile(frames, 0.95),
                percentile(frames, 1.0));
}

template <typename Window> Window* shown() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

// -- Pages -------------------------------------------------------------------

enum class Slowness { Answer, Body };

// The page servers, on a thread of their own: /ok/<n> is there, /gone/<n>
// is not, /slow/<n> takes 3 s as `slowness` says.
class PageServers : public QThread {
public:
    explicit PageServers(Slowness slowness) : m_slowness(slowness) {}
    QList<quint16> ports() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_ports.isEmpty(); });
        return m_ports;
    }

protected:
    void run() override {
        std::vector<std::unique_ptr<ScriptedServer>> servers;
        QList<quint16> ports;
        for (int i = 0; i < Servers; ++i) {
            auto server = std::make_unique<ScriptedServer>();
            ScriptedServer* self = server.get();
            const Slowness slowness = m_slowness;
            server->setScript(
                [self, slowness](QTcpSocket* socket, const ScriptedServer::Request& request) {
                    const QByteArray& target = request.target;
                    if (target.startsWith("/ok/")) {
                        ScriptedServer::answer(socket, 200, {}, "<html>avatar</html>");
                    } else if (!target.startsWith("/slow/")) {
                        ScriptedServer::answer(socket, 404);
                    } else if (slowness == Slowness::Answer) {
                        QTimer::singleShot(3000, socket, [self, socket] {
                            self->done(socket);
                            ScriptedServer::answer(socket, 200, {}, "<html>slow</html>");
                        });
                    } else if (request.method == "HEAD") {
                        ScriptedServer::answer(socket, 405);
                    } else {
                        // The head at once, then 30 bytes of body, one every 100 ms.
                        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n");
                        auto* timer = new QTimer(socket);
                        auto sent = std::make_shared<int>(0);
                        QObject::connect(timer, &QTimer::timeout, socket, [socket, sent] {
                            socket->write("x");
                            if (++*sent == 30)
                                socket->disconnectFromHost();
                        });
                        timer->start(100);
                    }
                });
            if (!server->listen())
                std::abort();
            ports << server->port();
            servers.push_back(std::move(server));
        }
        {
            std::lock_guard lock(m_mutex);
            m_ports = ports;
        }
        m_ready.notify_all();
        exec();
    }

private:
    Slowness m_slowness;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QList<quint16> m_ports;
};

void checkPages(Slowness slowness) {
    PageServers servers(slowness);
    servers.start();
    const QList<quint16> ports = servers.ports();
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    QByteArray book;
    int gone = 0, slow = 0;
    for (int i = 0; i < Pages; ++i) {
        const char* kind = i % 20 < 2 ? "gone" : i % 20 == 2 ? "slow" : "ok";
        gone += i % 20 < 2;
        slow += i % 20 == 2;
        book += "page" + QByteArray::number(i) +
                "|http://127.0.0.1:" + QByteArray::number(ports[(i * 7) % Servers]) + '/' + kind +
                '/' + QByteArray::number(i) + "\r\n";
    }
    QFile data(run.filePath("AvatarDate.vrk"));
    if (!data.open(QIODevice::WriteOnly) || data.write(book) != book.size())
        std::abort();
    data.close();

    MainWindow w;
    w.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double before = statusMb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    w.findChild<QAction*>(QStringLiteral("检查链接…"))->trigger();
    const std::vector<double> frames = framesUntil([] { return shown<LinkCheckWindow>(); }, 120000);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    LinkCheckWindow* window = shown<LinkCheckWindow>();
    const int listed = window ? int(window->listText().split(u'\n').size()) : -1;
    std::printf("%d addresses on %d servers, %d gone, %d slow (%s): %.2f s to the result "
                "(aim <= 5 s), %d listed\n",
                Pages, Servers, gone, slow,
                slowness == Slowness::Answer ? "the answer after 3 s" : "the body over 3 s",
                ms / 1000, listed);
    if (slowness == Slowness::Answer)
        std::printf("  (the slow pages alone hold 8 requests at once for %.2f s at the least)\n",
                    slow * 3.0 / 8);
    printFrames(frames);
    std::printf("  memory: %.1f MB over the main window before the check\n",
                statusMb("VmRSS:") - before);
    servers.quit();
    servers.wait();
}

// -- Pictures ----------------------------------------------------------------

// An avatar preview: sky, figure, hat, caption, as a capture shows it; the
// seed picks the colours and the place.
QImage avatar(quint32 seed) {
    QRandomGenerator random(seed);
    QImage image(352, 252, QImage::Format_RGB32);
    QPainter painter(&image);
    const QColor sky = QColor::fromHsv(int(random.bounded(360)), 60, 230);
    QLinearGradient gradient(0, 0, 0, 252);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(1, sky.darker(130));
    painter.fillRect(image.rect(), gradient);
    painter.setRenderHint(QPainter::Antialiasing);
    const int x = 120 + int(random.bounded(80));
    painter.setBrush(QColor::fromHsv(int(random.bounded(360)), 150, 120));
    painter.drawRect(x - 30, 120, 80, 110);
    painter.setBrush(QColor(240, 200, 170));
    painter.drawEllipse(QPoint(x + 10, 95), 26, 30);
    QPainterPath hat;
    hat.moveTo(x - 25, 72);
    hat.lineTo(x + 45, 72);
    hat.lineTo(x + 10, 20 + int(random.bounded(20)));
    hat.closeSubpath();
    painter.fillPath(hat, QColor::fromHsv(int(random.bounded(360)), 200, 200));
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 228, 352, 24), Qt::AlignCenter,
                     QStringLiteral("Zarvik %1").arg(seed));
    return image;
}

// Writes the pictures of `Pictures` records into `folder` on all cores:
// 4,000 captures and 6,000 JPEGs, of which 200 exact copies of another
// picture and 200 another picture re-encoded.
void writePictures(const QString& folder) {
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i; (i = next.fetch_add(1)) < Pictures;) {
            const QString path = folder + QStringLiteral("/p%1.jpg").arg(i);
            QByteArray bytes;
            if (i % 50 == 1)
                continue; // an exact copy, made below
            if (i % 50 == 2)
                bytes = testsupport::encodedImage(avatar(quint32(i - 2)), "JPEG", 70); // re-encoded
            else if (i % 5 < 2)
                bytes = bmpFileImage(avatar(quint32(i)), QSize(352, 252));
            else
                bytes = testsupport::encodedImage(avatar(quint32(i)), "JPEG", 90);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                std::abort();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < QThread::idealThreadCount(); ++t)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
    for (int i = 1; i < Pictures; i += 50)
        if (!QFile::copy(folder + QStringLiteral("/p%1.jpg").arg(i - 1),
                         folder + QStringLiteral("/p%1.jpg").arg(i)))
            std::abort();
}

void findDuplicates() {
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    QDir().mkpath(run.filePath("images"));
    QElapsedTimer timer;
    timer.start();
    writePictures(run.filePath("images"));
    QByteArray book;
    for (int i = 0; i < Pictures; ++i)
        book += "p" + QByteArray::number(i) + "|http://zarvik.example/avatar/" +
                QByteArray::number(i) + ".html\r\n";
    QFile data(run.filePath("AvatarDate.vrk"));
    if (!data.open(QIODevice::WriteOnly) || data.write(book) != book.size())
        std::abort();
    data.close();
    std::printf("%d pictures written in %.1f s\n", Pictures, timer.elapsed() / 1000.0);

    MainWindow w;
    w.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double before = statusMb("VmRSS:");
    for (const char* pass : {"prints to make", "prints made"}) {
        if (DuplicatesWindow* open = shown<DuplicatesWindow>())
            open->close();
        timer.restart();
        w.findChild<QAction*>(QStringLiteral("查找重复…"))->trigger();
        const std::vector<double> frames =
            framesUntil([] { return shown<DuplicatesWindow>(); }, 120000);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        DuplicatesWindow* window = shown<DuplicatesWindow>();
        const QTreeView* list = window ? window->findChild<QTreeView*>() : nullptr;
        std::printf("%d pictures compared, %s: %.2f s to the result (aim <= 2 s), %d groups\n",
                    Pictures, pass, ms / 1000, list ? list->model()->rowCount() : -1);
        printFrames(frames);
    }
    std::printf("  memory: %.1f MB over the main window before the search\n",
                statusMb("VmRSS:") - before);
}

// -- Hostile servers ---------------------------------------------------------

void hostileServers() {
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    QList<QByteArray> addresses;
    for (int i = 0; i < 16; ++i) {
        const bool endlessHead = i < 8;
        auto server = std::make_unique<ScriptedServer>(
            [endlessHead](QTcpSocket* socket, const ScriptedServer::Request& request) {
                if (!endlessHead && request.method == "HEAD") {
                    ScriptedServer::answer(socket, 405);
                    return;
                }
                socket->write(endlessHead
                                  ? "HTTP/1.1 200 OK\r\n"
                                  : "HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n");
                auto more = [socket, endlessHead] {
                    if (socket->bytesToWrite() < (1 << 20))
                        socket->write(endlessHead ? "X-Filler: " + QByteArray(1000, 'x') + "\r\n"
                                                  : QByteArray(1 << 16, 'x'));
                };
                QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
                more();
            });
        if (!server->listen())
            std::abort();
        addresses << server->base() + "/avatar";
        servers.push_back(std::move(server));
    }
    const double before = statusMb("VmHWM:");
    LinkCheck check(checkLinks);
    bool finished = false;
    QObject::connect(&check, &LinkCheck::finished, [&] { finished = true; });
    QElapsedTimer timer;
    timer.start();
    check.start(addresses);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QMap<QString, int> reasons;
    for (const LinkOutcome& outcome : check.outcomes())
        ++reasons[outcome.ok() ? QStringLiteral("fine") : outcome.reason()];
    QStringList counts;
    for (auto it = reasons.cbegin(); it != reasons.cend(); ++it)
        counts << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    std::printf("8 servers with header lines without end, 8 with a body of 10 GB: %.2f s (%s); "
                "peak memory %.1f MB over the one before\n",
                timer.elapsed() / 1000.0, qPrintable(counts.join(QStringLiteral(", "))),
                statusMb("VmHWM:") - before);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("share")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    QApplication app(argc, argv);
    desktop::script::enable();
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.1f on %d cores\n", load[0], QThread::idealThreadCount());
    const QStringList arguments = app.arguments();
    const auto part = [&](const char* name) {
        return arguments.size() < 2 || arguments.contains(QString::fromLatin1(name));
    };
    // The hostile servers first, while the peak memory is still the main
    // window's.
    if (part("hostile"))
        hostileServers();
    if (part("links")) {
        checkPages(Slowness::Body);
        checkPages(Slowness::Answer);
    }
    if (part("pictures"))
        findDuplicates();
    return 0;
}
