// Changes and their undo and redo, by what they cost the event loop.
//
//   bench_undo [import] [sort] [N ...] [rounds=R]
//
// With no arguments: "import 1000 100000 1000000".
//
// - import: a 1,000-record package imported in the main window (the window
//   repainting after each step), then undone and redone through the menu
//   items; each timed whole.
// - N: the main window on a book of N records. A record in the middle (with
//   its picture) is deleted, undone, redone and undone; edited (the name
//   longer), undone, redone and undone; moved up, undone, redone and undone,
//   R rounds (5 by default), each through the command the user gives. Each
//   action is timed until the data file holds its result: the time the
//   event loop spent on it (it took no input meanwhile), its longest turn,
//   and the time until done in all. Then 按名称排序 through its menu item
//   and its undo, once. Then the same delete through the
//   collection alone, without a window, its undo with the data file's
//   rewrite timed apart.
//
// - sort: 按名称排序 of 100,000 Chinese names (aim: at most 300 ms), its
//   order alone, its undo and redo, and the sort of a book already in order.
//
// Run under Xvfb or with QT_QPA_PLATFORM=offscreen.

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "desktop/desktop.h"
#include "eventloopturns.h"
#include "recordlist/recordlistpanel.h"
#include "text/gbktext.h"
#include "text/nameorder.h"
#include "windows/mainwindow.h"
#include "windows/undoactions.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ms(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void print(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The main window on a book of 1,000 records, a package of 1,000 more with
// their pictures imported, then the import undone and redone through the
// menu items.
void importInWindow(const QString& folder) {
    QDir().mkpath(folder);
    QByteArray data;
    for (int i = 0; i < 1000; ++i)
        data += "old" + QByteArray::number(i) + "|http://example.invalid/" + QByteArray::number(i) +
                "\r\n";
    write(folder + "/AvatarDate.vrk", data);
    paths::setRunDirectory(folder);
    MainWindow w;
    w.show();
    QApplication::processEvents();
    // An unpacked package: 1,000 records, each with its picture; half of
    // them replace pictures already there.
    const QString unpacked = folder + "/../unpacked";
    QDir().mkpath(unpacked);
    QDir().mkpath(folder + "/images");
    QByteArray records;
    const QByteArray picture(12000, 'j');
    for (int i = 0; i < 1000; ++i) {
        const QByteArray name = (i % 2 ? "old" : "new") + QByteArray::number(i);
        records += name + "|http://example.invalid/new/" + QByteArray::number(i) + "\r\n";
        write(unpacked + "/" + QString::fromLatin1(name) + ".jpg", picture);
        if (i % 2)
            write(folder + "/images/" + QString::fromLatin1(name) + ".jpg", "before");
    }
    write(unpacked + "/AvatarDate.vrk", records);
    QElapsedTimer timer;
    timer.start();
    const bool imported = w.collection().importPackage(unpacked).ok();
    w.repaint();
    std::printf("import of a package of 1,000 records and 1,000 pictures (500 replacing): "
                "%.1f ms (%s)\n",
                ms(timer), imported ? "ok" : "FAILED");
    QAction* undo = w.findChild<QAction*>(QStringLiteral("撤销"));
    QAction* redo = w.findChild<QAction*>(QStringLiteral("重做"));
    std::vector<double> undos, redos;
    for (int round = 0; round < 7; ++round) {
        timer.start();
        undo->trigger();
        w.repaint();
        QApplication::processEvents();
        undos.push_back(ms(timer));
        if (w.book().count() != 1000 || QFile(folder + "/images/old1.jpg").size() != 6)
            std::printf("undo FAILED: %d records\n", w.book().count());
        timer.start();
        redo->trigger();
        w.repaint();
        QApplication::processEvents();
        redos.push_back(ms(timer));
        if (w.book().count() != 2000 || QFile(folder + "/images/old1.jpg").size() != 12000)
            std::printf("redo FAILED: %d records\n", w.book().count());
    }
    std::printf("undo of the import, window repainted: median %.1f ms (max %.1f)\n", median(undos),
                *std::max_element(undos.begin(), undos.end()));
    std::printf("redo of the import, window repainted: median %.1f ms (max %.1f)\n", median(redos),
                *std::max_element(redos.begin(), redos.end()));
}

