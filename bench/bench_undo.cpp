// Undo and redo: a 1,000-record package import in the main window (the
// window repainting after each step), and a delete in a 100,000-record book,
// the data file's rewrite timed apart; 按名称排序 of 100,000 Chinese names
// (aim: at most 300 ms), its order alone, its undo and redo, and the sort of
// a book already in order. Run under Xvfb or with QT_QPA_PLATFORM=offscreen;
// "delete" or "sort" runs that part alone.

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "desktop/desktop.h"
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
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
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

// The main window on a book of 1,000 records, a package of 1,000 more with
// their pictures imported, then the import undone and redone through the
// menu items.
void importInWindow(const QString& folder) {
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

// A delete in a book of 100,000 records with its picture, undone and redone;
// each undo timed whole and its data file rewrite alone.
void deleteInBigBook(const QString& folder) {
    QByteArray data;
    for (int i = 0; i < 100000; ++i)
        data += "record" + QByteArray::number(i) +
                "|http://avatar.example.invalid/show?id=" + QByteArray::number(i) + "\r\n";
    write(folder + "/AvatarDate.vrk", data);
    QDir().mkpath(folder + "/images");
    write(folder + "/images/record50000.jpg", QByteArray(20000, 'p'));
    Collection c(folder, nullptr);
    c.load();
    c.book().setSelectedIndex(50000);
    QElapsedTimer timer;
    timer.start();
    const bool removed = c.remove(50000).ok();
    std::printf("\ndelete in 100,000 records (first change of the run): %.1f ms (%s)\n", ms(timer),
                removed ? "ok" : "FAILED");
    // The probe marks the moment the undo starts to write the data file:
    // before it, the picture came back from the trash and the book changed.
    double beforeWrite = 0;
    c.setHistoryWriteProbe([&] { beforeWrite = ms(timer); });
    std::vector<double> whole, rewrite, rest, redos;
    for (int round = 0; round < 9; ++round) {
        timer.start();
        const bool undone = c.undo().ok();
        const double total = ms(timer);
        if (!undone || c.book().count() != 100000)
            std::printf("undo FAILED\n");
        whole.push_back(total);
        rest.push_back(beforeWrite);
        rewrite.push_back(total - beforeWrite);
        timer.start();
        if (!c.redo().ok())
            std::printf("redo FAILED\n");
        redos.push_back(ms(timer));
    }
    std::printf("undo of the delete: median %.1f ms in all; without the data file's rewrite "
                "%.2f ms (aim 16 ms), the rewrite %.1f ms\n",
                median(whole), median(rest), median(rewrite));
    std::printf("redo of the delete: median %.1f ms in all\n", median(redos));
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
    c.book().setSelectedIndex(50000);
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
    QDir().mkpath(home.path() + "/window");
    QDir().mkpath(home.path() + "/big");
    QDir().mkpath(home.path() + "/sort");
    // "delete" or "sort": that part alone (for a profiler).
    const QByteArray only = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (only.isEmpty())
        importInWindow(home.path() + "/window");
    if (only.isEmpty() || only == "delete")
        deleteInBigBook(home.path() + "/big");
    if (only.isEmpty() || only == "sort")
        sortBigBook(home.path() + "/sort");
    return 0;
}
