// The picture gallery on a book of N records with pictures (10,000 unless
// given: bench_gallery [N]; a mix of
// 352 x 252 captures and JPEGs, hard links of a few real files, each link
// with its own path and thumbnail), side by side with the main window alone
// in one run:
//   - opening the gallery to its first screen of thumbnails, with the
//     thumbnail cache empty and warm;
//   - scrolling through the whole grid at 60 steps a second: the 95th
//     percentile of the frame times and the pictures decoded on the UI
//     thread;
//   - the memory it takes over the main window alone.
// Run it under xvfb-run, or with QT_QPA_PLATFORM=offscreen.

#include "core/files/paths.h"
#include "core/formats/picturedecode.h"
#include "desktop/desktop.h"
#include "gallery/gallerywindow.h"
#include "gallery/thumbnailloader.h"
#include "gallery/tilefilter.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

// Memory of this process from /proc/self/status, in MB.
double statusMb(const char* key) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// A picture that compresses as real ones do: gradients, shapes and noise.
QImage picture(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + noise) & 0xFF,
                           ((x ^ y) + int(seed) * 40) & 0xFF);
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

GalleryWindow* findGallery() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* gallery = qobject_cast<GalleryWindow*>(widget))
            return gallery;
    return nullptr;
}

// Whether every tile on show has its picture (or its text), asking for the
// ones not done yet.
bool screenDone(GalleryWindow& gallery) {
    QListView* view = gallery.tiles();
    const QRect shown = view->viewport()->rect();
    bool done = true;
    for (int row = 0; row < gallery.tileModel()->rowCount(); ++row) {
        const QModelIndex index = gallery.tileModel()->index(row, 0);
        const QRect rect = view->visualRect(index);
        if (rect.top() > shown.bottom())
            break;
        if (!rect.intersects(shown))
            continue;
        if (gallery.loader()->tile(index.data(RecordBook::NameRole).toByteArray()).state ==
            ThumbnailLoader::State::Loading)
            done = false;
    }
    return done;
}