// A data file of `count` records, Chinese names as collections have them.
QByteArray bookOf(int count) {
    const QByteArray stem = gbk::fromUnicode(QStringLiteral("纸娃娃记录"));
    QByteArray data;
    data.reserve(qsizetype(count) * 64);
    for (int i = 0; i < count; ++i)
        data += stem + QByteArray::number(i) + "|http://www.zarvik.example/avatar/" +
                QByteArray::number(1000000 + i * 7) + "/look.html\r\n";
    return data;
}

// What tells one state of the data file from another.
struct FileState {
    ino_t inode = 0;
    qint64 size = -1;
    timespec modified{};
    bool operator==(const FileState& other) const {
        return inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

FileState stateOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return {status.st_ino, qint64(status.st_size), status.st_mtim};
}

qint64 lineBytes(const RecordBook& book, int row) {
    return book.nameView(row).size() + book.addressView(row).size() + 3;
}

// The window's commands on a book of `count` records, `rounds` times each.
void changesInWindow(const QString& folder, int count, int rounds) {
    QDir().mkpath(folder + "/images");
    const QByteArray data = bookOf(count);
    write(folder + "/AvatarDate.vrk", data);
    const int row = count / 2;
    paths::setRunDirectory(folder);
    MainWindow w;
    w.show();
    turns::waitUntil([&] { return w.book().count() == count; });
    Collection& collection = w.collection();
    const RecordBook& book = w.book();
    auto* panel = w.findChild<RecordListPanel*>();
    QAction* undo = w.findChild<QAction*>(QStringLiteral("撤销"));
    QAction* redo = w.findChild<QAction*>(QStringLiteral("重做"));
    const QString file = collection.dataFile();
    const QByteArray name = book.name(row);
    const QString picture = *collection.pictures().path(name);
    write(picture, QByteArray(20000, 'p'));
    const qint64 fullSize = data.size();
    std::printf("\n%d records, data file %.1f MB; %s\n", count, fullSize / 1048576.0,
                turns::machineLoad().toUtf8().constData());

    // One action, timed until the data file holds `size` bytes written anew
    // and the picture is there or gone as `pictureThere` says.
    bool failed = false;
    const auto act = [&](const std::function<void()>& action, qint64 size, bool pictureThere) {
        const FileState before = stateOf(file);
        turns::Summary summary = turns::measure(action, [&] {
            const FileState now = stateOf(file);
            return !(now == before) && now.size == size && QFile::exists(picture) == pictureThere;
        });
        failed = failed || !summary.settled;
        return summary;
    };
    const auto select = [&] { collection.select(row); };
    const auto deleteRecord = [&] {
        select();
        desktop::script::queueAnswer(true);
        panel->DeleteRecord();
    };
    const QByteArray editedName = gbk::fromUnicode(QStringLiteral("改过名字的纸娃娃记录"));
    const QByteArray address = book.address(row);
    const qint64 editGrows = editedName.size() - name.size();
    const auto editRecord = [&] {
        select();
        collection.edit(row, editedName, address, false);
        emit panel->recordsChanged();
    };
    const auto moveUp = [&] {
        select();
        panel->MoveRecordUp();
    };
    const qint64 deleted = fullSize - lineBytes(book, row);

    std::vector<turns::Summary> deletes, edits, moves;
    std::vector<turns::Summary> undoDelete, redoDelete, undoEdit, redoEdit, undoMove, redoMove;
    turns::Summary firstChange;
    for (int round = 0; round < rounds; ++round) {
        const turns::Summary removed = act(deleteRecord, deleted, false);
        if (round == 0)
            firstChange = removed;
        else
            deletes.push_back(removed);
        undoDelete.push_back(act([&] { undo->trigger(); }, fullSize, true));
        redoDelete.push_back(act([&] { redo->trigger(); }, deleted, false));
        act([&] { undo->trigger(); }, fullSize, true);

        // The picture follows the record's new name.
        edits.push_back(act(editRecord, fullSize + editGrows, false));
        undoEdit.push_back(act([&] { undo->trigger(); }, fullSize, true));
        redoEdit.push_back(act([&] { redo->trigger(); }, fullSize + editGrows, false));
        act([&] { undo->trigger(); }, fullSize, true);

        moves.push_back(act(moveUp, fullSize, true));
        undoMove.push_back(act([&] { undo->trigger(); }, fullSize, true));
        redoMove.push_back(act([&] { redo->trigger(); }, fullSize, true));
        act([&] { undo->trigger(); }, fullSize, true);
    }
    if (book.count() != count || book.name(row) != name)
        failed = true;
    print(turns::describe(QStringLiteral("delete, the first change of the run"), {firstChange}));
    print(turns::describe(QStringLiteral("delete"), deletes));
    print(turns::describe(QStringLiteral("undo of the delete"), undoDelete));
    print(turns::describe(QStringLiteral("redo of the delete"), redoDelete));
    print(turns::describe(QStringLiteral("edit"), edits));
    print(turns::describe(QStringLiteral("undo of the edit"), undoEdit));
    print(turns::describe(QStringLiteral("redo of the edit"), redoEdit));
    print(turns::describe(QStringLiteral("move up"), moves));
    print(turns::describe(QStringLiteral("undo of the move"), undoMove));
    print(turns::describe(QStringLiteral("redo of the move"), redoMove));

    // 按名称排序 through its menu item, once, and its undo.
    const QString sortText = QStringLiteral("按名称排序");
    const turns::Summary sorted = turns::measure(
        [&] { panel->sortByName(); },
        [&] { return collection.history()->undoText() == sortText && !collection.changing(); });
    failed = failed || !sorted.settled;
    print(turns::describe(sortText, {sorted}));
    print(turns::describe(QStringLiteral("undo of the sort"),
                          {act([&] { undo->trigger(); }, fullSize, true)}));
    if (failed)
        std::printf("FAILED: a change did not reach the data file, or the book is not as before\n");
}

// A delete in a book of `count` records with its picture, through the
// collection alone, undone and redone; each undo timed whole and its data
// file rewrite alone.
void deleteInCollection(const QString& folder, int count, int rounds) {
    QDir().mkpath(folder + "/images");
    write(folder + "/AvatarDate.vrk", bookOf(count));
    const int row = count / 2;
    Collection c(folder, nullptr);
    c.load();
    write(*c.pictures().path(c.book().name(row)), QByteArray(20000, 'p'));
    c.select(row);
    QElapsedTimer timer;
    timer.start();
    const bool removed = c.remove(row).ok();
    std::printf("collection alone: delete (first change of the run) %.1f ms (%s)\n", ms(timer),
                removed ? "ok" : "FAILED");
    // The probe marks the moment the undo starts to write the data file:
    // before it, the picture came back from the trash and the book changed.
    double beforeWrite = 0;
    c.setHistoryWriteProbe([&] { beforeWrite = ms(timer); });
    std::vector<double> whole, rewrite, rest, redos;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        const bool undone = c.undo().ok();
        const double total = ms(timer);
        if (!undone || c.book().count() != count)
            std::printf("undo FAILED\n");
        whole.push_back(total);
        rest.push_back(beforeWrite);
        rewrite.push_back(total - beforeWrite);
        timer.start();
        if (!c.redo().ok())
            std::printf("redo FAILED\n");
        redos.push_back(ms(timer));
    }
    std::printf("collection alone: undo of the delete, median %.1f ms in all; without the data "
                "file's rewrite %.2f ms, the rewrite %.1f ms\n",
                median(whole), median(rest), median(rewrite));
    std::printf("collection alone: redo of the delete, median %.1f ms in all\n", median(redos));
    std::fflush(stdout);
}

