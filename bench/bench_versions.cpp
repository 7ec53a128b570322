// Versions of a collection of 100,000 records and 10,000 pictures (distinct
// files of 30 KB each):
//   - keeping the first version, and one after a single record changed: the
//     time in all, the longest the event loop waited meanwhile (a 1 ms timer,
//     against the same timer idle), and the new disk space;
//   - thinning among 200 versions;
//   - opening the window with 200 versions to its first screen, and until
//     every row is checked;
//   - restoring a version where every picture differs from the collection
//     now, its undo and its redo: the time in all, how often progress came
//     and the longest the event loop waited.
// Run it under xvfb-run, or with QT_QPA_PLATFORM=offscreen; "bench_versions
// quick" leaves out the 200 versions and the window.

#include "core/collection/collection.h"
#include "core/collection/offloop.h"
#include "core/collection/versions.h"
#include "core/storage/versionstore.h"
#include "desktop/desktop.h"
#include "text/gbktext.h"
#include "versions/versionlist.h"
#include "versions/versionswindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int Records = 100000;
constexpr int Pictures = 10000;
constexpr int PictureBytes = 30000;

double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray recordName(int i) {
    return gbk::fromUnicode(QStringLiteral("角色%1号套装").arg(i));
}

QByteArray dataFile(int changed) {
    QByteArray data;
    data.reserve(Records * 90);
    QRandomGenerator random(7);
    for (int i = 0; i < Records; ++i) {
        data += recordName(i) + "|http://www.zarvik.example/avatar/" +
                QByteArray::number(1000000 + i) +
                "/look.html?dna=" + QByteArray::number(random.generate64(), 16) +
                (i == changed ? "&v=2" : "") + "\r\n";
    }
    return data;
}

QByteArray pictureBytes(int i, int round) {
    QByteArray bytes(PictureBytes, Qt::Uninitialized);
    QRandomGenerator random(quint32(i * 31 + round));
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), PictureBytes / 4);
    return bytes;
}

QString picturePath(const QString& run, int i) {
    return run + QStringLiteral("/images/") + gbk::toUnicode(recordName(i)) +
           QStringLiteral(".jpg");
}

// The longest gap between the ticks of a 1 ms timer while `work` runs the
// event loop until `done`.
double longestWait(const std::function<void()>& start, const std::function<bool()>& done) {
    QElapsedTimer gap;
    double longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, ms(gap));
        gap.restart();
    });
    tick.start(1);
    gap.start();
    start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

