// Record package benchmark.
//
//   bench_packages [compare] [N ...]  (no arguments: compare 1000 10000)
//   bench_packages make DIR           only writes the cache folder into DIR/images
//
// compare: exports a cache folder of 300 captured BMP pages and 300 JPEG
// pictures through the File menu commands and imports the package back,
// against Info-ZIP's `zip -r -q` and `unzip -q` on the same folder and
// package. The sides take turns, three runs each; the best time counts, and
// the event loop's share of our runs is printed beside it (the time it spent
// on them in turns and its longest turn, medians).
// Targets: export at most 0.7 x zip's time at no more than 1.05 x its archive
// size; import at most 1.2 x unzip's time.
//
// N: a package of N records, each with its picture, exported by the program,
// imported through the File menu command into the main window of a
// collection that holds half of those names with pictures already (they are
// replaced), then undone and redone through the Edit menu items, three times
// each. Each is timed until its records and pictures are in place: the time
// on the event loop, the longest turn and the work in all.

#include "core/collection/collection.h"
#include "core/files/paths.h"
#include "core/formats/recordfile.h"
#include "desktop/desktop.h"
#include "eventloopturns.h"
#include "packages/recordpackages.h"
#include "text/gbktext.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int Pictures = 300;
constexpr int Runs = 3;

// A captured page: flat panels and a banner, some text, icons and lines.
QImage pageLike(int seed) {
    QRandomGenerator rng(quint32(seed) * 7919u + 1);
    QImage image(352, 252, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(rng.bounded(360), 30, 245));
    QPainter p(&image);
    p.fillRect(0, 0, 352, 28, QColor::fromHsv(rng.bounded(360), 160, 150));
    p.setPen(Qt::white);
    p.drawText(8, 19, QStringLiteral("Zarvik avatar preview %1").arg(seed));
    for (int i = 0; i < 6; ++i) {
        const QRect box(10 + (i % 3) * 112, 40 + (i / 3) * 100, 100, 90);
        p.fillRect(box, QColor::fromHsv(rng.bounded(360), 60 + rng.bounded(80), 220));
        p.setPen(QColor::fromHsv(rng.bounded(360), 200, 90));
        p.drawRect(box.adjusted(0, 0, -1, -1));
        // a small figure with a gradient and a few strokes
        QLinearGradient shade(box.topLeft(), box.bottomRight());
        shade.setColorAt(0, QColor::fromHsv(rng.bounded(360), 180, 230));
        shade.setColorAt(1, QColor::fromHsv(rng.bounded(360), 180, 120));
        p.setBrush(shade);
        p.drawEllipse(box.center(), 18 + rng.bounded(10), 26 + rng.bounded(10));
        p.setBrush(Qt::NoBrush);
        for (int s = 0; s < 5; ++s)
            p.drawLine(box.left() + rng.bounded(100), box.top() + rng.bounded(90),
                       box.left() + rng.bounded(100), box.top() + rng.bounded(90));
        p.drawText(box.adjusted(4, 70, 0, 0), QStringLiteral("item %1").arg(rng.bounded(1000)));
    }
    return image;
}

// Varied photo-like content for the JPEG pictures.
QImage photoLike(int seed) {
    QRandomGenerator rng(quint32(seed) * 104729u + 3);
    QImage image(352, 252, QImage::Format_RGB32);
    const int a = rng.bounded(360), b = rng.bounded(360);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int hue = (a + x * (b - a) / 352 + 360) % 360;
            const int value = 90 + (x * y + seed * 13) % 120 + rng.bounded(30);
            line[x] = QColor::fromHsv(hue, 140 + rng.bounded(60), std::min(value, 255)).rgb();
        }
    }
    QPainter p(&image);
    for (int i = 0; i < 8; ++i) {
        p.setBrush(QColor::fromHsv(rng.bounded(360), 200, 200));
        p.drawEllipse(QPoint(rng.bounded(352), rng.bounded(252)), 10 + rng.bounded(40),
                      10 + rng.bounded(40));
    }
    return image;
}

QString recordName(const char* kind, int i) {
    return QString::fromUtf8(kind) + QString::number(i);
}

void buildCache(const QString& cache) {
    QDir().mkpath(cache);
    QByteArray records;
    for (int i = 0; i < Pictures; ++i) {
        const QString bmpName = recordName("纸娃娃截图", i);
        pageLike(i).save(cache + u'/' + bmpName + ".jpg", "BMP");
        const QString jpgName = recordName("导入图片", i);
        photoLike(i).save(cache + u'/' + jpgName + ".jpg", "JPEG", 90);
        records += recordLine(gbk::fromUnicode(bmpName), "http://example.invalid/a") +
                   recordLine(gbk::fromUnicode(jpgName), "http://example.invalid/b");
    }
    QFile data(paths::runDirectory() + "/AvatarDate.vrk");
    data.open(QIODevice::WriteOnly);
    data.write(records);
}