// 按名称排序 on 100,000 records named by two to seven of GBK's 3,755 most
// common characters, some with a Latin word or a number: the whole command
// (the order, the book, the data file's rewrite), the order alone, its undo
// and redo, and the command on the book in order.
void sortBigBook(const QString& folder) {
    QRandomGenerator random(20261222);
    QByteArray data;
    for (int i = 0; i < 100000; ++i) {
        if (random.bounded(10) == 0)
            data += "Vivi";
        for (int n = random.bounded(2, 8); n > 0; --n) {
            const int lead = random.bounded(0xB0, 0xD8);
            data += char(lead);
            data += char(random.bounded(0xA1, lead == 0xD7 ? 0xFA : 0xFF));
        }
        if (random.bounded(4) == 0)
            data += QByteArray::number(random.bounded(1, 100));
        data += "|http://avatar.example.invalid/show?id=" + QByteArray::number(i) + "\r\n";
    }
    write(folder + "/AvatarDate.vrk", data);
    Collection c(folder, nullptr);
    c.load();
    c.select(50000);
    std::vector<QByteArrayView> names;
    for (int row = 0; row < c.book().count(); ++row)
        names.push_back(c.book().nameView(row));
    std::vector<double> orders;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        const bool sorted = sortedNameOrder(names).size() == names.size();
        orders.push_back(ms(timer));
        if (!sorted)
            std::printf("order FAILED\n");
    }
    names.clear();
    std::vector<double> sorts, undos, redos, again;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        const bool sorted = c.sortByName().ok();
        sorts.push_back(ms(timer));
        timer.start();
        const bool inOrder = c.sortByName().ok() && c.history()->index() == 1;
        again.push_back(ms(timer));
        timer.start();
        const bool undone = c.undo().ok();
        undos.push_back(ms(timer));
        if (!sorted || !inOrder || !undone || paths::readWholeFile(c.dataFile()) != data)
            std::printf("sort FAILED\n");
        timer.start();
        if (!c.redo().ok())
            std::printf("redo FAILED\n");
        redos.push_back(ms(timer));
        c.undo();
    }
    std::printf("\n按名称排序 of 100,000 records: median %.1f ms (aim 300 ms; max %.1f), of "
                "which the order %.1f ms\n",
                median(sorts), *std::max_element(sorts.begin(), sorts.end()), median(orders));
    std::printf("undo of the sort: median %.1f ms; redo %.1f ms\n", median(undos), median(redos));
    std::printf("按名称排序 of the 100,000 records in order: median %.1f ms, nothing written\n",
                median(again));
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // A trash of the benchmark's own.
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/share"));
    QApplication app(argc, argv);
    desktop::script::enable(); // no message boxes
    QStringList args = app.arguments().mid(1);
    int rounds = 5;
    for (const QString& arg : QStringList(args))
        if (arg.startsWith(QStringLiteral("rounds="))) {
            rounds = std::max(2, arg.mid(7).toInt());
            args.removeAll(arg);
        }
    if (args.isEmpty())
        args = QStringList{"import", "1000", "100000", "1000000"};
    int run = 0;
    for (const QString& arg : std::as_const(args)) {
        const QString folder = home.path() + QStringLiteral("/run%1").arg(++run);
        if (arg == QStringLiteral("import")) {
            importInWindow(folder);
            continue;
        }
        if (arg == QStringLiteral("sort")) {
            QDir().mkpath(folder);
            sortBigBook(folder);
            continue;
        }
        const int count = arg.toInt();
        if (count < 2) {
            std::fprintf(stderr, "usage: bench_undo [import] [sort] [records ...] [rounds=R]\n");
            return 2;
        }
        changesInWindow(folder, count, rounds);
        deleteInCollection(folder + QStringLiteral("-alone"), count, rounds);
    }
    return 0;
}