// The disk space of the folder tree at `path`: its folders, and its files
// that are not in `known` (then noted there).
qint64 newSpace(const QString& path, std::set<std::pair<dev_t, ino_t>>& known) {
    qint64 bytes = 0;
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' && (!entry->d_name[1] || entry->d_name[1] == '.'))
            continue;
        const QString inner = path + u'/' + QFile::decodeName(entry->d_name);
        struct stat status {};
        if (::lstat(QFile::encodeName(inner).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            bytes += qint64(status.st_blocks) * 512 + newSpace(inner, known);
        else if (known.insert({status.st_dev, status.st_ino}).second)
            bytes += qint64(status.st_blocks) * 512;
    }
    ::closedir(dir);
    return bytes;
}

void noteFiles(const QString& path, std::set<std::pair<dev_t, ino_t>>& known) {
    newSpace(path, known);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("share")));
    QApplication app(argc, argv);
    desktop::script::enable();
    QTemporaryDir runDir;
    const QString run = runDir.path();
    QDir().mkpath(run + QStringLiteral("/images"));
    if (!write(run + QStringLiteral("/AvatarDate.vrk"), dataFile(-1)) ||
        !write(run + QStringLiteral("/save.ini"), "[Web]\r\ntop=-20\r\nleft=5\r\n"))
        return 2;
    for (int i = 0; i < Pictures; ++i)
        if (!write(picturePath(run, i), pictureBytes(i, 0)))
            return 2;
    ::sync();
    std::printf("%d records (data file %.1f MB), %d pictures of %d KB; %d cores\n", Records,
                double(QFileInfo(run + QStringLiteral("/AvatarDate.vrk")).size()) / 1e6, Pictures,
                PictureBytes / 1000, QThread::idealThreadCount());

    Collection c(run, nullptr);
    c.load();
    Versions versions(c);
    versions.setTiming(0, 0);
    QString lastKept;
    QObject::connect(&versions, &Versions::versionKept,
                     [&](const QString& name) { lastKept = name; });

    const double idle = longestWait([] {},
                                    [started = QElapsedTimer()]() mutable {
                                        if (!started.isValid())
                                            started.start();
                                        return started.elapsed() > 500;
                                    });
    std::printf("the event loop idle: longest wait between 1 ms ticks %.1f ms\n", idle);

    // The first version: every picture linked and read once for its checksum.
    QElapsedTimer timer;
    timer.start();
    double wait = longestWait([&] { versions.start(); }, [&] { return !lastKept.isEmpty(); });
    double total = ms(timer);
    versions.waitUntilIdle();
    std::set<std::pair<dev_t, ino_t>> known;
    noteFiles(run + QStringLiteral("/images"), known);
    const QString versionsFolder = VersionStore(run).folder();
    qint64 space = newSpace(versionsFolder + u'/' + lastKept, known);
    std::printf("first version: %.0f ms in all; the event loop waited at most %.1f ms; "
                "new disk space %.2f MB\n",
                total, wait, double(space) / 1e6);

    // One record changed.
    std::vector<double> totals, waits, spaces;
    for (int round = 1; round <= 5; ++round) {
        if (!c.edit(round * 1000, c.book().name(round * 1000),
                    "http://changed/" + QByteArray::number(round), false)
                 .ok())
            return 3;
        const QString before = lastKept;
        timer.start();
        waits.push_back(longestWait([] {}, [&] { return lastKept != before; }));
        totals.push_back(ms(timer));
        versions.waitUntilIdle();
        spaces.push_back(double(newSpace(versionsFolder + u'/' + lastKept, known)) / 1e6);
        std::printf("  one record changed, round %d: %.0f ms in all, event loop waited at most "
                    "%.1f ms, new disk space %.3f MB\n",
                    round, totals.back(), waits.back(), spaces.back());
    }
    std::sort(totals.begin(), totals.end());
    std::printf("a version after one record changed: median %.0f ms in all (aim <= 1000), event "
                "loop waited at most %.1f ms (aim <= 20), new disk space at most %.3f MB "
                "(aim <= 2)\n",
                totals[totals.size() / 2], *std::max_element(waits.begin(), waits.end()),
                *std::max_element(spaces.begin(), spaces.end()));

    // 200 versions, one record changed between each ("quick": without).
    const QString oldest = VersionStore(run).list().back().name;
    const bool quick = argc > 1 && qstrcmp(argv[1], "quick") == 0;
    if (!quick) {
        VersionStore store(run);
        for (int i = int(store.list().size()); i < 200; ++i) {
            // A byte of one record changed in place: the versions hold copies
            // of the data file.
            QFile file(run + QStringLiteral("/AvatarDate.vrk"));
            if (!file.open(QIODevice::ReadWrite) || !file.seek(qint64(i) * 40000 + 20) ||
                file.write("X") != 1)
                return 4;
            file.close();
            if (store.keep(VersionManifest::Reason::Change).outcome !=
                VersionStore::Kept::Outcome::Kept)
                return 4;
        }
        timer.start();
        const int removed =
            store.thin(QDateTime::currentMSecsSinceEpoch(), VersionStore::DefaultSizeLimit);
        const double firstThin = ms(timer);
        timer.start();
        store.thin(QDateTime::currentMSecsSinceEpoch(), VersionStore::DefaultSizeLimit);
        std::printf("thinning among %zu versions: %.0f ms the first time in a run, %.0f ms after "
                    "(%d removed); they hold %.1f MB beyond the live files\n",
                    store.list().size() + size_t(removed), firstThin, ms(timer), removed,
                    double(store.sizeBeyondLive()) / 1e6);
    }
    c.load();

    // The window with 200 versions.
    if (!quick) {
        timer.start();
        VersionsWindow window(c);
        bool painted = false;
        struct PaintWatch : QObject {
            bool* painted;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint)
                    *painted = true;
                return false;
            }
        } watch;
        watch.painted = &painted;
        auto* list = window.findChild<QListView*>(QStringLiteral("versionList"));
        list->viewport()->installEventFilter(&watch);
        window.show();
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double first = ms(timer);
        window.versions()->waitUntilChecked(600000);
        std::printf("window with %d versions: first screen %.0f ms (aim <= 300), every row checked "
                    "and compared after %.0f ms\n",
                    window.versions()->rowCount(), first, ms(timer));
    }

    // Every picture replaced, then the oldest version restored.
    for (int i = 0; i < Pictures; ++i) {
        const QString path = picturePath(run, i);
        if (!write(path + QStringLiteral(".new"), pictureBytes(i, 1)) ||
            ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                     QFile::encodeName(path).constData()) != 0)
            return 5;
    }
    ::sync();
    c.load();
    // How long a long step takes, and the longest the event loop waited
    // meanwhile: between the progress questions, before the first one and
    // after the last.
    struct Turns {
        double total = 0;
        int calls = 0;
        double longestGap = 0;
    };
    const auto timed = [](const std::function<bool(const WorkProgress&)>& step, bool* ok) {
        Turns turns;
        QElapsedTimer all;
        QElapsedTimer sinceTurn;
        all.start();
        sinceTurn.start();
        *ok = step([&](qint64, qint64) {
            ++turns.calls;
            turns.longestGap = std::max(turns.longestGap, ms(sinceTurn));
            QCoreApplication::processEvents();
            sinceTurn.restart();
            return true;
        });
        turns.longestGap = std::max(turns.longestGap, ms(sinceTurn));
        turns.total = ms(all);
        return turns;
    };
    bool restored = false, undone = false, redone = false;
    const Turns restore =
        timed([&](const WorkProgress& carryOn) { return c.restoreVersion(oldest, carryOn).ok(); },
              &restored);
    const Turns undo =
        timed([&](const WorkProgress& carryOn) { return c.undo(carryOn).ok(); }, &undone);
    const Turns redo =
        timed([&](const WorkProgress& carryOn) { return c.redo(carryOn).ok(); }, &redone);
    const auto print = [](const char* what, const Turns& turns, bool ok) {
        std::printf("  %s: %.0f ms in all (%s), progress asked %d times, the event loop waited "
                    "at most %.0f ms\n",
                    what, turns.total, ok ? "done" : "FAILED", turns.calls, turns.longestGap);
    };
    std::printf("restore of the oldest version, all %d pictures different (aim <= 2000 ms):\n",
                Pictures);
    print("restore", restore, restored);
    print("its undo", undo, undone);
    print("its redo", redo, redone);
    return restored && undone && redone ? 0 : 1;
}
