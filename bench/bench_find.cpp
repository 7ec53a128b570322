// Find box benchmark: a main window on a book of 100,000 records; each
// keystroke in the find box, from the key event to its match selected (the
// selection handler included), before the find box has summed up which
// bytes each record holds and after; then the search alone, without that
// summary and with it. Two books: records as
// a collection has them, and the worst case for a search that tries each
// place in turn (long addresses of one letter, a long needle that nearly
// matches everywhere). Aim: every keystroke at most 16 ms.
//
//   QT_QPA_PLATFORM=offscreen bench_find

#include "core/files/paths.h"
#include "core/collection/recordbook.h"
#include "desktop/desktop.h"
#include "recordlist/findbox.h"
#include "recordlist/recordlistpanel.h"
#include "text/gbktext.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

constexpr int Records = 100000;

// CPU time of this thread in ms: on a busy machine it shows the work that
// the wall-clock figure hides among the other processes' turns.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Timing {
    double ms = 0;
    double cpuMs = 0;
};

Timing typeKey(QWidget* box, const QString& text, int key = 0,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QElapsedTimer timer;
    const double cpuStart = threadCpuMs();
    timer.start();
    if (key == 0) {
        // Text as an input method or a key hands it over.
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(box, &commit);
    } else {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(box, &press);
    }
    return {double(timer.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart};
}

struct Case {
    const char* what;
    QString text;
    int key;
    Qt::KeyboardModifiers modifiers;
    int times = 1; // typed this often, the slowest one printed
};

// A whole-book search by itself, from row 0, that finds nothing.
struct Search {
    const char* what;
    QByteArray needle;
};

// Types `cases` into the find box, one after another, and prints each
// slowest keystroke. Returns the slowest of all in ms.
double typeCases(FindBox* box, const RecordBook& book, const QList<Case>& cases) {
    double worst = 0;
    for (const Case& c : cases) {
        Timing slowest;
        for (int i = 0; i < c.times; ++i) {
            const Timing t = typeKey(box, c.text, c.key, c.modifiers);
            if (t.ms > slowest.ms)
                slowest = t;
        }
        worst = std::max(worst, slowest.ms);
        std::printf("%-28s %10.2f %10.2f %8d\n", c.what, slowest.ms, slowest.cpuMs,
                    book.selectedIndex());
    }
    return worst;
}

// Opens a main window on a data file of `content` in a fresh run directory
// and types `cases` into its find box, one after another, before the find
// box has summed up the records (as the search was without the summary);
// then lets the event loop sum them up and types `cases` again from the
// same start. Then times each of `searches` by itself, without the summary
// and with it. Returns the slowest keystroke with the summary in ms, or a
// negative number on failure.
double runBook(const char* title, const QByteArray& content, const QList<Case>& cases,
               const QList<Search>& searches) {
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    QDir::setCurrent(run.path());
    QFile file(run.filePath("AvatarDate.vrk"));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return -1;
    file.close();

    MainWindow w;
    w.show();
    QCoreApplication::processEvents();
    FindBox* box = w.findChild<FindBox*>();
    const int selected = w.book().selectedIndex();
    box->open();

    std::printf("%s\n%-28s %10s %10s %8s\n", title, "keystroke, no summary yet", "ms", "cpu ms",
                "row");
    if (box->summary().complete())
        return -3;
    typeCases(box, w.book(), cases);

    // The summary is built from the event loop while the program idles: the
    // whole time it takes, and the longest turn of the event loop, which is
    // what a keystroke meanwhile may wait. The repaints that the keystrokes
    // above left pending go first, apart.
    QCoreApplication::sendPostedEvents();
    QElapsedTimer building;
    QElapsedTimer turn;
    double longestTurn = 0;
    const double cpuStart = threadCpuMs();
    building.start();
    while (!box->summary().complete()) {
        turn.start();
        QCoreApplication::processEvents();
        longestTurn = std::max(longestTurn, double(turn.nsecsElapsed()) / 1e6);
    }
    std::printf("summary built in %.2f ms (%.2f ms CPU), longest event loop turn %.2f ms\n",
                double(building.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart, longestTurn);

    box->clear();
    w.book().setSelectedIndex(selected);
    std::printf("%-28s %10s %10s %8s\n", "keystroke, summary built", "ms", "cpu ms", "row");
    const double worst = typeCases(box, w.book(), cases);

    // At least 5 runs of each, the best one printed; fewer when one takes
    // seconds.
    for (const Search& search : searches) {
        for (const bool withSummary : {false, true}) {
            QElapsedTimer timer;
            QElapsedTimer total;
            total.start();
            Timing best{1e12, 1e12};
            for (int i = 0; i < 5 && (i == 0 || total.elapsed() < 2000); ++i) {
                const double cpuStart = threadCpuMs();
                timer.start();
                const int row = findRecordRow(w.book(), search.needle, 0, 1,
                                              withSummary ? &box->summary() : nullptr);
                best.ms = std::min(best.ms, double(timer.nsecsElapsed()) / 1e6);
                best.cpuMs = std::min(best.cpuMs, threadCpuMs() - cpuStart);
                if (row != -1)
                    return -2;
            }
            std::printf("%-36s %10.2f %10.2f\n",
                        qPrintable(QString::fromUtf8(search.what) +
                                   (withSummary ? ", summary" : ", no summary")),
                        best.ms, best.cpuMs);
        }
    }
    std::printf("\n");
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    desktop::script::enable();

    // Names and addresses as a collection has them.
    QByteArray content;
    content.reserve(Records * 60);
    for (int i = 0; i < Records; ++i)
        content += gbk::fromUtf8("纸娃娃套装") + QByteArray::number(i) +
                   "|http://zarvik.example/avatar/" + QByteArray::number(i * 7) + ".html\r\n";
    // Typed one after another: a name near the end, then next and previous
    // matches, a text that matches nothing, and an address. The search
    // alone: a Chinese text found nowhere.
    const double usual = runBook("100,000 records as a collection has them", content,
                                 {
                                     {"type 9", "9", 0, {}},
                                     {"type 99", "9", 0, {}},
                                     {"type 999", "9", 0, {}},
                                     {"type 9999", "9", 0, {}},
                                     {"type 99999", "9", 0, {}},
                                     {"F3", "", Qt::Key_F3, {}},
                                     {"Shift+F3", "", Qt::Key_F3, Qt::ShiftModifier},
                                     {"type 99999x (nothing)", "x", 0, {}},
                                     {"Backspace", "", Qt::Key_Backspace, {}},
                                 },
                                 {{"search alone, no match", gbk::fromUtf8("长袍")}});
    content = QByteArray();

    // The worst case for a search that tries each place in turn: addresses
    // of 2,000 times one letter and a needle of 1,000 characters that
    // nearly matches everywhere. Each "a" is found in the selected record
    // at once; the "b" that completes the needle is found nowhere.
    const QByteArray address(2000, 'a');
    QByteArray repetitive;
    repetitive.reserve(Records * 2015);
    for (int i = 0; i < Records; ++i)
        repetitive += gbk::fromUtf8("记录") + QByteArray::number(i) + '|' + address + "\r\n";
    const double worstCase =
        runBook("100,000 records of 2,000 times \"a\", a needle of 1,000", repetitive,
                {
                    {"type a (999 times)", "a", 0, {}, 999},
                    {"type b (nothing)", "b", 0, {}},
                    {"Backspace", "", Qt::Key_Backspace, {}},
                    {"F3", "", Qt::Key_F3, {}},
                    {"Shift+F3", "", Qt::Key_F3, Qt::ShiftModifier},
                },
                {
                    {"search alone, a..ab", QByteArray(999, 'a') + "b"},
                    // Its rarest byte, "a", is everywhere: nothing to skip.
                    {"search alone, ab..ba", "a" + QByteArray(998, 'b') + "a"},
                });
    if (usual < 0 || worstCase < 0)
        return 1;
    const double worst = std::max(usual, worstCase);
    std::printf("worst keystroke %.2f ms (aim: at most 16 ms) %s\n", worst,
                worst <= 16 ? "ok" : "MISSED");
    return 0;
}
