// Start-up benchmark: time from process start to the first paint of the main
// window with a 100,000-record data file, against a bare window of the same
// size, and the peak memory of both. Run under a display (xvfb-run -a).
//
//   bench_startup            runs the comparison and prints the figures
//   bench_startup bare       one bare window (child mode)
//   bench_startup text       a bare window showing one line of Chinese text
//   bench_startup main DIR   the main window with run directory DIR (child mode)

#include "text/paths.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

class PaintProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            // Let the paint finish, then report and leave.
            QTimer::singleShot(0, [] {
                QFile status("/proc/self/status");
                status.open(QIODevice::ReadOnly);
                const QByteArray text = status.readAll();
                const qsizetype at = text.indexOf("VmHWM:");
                const long peakKb =
                    at < 0 ? 0 : text.mid(at + 6, 20).trimmed().split(' ')[0].toLong();
                std::printf("painted %ld\n", peakKb);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_done = false;
};

int runChild(int argc, char* argv[], bool mainWindow, const QString& runDir) {
    QApplication app(argc, argv);
    PaintProbe probe;
    if (mainWindow) {
        paths::setRunDirectory(runDir);
        QDir::setCurrent(runDir);
        SetProgramFont();
        MainWindow window;
        window.installEventFilter(&probe);
        window.move(CentredPosition(window.size()));
        window.show();
        return app.exec();
    }
    QWidget window;
    window.setFixedSize(610, 485);
    if (QByteArray(argv[1]) == "text") {
        // The least any window with text pays: fontconfig and the font database.
        auto* label = new QLabel(QStringLiteral("记录数:0 标题: 地址:"), &window);
        label->move(10, 10);
    }
    window.installEventFilter(&probe);
    window.show();
    return app.exec();
}

struct Sample {
    double ms;
    long peakKb;
};

Sample runOnce(const QString& program, const QStringList& args) {
    QProcess child;
    QElapsedTimer timer;
    timer.start();
    child.start(program, args);
    // Time to the first paint, as the child reports it; not its shutdown.
    QByteArray out;
    double ms = -1;
    while (ms < 0 && child.waitForReadyRead(60000)) {
        out += child.readAllStandardOutput();
        if (out.contains('\n'))
            ms = timer.nsecsElapsed() / 1e6;
    }
    child.waitForFinished(60000);
    out += child.readAllStandardOutput();
    const qsizetype at = out.indexOf("painted ");
    return {ms, at < 0 ? -1 : out.mid(at + 8).trimmed().toLong()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc >= 2 && (QByteArray(argv[1]) == "bare" || QByteArray(argv[1]) == "text"))
        return runChild(argc, argv, false, {});
    if (argc >= 3 && QByteArray(argv[1]) == "main")
        return runChild(argc, argv, true, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir runDir;
    QByteArray data;
    const int records = 100000;
    for (int i = 0; i < records; ++i) {
        data += "记录名称" + QByteArray::number(i) + "|http://www.zarvik.example/avatar/" +
                QByteArray::number(1000000 + i * 7) + "/look.html\r\n";
    }
    // The data file is GBK; the record names above are only bytes to it.
    QFile file(runDir.path() + "/AvatarDate.vrk");
    file.open(QIODevice::WriteOnly);
    file.write(data);
    file.close();

    const QString self = QCoreApplication::applicationFilePath();
    std::vector<double> bareMs, textMs, mainMs;
    long barePeak = 0, mainPeak = 0;
    const int rounds = 7;
    runOnce(self, {"bare"}); // warm the caches
    runOnce(self, {"main", runDir.path()});
    for (int i = 0; i < rounds; ++i) {
        const Sample bare = runOnce(self, {"bare"});
        const Sample text = runOnce(self, {"text"});
        const Sample main = runOnce(self, {"main", runDir.path()});
        bareMs.push_back(bare.ms);
        textMs.push_back(text.ms);
        mainMs.push_back(main.ms);
        barePeak = std::max(barePeak, bare.peakKb);
        mainPeak = std::max(mainPeak, main.peakKb);
    }
    const double fileMb = data.size() / 1048576.0;
    const double bare = median(bareMs), main = median(mainMs);
    std::printf("data file: %d records, %.2f MB\n", records, fileMb);
    std::printf("bare window:  first paint %.1f ms (median of %d), peak %.1f MB\n", bare, rounds,
                barePeak / 1024.0);
    std::printf("text window:  first paint %.1f ms (median of %d)\n", median(textMs), rounds);
    std::printf("main window:  first paint %.1f ms (median of %d), peak %.1f MB\n", main, rounds,
                mainPeak / 1024.0);
    std::printf("time ratio %.2f (aim <= 1.5); memory over bare %.1f MB (aim <= %.1f MB)\n",
                main / bare, (mainPeak - barePeak) / 1024.0, 3 * fileMb);
    return 0;
}
