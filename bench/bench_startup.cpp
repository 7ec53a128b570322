// Start-up benchmark: time from process start to the first paint of the main
// window with a 100,000-record data file, against a window of the same size
// showing a line of the same Chinese text, and the peak memory against a
// bare window. Run under a display (xvfb-run -a).
//
//   bench_startup            runs the comparison and prints the figures
//   bench_startup main DIR   the main window with run directory DIR (child mode)
//
// The bare window comes from bench_bare_window beside it, a program that
// links Qt Widgets and nothing of ours.
//
// An empty book is timed too, to tell the window's own cost from the book's.

#include "core/files/paths.h"
#include "core/collection/recordbook.h"
#include "desktop/fixedwindow.h"
#include "paintprobe.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

int runMainWindow(int argc, char* argv[], const QString& runDir) {
    // Start-up as the program does it.
    paths::setRunDirectory(runDir);
    prefetchRecordBook();
    QApplication app(argc, argv);
    PaintProbe probe;
    QDir::setCurrent(runDir);
    setProgramFont();
    installQtTranslations();
    MainWindow window;
    window.installEventFilter(&probe);
    window.move(centredPosition(MainWindowOuterSize));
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
    if (argc >= 3 && QByteArray(argv[1]) == "main")
        return runMainWindow(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir runDir;
    QTemporaryDir emptyRunDir;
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
    const QString bareProgram = QCoreApplication::applicationDirPath() + "/bench_bare_window";
    std::vector<double> bareMs, textMs, emptyMs, mainMs;
    long barePeak = 0, textPeak = 0, emptyPeak = 0, mainPeak = 0;
    const int rounds = 11;
    runOnce(bareProgram, {"bare"}); // warm the caches
    runOnce(self, {"main", runDir.path()});
    for (int i = 0; i < rounds; ++i) {
        const Sample bare = runOnce(bareProgram, {"bare"});
        const Sample text = runOnce(bareProgram, {"text"});
        const Sample empty = runOnce(self, {"main", emptyRunDir.path()});
        const Sample main = runOnce(self, {"main", runDir.path()});
        bareMs.push_back(bare.ms);
        textMs.push_back(text.ms);
        emptyMs.push_back(empty.ms);
        mainMs.push_back(main.ms);
        barePeak = std::max(barePeak, bare.peakKb);
        textPeak = std::max(textPeak, text.peakKb);
        emptyPeak = std::max(emptyPeak, empty.peakKb);
        mainPeak = std::max(mainPeak, main.peakKb);
    }
    const double fileMb = data.size() / 1048576.0;
    const double bare = median(bareMs), text = median(textMs), main = median(mainMs);
    std::printf("data file: %d records, %.2f MB\n", records, fileMb);
    std::printf("bare window:  first paint %.1f ms (median of %d), peak %.1f MB\n", bare, rounds,
                barePeak / 1024.0);
    std::printf("text window:  first paint %.1f ms (median of %d), peak %.1f MB\n", text, rounds,
                textPeak / 1024.0);
    std::printf("empty book:   first paint %.1f ms (median of %d), peak %.1f MB\n", median(emptyMs),
                rounds, emptyPeak / 1024.0);
    std::printf("main window:  first paint %.1f ms (median of %d), peak %.1f MB\n", main, rounds,
                mainPeak / 1024.0);
    std::printf("first paint, main window / text window: %.2f (aim <= 1.45)\n", main / text);
    std::printf("peak memory, main window - bare window: %.1f MB (aim <= 20 MB)\n",
                (mainPeak - barePeak) / 1024.0);
    return 0;
}
