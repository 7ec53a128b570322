// Start-up benchmark: time from process start to the first paint of the main
// window with a data file of N records, against a window of the same size
// showing a line of the same Chinese text, and the peak memory against a
// bare window. Run under a display (xvfb-run -a).
//
//   bench_startup [N ...]    runs the comparison for each record count
//                            (100,000 when none is given) and prints the
//                            figures
//   bench_startup main DIR   the main window with run directory DIR (child mode)
//
// The bare window comes from bench_bare_window beside it, a program that
// links Qt Widgets and nothing of ours.
//
// An empty book is timed too, to tell the window's own cost from the book's;
// the memory a record takes is the main window's over the empty book's, at
// its peak and at the first paint, divided by the records. The reading and
// indexing of the data file, which the window waits for when it takes
// longer than the toolkit's start, is timed on its own too, in parts as the
// program does it and on one thread (in the benchmark's own process, where
// later rounds may find their memory mapped already).

#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "core/formats/recordfile.h"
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
#include <cstdlib>
#include <memory>
#include <vector>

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
    long residentKb; // at the first paint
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
    if (at < 0)
        return {ms, -1, -1};
    const QList<QByteArray> fields = out.mid(at + 8).trimmed().split(' ');
    return {ms, fields.value(0).toLong(), fields.value(1).toLong()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median time of reading and indexing the data file in `parts` parts
// (0: as the program does).
double readingMs(const QString& path, int parts, int rounds) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<IndexedRecordFile> file = readIndexedRecordFile(path, parts);
        ms.push_back(timer.nsecsElapsed() / 1e6);
        if (!file)
            return -1;
    }
    return median(ms);
}

// The samples of one kind of run: medians of the times, the largest memory.
struct Samples {
    std::vector<double> ms;
    long peakKb = 0;
    long residentKb = 0;
    void add(const Sample& sample) {
        ms.push_back(sample.ms);
        peakKb = std::max(peakKb, sample.peakKb);
        residentKb = std::max(residentKb, sample.residentKb);
    }
};

QByteArray bookOf(int records) {
    QByteArray data;
    data.reserve(qsizetype(records) * 72);
    for (int i = 0; i < records; ++i) {
        data += "记录名称" + QByteArray::number(i) + "|http://www.zarvik.example/avatar/" +
                QByteArray::number(1000000 + i * 7) + "/look.html\r\n";
    }
    // The data file is GBK; the record names above are only bytes to it.
    return data;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc >= 3 && QByteArray(argv[1]) == "main")
        return runMainWindow(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(QByteArray(argv[i]).toInt());
    if (counts.empty())
        counts.push_back(100000);
    QTemporaryDir emptyRunDir;
    std::vector<std::unique_ptr<QTemporaryDir>> runDirs;
    std::vector<qint64> fileBytes;
    for (const int records : counts) {
        runDirs.push_back(std::make_unique<QTemporaryDir>());
        const QByteArray data = bookOf(records);
        QFile file(runDirs.back()->path() + "/AvatarDate.vrk");
        file.open(QIODevice::WriteOnly);
        file.write(data);
        fileBytes.push_back(data.size());
    }

    const QString self = QCoreApplication::applicationFilePath();
    const QString bareProgram = QCoreApplication::applicationDirPath() + "/bench_bare_window";
    Samples bare, text, empty;
    std::vector<Samples> mains(counts.size());
    const int rounds = 11;
    runOnce(bareProgram, {"bare"}); // warm the caches
    for (const auto& dir : runDirs)
        runOnce(self, {"main", dir->path()});
    // The kinds take turns, so that all meet the same load.
    for (int i = 0; i < rounds; ++i) {
        bare.add(runOnce(bareProgram, {"bare"}));
        text.add(runOnce(bareProgram, {"text"}));
        empty.add(runOnce(self, {"main", emptyRunDir.path()}));
        for (size_t k = 0; k < counts.size(); ++k)
            mains[k].add(runOnce(self, {"main", runDirs[k]->path()}));
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average %.1f / %.1f / %.1f\n", load[0], load[1], load[2]);
    const auto line = [&](const char* what, const Samples& samples) {
        std::printf(
            "%-28s first paint %7.1f ms (median of %d), peak %7.1f MB, at the paint %7.1f MB\n",
            what, median(samples.ms), rounds, samples.peakKb / 1024.0, samples.residentKb / 1024.0);
    };
    line("bare window:", bare);
    line("text window:", text);
    line("empty book:", empty);
    const double textMs = median(text.ms);
    for (size_t k = 0; k < counts.size(); ++k) {
        const int records = counts[k];
        std::printf("\n%d records, data file %.2f MB\n", records, fileBytes[k] / 1048576.0);
        line("main window:", mains[k]);
        std::printf("first paint, main window / text window: %.2f (aim <= 1.3)\n",
                    median(mains[k].ms) / textMs);
        const QString dataFile = runDirs[k]->path() + "/AvatarDate.vrk";
        std::printf("reading and indexing the data file: %.1f ms, on one thread %.1f ms (medians "
                    "of %d)\n",
                    readingMs(dataFile, 0, rounds), readingMs(dataFile, 1, rounds), rounds);
        std::printf(
            "peak memory, main window - bare window: %.1f MB (aim at 100,000 records: <= 20 MB)\n",
            (mains[k].peakKb - bare.peakKb) / 1024.0);
        if (records > 0)
            std::printf("memory a record over the empty book: %.1f bytes at the peak, %.1f bytes "
                        "at the first paint (aim <= 90)\n",
                        (mains[k].peakKb - empty.peakKb) * 1024.0 / records,
                        (mains[k].residentKb - empty.residentKb) * 1024.0 / records);
    }
    return 0;
}