// CPU time of this thread in ms: on a busy machine it shows the work that
// the wall-clock figure hides among the other processes' turns.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// CPU time of the whole process (every thread) in ms.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// From now until the first screen of the gallery shows its thumbnails.
double untilFirstScreen(GalleryWindow& gallery, QElapsedTimer& timer, double cpuStart) {
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (gallery.isVisible() && gallery.tiles()->viewport()->isVisible() && screenDone(gallery))
            break;
        if (timer.elapsed() > 60000)
            return -1;
        QThread::usleep(200);
    }
    gallery.tiles()->viewport()->repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("  (CPU time of the process meanwhile, all threads: %.1f ms)\n",
                processCpuMs() - cpuStart);
    return ms;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QApplication app(argc, argv);
    desktop::script::enable();
    const int records = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10000;

    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    QDir::setCurrent(run.path());
    QDir().mkpath(run.filePath("images"));
    // Four real files: two captures (BMP bytes under a .jpg name), a JPEG of
    // a capture's size and a large imported JPEG.
    const QList<QByteArray> originals = {
        encoded(picture(352, 252, 1), "BMP"), encoded(picture(352, 252, 2), "BMP"),
        encoded(picture(352, 252, 3), "JPEG"), encoded(picture(1200, 900, 4), "JPEG")};
    QByteArray book;
    for (int i = 0; i < originals.size(); ++i) {
        QFile file(run.filePath(QStringLiteral("original%1").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(originals[i]) != originals[i].size())
            return 2;
    }
    for (int i = 0; i < records; ++i) {
        const QByteArray name = "avatar" + QByteArray::number(i);
        book += name + "|http://zarvik.example/avatar/" + QByteArray::number(i) + ".html\r\n";
        const QString original = run.filePath(QStringLiteral("original%1").arg(i % 4));
        const QString link = run.filePath(QStringLiteral("images/") + QString::fromLatin1(name) +
                                          QStringLiteral(".jpg"));
        if (::link(QFile::encodeName(original).constData(), QFile::encodeName(link).constData()))
            return 2;
    }
    QFile data(run.filePath("AvatarDate.vrk"));
    if (!data.open(QIODevice::WriteOnly) || data.write(book) != book.size())
        return 2;
    data.close();

    MainWindow w;
    w.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double aloneMb = statusMb("VmRSS:");
    const double alonePeakMb = statusMb("VmHWM:");
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%d records with pictures (captures and JPEGs, hard links of 4 files); "
                "load average %.1f on %d cores\n",
                records, load[0], QThread::idealThreadCount());
    std::printf("main window alone: %.1f MB (peak %.1f MB)\n", aloneMb, alonePeakMb);

    // Open with the thumbnail cache empty.
    QElapsedTimer timer;
    double cpuStart = processCpuMs();
    timer.start();
    w.findChild<QAction*>(QStringLiteral("图片一览…"))->trigger();
    GalleryWindow* gallery = findGallery();
    if (!gallery)
        return 3;
    const double coldMs = untilFirstScreen(*gallery, timer, cpuStart);
    std::printf("open to the first screen, thumbnail cache empty: %8.1f ms (aim <= 600)\n", coldMs);

    // Scroll through the whole grid, a step every 1/60 s.
    QListView* view = gallery->tiles();
    QScrollBar* bar = view->verticalScrollBar();
    const int step = std::max(1, view->viewport()->height() / 3);
    const quint64 decodedBefore = picturesDecodedOnMainThread();
    std::vector<double> frames;
    std::vector<double> cpuFrames;
    QElapsedTimer clock;
    clock.start();
    qint64 next = 0;
    for (int value = 0;; value += step) {
        while (clock.nsecsElapsed() < next) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(200);
        }
        next += 1000000000LL / 60;
        QElapsedTimer frame;
        const double cpuStart = threadCpuMs();
        frame.start();
        bar->setValue(std::min(value, bar->maximum()));
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        frames.push_back(double(frame.nsecsElapsed()) / 1e6);
        cpuFrames.push_back(threadCpuMs() - cpuStart);
        if (value >= bar->maximum())
            break;
    }
    const quint64 decodedOnUi = picturesDecodedOnMainThread() - decodedBefore;
    std::printf("scroll through the grid (%zu steps of %d px at 60 a second): frame time "
                "median %.2f ms, 95th percentile %.2f ms (aim <= 16.7), slowest %.2f ms\n",
                frames.size(), step, percentile(frames, 0.5), percentile(frames, 0.95),
                percentile(frames, 1.0));
    std::printf("  the UI thread's own CPU time a frame: median %.2f ms, 95th percentile %.2f ms\n",
                percentile(cpuFrames, 0.5), percentile(cpuFrames, 0.95));
    std::printf("pictures decoded on the UI thread while scrolling: %llu (aim 0)\n",
                static_cast<unsigned long long>(decodedOnUi));
    gallery->loader()->waitForIdle(60000);
    const double withMb = statusMb("VmRSS:");
    std::printf("memory with the gallery: %.1f MB, %.1f MB over the main window alone (aim <= %d),"
                " peak %.1f MB\n",
                withMb, withMb - aloneMb, records > 10000 ? 150 : 200, statusMb("VmHWM:"));
    gallery->close();

    // A second gallery window over the same collection, the thumbnails of
    // its first screen now on disk.
    cpuStart = processCpuMs();
    timer.restart();
    auto* warm = new GalleryWindow(w.collection());
    warm->show();
    const double warmMs = untilFirstScreen(*warm, timer, cpuStart);
    std::printf("open to the first screen, thumbnail cache warm:  %8.1f ms (aim <= 150)\n", warmMs);
    delete warm;
    return coldMs < 0 || warmMs < 0 ? 1 : 0;
}