struct Side {
    std::function<void()> prepare;
    std::function<void()> run;
};

// Runs the two sides in turn, so that both meet the same load on a shared
// machine; gives the best time of each in ms.
std::pair<double, double> bestOfBoth(const Side& ours, const Side& theirs) {
    double fastest[2] = {1e18, 1e18};
    for (int i = 0; i < Runs; ++i) {
        int which = 0;
        for (const Side* side : {&ours, &theirs}) {
            side->prepare();
            QElapsedTimer timer;
            timer.start();
            side->run();
            fastest[which] = std::min(fastest[which], timer.nsecsElapsed() / 1e6);
            ++which;
        }
    }
    return {fastest[0], fastest[1]};
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A package of `count` records with a picture each (6 KB that do not
// compress, as JPEG data does not), written by the program's own export from
// the collection in `folder`; half of the names are "old" ones.
QString makePackage(const QString& folder, int count) {
    QDir().mkpath(folder + "/images");
    QByteArray records;
    QRandomGenerator random(7);
    for (int i = 0; i < count; ++i) {
        const QString name = recordName(i % 2 ? "旧纸娃娃" : "新纸娃娃", i);
        records += recordLine(gbk::fromUnicode(name), "http://www.zarvik.example/avatar/" +
                                                          QByteArray::number(i) + "/look.html");
        QByteArray picture(6000, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
        write(folder + "/images/" + name + ".jpg", picture);
    }
    write(folder + "/AvatarDate.vrk", records);
    const QString package = folder + "/../package.zip";
    Collection source(folder, nullptr);
    if (!source.exportPackage(package).ok())
        std::printf("the package of %d records could not be written\n", count);
    return package;
}

// The package of `count` records imported into the main window of a
// collection holding its "old" names with pictures, then undone and redone.
void importInWindow(const QString& work, int count) {
    const QString package = makePackage(work + "/source", count);
    const QString target = work + "/target";
    QDir().mkpath(target + "/images");
    QByteArray records;
    for (int i = 1; i < count; i += 2) {
        const QString name = recordName("旧纸娃娃", i);
        records += recordLine(gbk::fromUnicode(name), "http://example.invalid/old");
        write(target + "/images/" + name + ".jpg", "before");
    }
    write(target + "/AvatarDate.vrk", records);
    const int before = count / 2;
    paths::setRunDirectory(target);
    QDir::setCurrent(target);
    desktop::script::enable();
    MainWindow window;
    window.show();
    turns::waitUntil([&] { return window.book().count() == before; });
    auto* packages = window.findChild<RecordPackages*>();
    QAction* undo = window.findChild<QAction*>(QStringLiteral("撤销"));
    QAction* redo = window.findChild<QAction*>(QStringLiteral("重做"));
    const QString replaced = target + "/images/" + recordName("旧纸娃娃", 1) + ".jpg";
    const QString added = target + "/images/" + recordName("新纸娃娃", 0) + ".jpg";
    const auto imported = [&] {
        return window.book().count() == before + count && QFileInfo(replaced).size() == 6000 &&
               QFileInfo::exists(added);
    };
    const auto asBefore = [&] {
        return window.book().count() == before && QFileInfo(replaced).size() == 6 &&
               !QFileInfo::exists(added);
    };
    std::printf("\n%d records with pictures (%d of them replacing pictures), into a book of %d; "
                "%s\n",
                count, count / 2, before, turns::machineLoad().toUtf8().constData());
    std::vector<turns::Summary> imports, undos, redos;
    imports.push_back(turns::measure(
        [&] {
            desktop::script::queueAnswer(true);
            packages->ImportRecordPackageFile(package);
        },
        [&] {
            return imported() && !desktop::script::messages().isEmpty() &&
                   desktop::script::messages().last().text == QStringLiteral("导入成功！");
        }));
    for (int round = 0; round < 3; ++round) {
        undos.push_back(turns::measure([&] { undo->trigger(); }, asBefore));
        redos.push_back(turns::measure([&] { redo->trigger(); }, imported));
    }
    std::printf("%s\n", turns::describe(QStringLiteral("import"), imports).toUtf8().constData());
    std::printf("%s\n",
                turns::describe(QStringLiteral("undo of the import"), undos).toUtf8().constData());
    std::printf("%s\n",
                turns::describe(QStringLiteral("redo of the import"), redos).toUtf8().constData());
    std::fflush(stdout);
}

bool runTool(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.closeWriteChannel(); // never wait for an answer
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

int compare() {
    QTemporaryDir work;
    const QString source = work.path() + "/source";
    const QString target = work.path() + "/target";
    QDir().mkpath(source);
    QDir().mkpath(target);
    paths::setRunDirectory(source);
    QDir::setCurrent(source);
    buildCache(paths::cacheFolder());

    qint64 cacheBytes = 0;
    for (const QFileInfo& f : QDir(paths::cacheFolder()).entryInfoList(QDir::Files))
        cacheBytes += f.size();
    std::printf("cache folder: %d files, %.1f MB\n", 2 * Pictures, cacheBytes / 1e6);

    desktop::script::enable();
    const QString ours = work.path() + "/ours.zip";
    const QString theirs = work.path() + "/theirs.zip";

    // zip packs the same content as the export: the record copy beside the
    // pictures.
    const QString recordCopy = paths::cacheFolder() + "/AvatarDate.vrk";
    auto window = std::make_unique<MainWindow>();
    std::vector<turns::Summary> exportTurns, importTurns;
    const auto [exportMs, zipMs] =
        bestOfBoth({[&] { QFile::remove(ours); },
                    [&] {
                        exportTurns.push_back(turns::measure(
                            [&] {
                                desktop::script::queueFile(ours);
                                window->findChild<RecordPackages*>()->ExportRecordPackage();
                            },
                            [&] { return QFileInfo::exists(ours); }));
                    }},
                   {[&] {
                        QFile::remove(theirs);
                        QFile::copy(paths::dataFile(), recordCopy);
                    },
                    [&] {
                        runTool("zip", {"-r", "-q", theirs, "."}, paths::cacheFolder());
                    }});
    QFile::remove(recordCopy);
    window.reset();
    const bool exported = desktop::script::messages().size() == Runs &&
                          desktop::script::messages().last().text == QStringLiteral("导出成功！");
    const qint64 ourSize = QFileInfo(ours).size();
    const qint64 theirSize = QFileInfo(theirs).size();

    // Import into an empty collection; unzip unpacks the same package. unzip
    // writes names that Qt cannot spell back, so rm removes them.
    paths::setRunDirectory(target);
    QDir::setCurrent(target);
    const QString unpacked = work.path() + "/unzipped";
    bool imported = true;
    const auto [importMs, unzipMs] = bestOfBoth(
        {[&] {
             window.reset();
             QDir(target).removeRecursively();
             QDir().mkpath(paths::cacheFolder());
             desktop::script::enable();
             window = std::make_unique<MainWindow>();
         },
         [&] {
             const auto done = [&] {
                 return window->book().count() == 2 * Pictures &&
                        desktop::script::messages().last().text == QStringLiteral("导入成功！");
             };
             importTurns.push_back(turns::measure(
                 [&] {
                     desktop::script::queueFile(ours);
                     desktop::script::queueAnswer(true);
                     window->findChild<RecordPackages*>()->ImportRecordPackage();
                 },
                 done));
             imported = imported && done();
         }},
        {[&] {
             runTool("rm", {"-rf", unpacked}, work.path());
         },
         [&] {
             runTool("unzip", {"-q", ours, "-d", unpacked}, work.path());
         }});
    window.reset();
    runTool("rm", {"-rf", unpacked}, work.path());

    std::printf("export: %8.1f ms  %10lld bytes%s\n", exportMs, ourSize,
                exported ? "" : "  FAILED");
    std::printf("zip -r: %8.1f ms  %10lld bytes\n", zipMs, theirSize);
    std::printf("import: %8.1f ms%s\n", importMs, imported ? "" : "  FAILED");
    std::printf("unzip:  %8.1f ms\n", unzipMs);
    const double exportTime = exportMs / zipMs;
    const double exportSize = double(ourSize) / double(theirSize);
    const double importTime = importMs / unzipMs;
    std::printf("export time %.2f x zip (target <= 0.70), size %.3f x zip (target <= 1.05)\n",
                exportTime, exportSize);
    std::printf("import time %.2f x unzip (target <= 1.20)\n", importTime);
    const bool met =
        exported && imported && exportTime <= 0.7 && exportSize <= 1.05 && importTime <= 1.2;
    std::printf("%s\n", met ? "targets met" : "targets NOT met");
    std::printf("%s\n", turns::describe(QStringLiteral("export, the event loop"), exportTurns)
                            .toUtf8()
                            .constData());
    std::printf("%s\n", turns::describe(QStringLiteral("import, the event loop"), importTurns)
                            .toUtf8()
                            .constData());
    std::fflush(stdout);
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "make") {
        paths::setRunDirectory(QString::fromLocal8Bit(argv[2]));
        buildCache(paths::cacheFolder());
        return 0;
    }
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        args = QStringList{"compare", "1000", "10000"};
    int status = 0;
    for (const QString& arg : std::as_const(args)) {
        if (arg == QStringLiteral("compare")) {
            status = std::max(status, compare());
            continue;
        }
        const int count = arg.toInt();
        if (count < 2) {
            std::fprintf(stderr, "usage: bench_packages [compare] [records ...]\n");
            return 2;
        }
        QTemporaryDir work;
        importInWindow(work.path(), count);
    }
    return status;
}
