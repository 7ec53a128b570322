// Find box benchmark: a main window on a book of N records (100,000 unless
// given); each keystroke in the find box, from the key event to its match
// selected (the selection handler included), before the find box has summed
// up the records and after; the summary's building (its time, the longest
// turn of the event loop meanwhile, the memory it takes); then the search
// alone, without that summary and with it. Three books:
// - records as a collection has them (纸娃娃套装 and a number);
// - Chinese names of common characters, found by pinyin, by first letters
//   and by texts made to be slow ("zhzhzh...", a name near the end spelled
//   out, a text pasted at once);
// - the worst case for a search that tries each place in turn: long
//   addresses of one letter and a long needle that nearly matches
//   everywhere (the addresses shorter above 100,000 records, so that the
//   book stays at 200 MB).
// Aim: every keystroke at most 16 ms at 100,000 records, 50 ms at 1,000,000.
//
//   QT_QPA_PLATFORM=offscreen bench_find [records]

#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "desktop/desktop.h"
#include "recordlist/findbox.h"
#include "recordlist/recordlistpanel.h"
#include "text/findtext.h"
#include "text/gbktext.h"
#include "windows/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

// CPU time of this thread in ms: on a busy machine it shows the work that
// the wall-clock figure hides among the other processes' turns.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The memory this process holds, in MB.
double residentMb() {
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096 / 1e6 : 0;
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
    QString what;
    QString text;
    int key;
    Qt::KeyboardModifiers modifiers;
    int times = 1; // typed this often, the slowest one printed
};

// Each character of `text` typed as a key of its own.
QList<Case> typing(const QString& what, const QString& text) {
    QList<Case> cases;
    for (const QChar c : text)
        cases.append({QString(), QString(c), 0, {}});
    cases.front().what = what;
    return cases;
}

QList<Case> backspaces(const QString& what, int times) {
    return {{what, QString(), Qt::Key_Backspace, {}, times}};
}

// A whole-book search by itself, from row 0, that finds nothing.
struct Search {
    const char* what;
    QString text;
};

// Types `cases` into the find box, one after another, and prints the
// slowest keystroke of each named group (a case without a name joins the
// one before it). Returns the slowest of all in ms.
double typeCases(FindBox* box, const RecordBook& book, const QList<Case>& cases) {
    double worst = 0;
    Timing slowest;
    QString group;
    const auto print = [&] {
        if (!group.isEmpty())
            std::printf("%-40s %10.2f %10.2f %8d\n", qPrintable(group), slowest.ms, slowest.cpuMs,
                        book.selectedIndex());
    };
    for (const Case& c : cases) {
        if (!c.what.isEmpty()) {
            print();
            group = c.what;
            slowest = {};
        }
        for (int i = 0; i < c.times; ++i) {
            const Timing t = typeKey(box, c.text, c.key, c.modifiers);
            if (t.ms > slowest.ms)
                slowest = t;
            worst = std::max(worst, t.ms);
        }
    }
    print();
    return worst;
}

// Opens a main window on a data file of `content` in a fresh run directory
// and types `cases` into its find box, one after another, before the find
// box has summed up the records; then lets the event loop sum them up and
// types `cases` again from the same start. Then times each of `searches` by
// itself, without the summary and with it. Returns the slowest keystroke
// with the summary in ms, or a negative number on failure.
double runBook(const QString& title, const QByteArray& content, const QList<Case>& cases,
               const QList<Search>& searches) {
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    QDir::setCurrent(run.path());
    {
        QFile file(run.filePath("AvatarDate.vrk"));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return -1;
    }

    MainWindow w;
    w.show();
    QCoreApplication::processEvents();
    auto* box = w.findChild<FindBox*>();
    const int selected = w.book().selectedIndex();
    const double memoryBefore = residentMb();
    box->open();

    std::printf("%s\n%-40s %10s %10s %8s\n", qPrintable(title), "keystroke, no summary yet", "ms",
                "cpu ms", "row");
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
    // What it holds: a summary, a flag and a failure a record.
    const double heldMb =
        double(w.book().count()) * double(sizeof(RecordSummary) + 1 + sizeof(quint16)) / 1e6;
    std::printf("summary built in %.2f ms (%.2f ms CPU), longest event loop turn %.2f ms; "
                "it holds %.1f MB (resident memory %+.1f MB)\n",
                double(building.nsecsElapsed()) / 1e6, threadCpuMs() - cpuStart, longestTurn,
                heldMb, residentMb() - memoryBefore);

    box->clear();
    w.collection().select(selected);
    std::printf("%-40s %10s %10s %8s\n", "keystroke, summary built", "ms", "cpu ms", "row");
    const double worst = typeCases(box, w.book(), cases);

    // At least 5 runs of each, the best one printed; fewer when one takes
    // seconds. With the summary, what the runs before learnt is forgotten
    // before each.
    for (const Search& search : searches) {
        const FindText text(search.text);
        for (const bool withSummary : {false, true}) {
            QElapsedTimer timer;
            QElapsedTimer total;
            total.start();
            Timing best{1e12, 1e12};
            for (int i = 0; i < 5 && (i == 0 || total.elapsed() < 2000); ++i) {
                box->summary().forgetTexts();
                const double cpuStart = threadCpuMs();
                timer.start();
                const int row =
                    findRecordRow(w.book(), text, 0, 1, withSummary ? &box->summary() : nullptr);
                best.ms = std::min(best.ms, double(timer.nsecsElapsed()) / 1e6);
                best.cpuMs = std::min(best.cpuMs, threadCpuMs() - cpuStart);
                if (row != -1)
                    return -2;
            }
            std::printf("%-40s %10.2f %10.2f\n",
                        qPrintable(QString::fromUtf8(search.what) +
                                   (withSummary ? ", summary" : ", no summary")),
                        best.ms, best.cpuMs);
        }
    }
    std::printf("\n");
    return worst;
}

QByteArray address(int i) {
    return "|http://zarvik.example/avatar/" + QByteArray::number(i * 7) + ".html\r\n";
}

// Names of two to seven of GBK's 3,755 most common characters, some with
// a number or a Latin word; at `special` rows, the names given there.
QByteArray chineseNames(int records, const QList<std::pair<int, const char*>>& special) {
    QRandomGenerator random(20261221);
    QByteArray content;
    content.reserve(qsizetype(records) * 50);
    for (int i = 0; i < records; ++i) {
        const auto given = std::find_if(special.begin(), special.end(),
                                        [i](const auto& entry) { return entry.first == i; });
        if (given != special.end()) {
            content += gbk::fromUtf8(given->second) + address(i);
            continue;
        }
        if (random.bounded(10) == 0)
            content += "Vivi";
        for (int n = random.bounded(2, 8); n > 0; --n) {
            // Level 1: lead bytes B0 to D7, trail bytes A1 to FE, but for the
            // last five of D7.
            const int lead = random.bounded(0xB0, 0xD8);
            const int trail = random.bounded(0xA1, lead == 0xD7 ? 0xFA : 0xFF);
            content += char(lead);
            content += char(trail);
        }
        if (random.bounded(4) == 0)
            content += QByteArray::number(random.bounded(1, 100));
        content += address(i);
    }
    return content;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    desktop::script::enable();
    const int records = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    const QString count = QLocale(QLocale::English).toString(records);
    std::printf("bench_find, %s records\n\n", qPrintable(count));

    // Names and addresses as a collection has them. Typed one after another:
    // a name near the end, then next and previous matches, a text that
    // matches nothing, and an address; the name by pinyin. The search
    // alone: a Chinese text found nowhere, and its pinyin.
    QByteArray content;
    content.reserve(qsizetype(records) * 60);
    for (int i = 0; i < records; ++i)
        content += gbk::fromUtf8("纸娃娃套装") + QByteArray::number(i) + address(i);
    const QString last = QString::number(records - 1);
    QList<Case> usualCases;
    for (qsizetype i = 0; i < last.size(); ++i)
        usualCases.append({QStringLiteral("type ") + last.left(i + 1), last.mid(i, 1), 0, {}});
    usualCases += QList<Case>{
        {"F3", "", Qt::Key_F3, {}},
        {"Shift+F3", "", Qt::Key_F3, Qt::ShiftModifier},
        {"type " + last + "x (nothing)", "x", 0, {}},
        {"Backspace", "", Qt::Key_Backspace, {}},
    };
    usualCases += backspaces("Backspace to empty", int(last.size()));
    usualCases += typing("type zwwtz" + last + " (pinyin)", "zwwtz" + last);
    usualCases += typing("type on: x (nothing)", "x");
    const double usual = runBook(count + " records as a collection has them", content, usualCases,
                                 {{"search alone, no match", QStringLiteral("长袍")},
                                  {"search alone, pinyin, no match", QStringLiteral("changpao")}});
    content = QByteArray();

    // Chinese names, searched from the first row: 小红 and 长发公主 near the
    // end, found by pinyin and by first letters; texts that match ever
    // fewer names, and then none, typed on; a long text pasted at once.
    const int nearEnd = records - records / 50;
    content = chineseNames(records, {{nearEnd, "小红的兔子"}, {nearEnd + 1, "长发公主"}});
    const QString zh = QStringLiteral("zh").repeated(20);
    const QList<Case> chineseCases =
        typing("type xiaohongdetuzi", "xiaohongdetuzi") + backspaces("Backspace to empty", 14) +
        typing("type xhdtz (initials)", "xhdtz") + backspaces("Backspace to empty", 5) +
        typing("type zhangfagongzhu", "zhangfagongzhu") + backspaces("Backspace to empty", 14) +
        typing("type zfgz (initials)", "zfgz") + backspaces("Backspace to empty", 4) +
        typing("type zhzh.. (40 letters)", zh) + backspaces("Backspace to empty", 40) +
        typing("type shishishi.. (30 letters)", QStringLiteral("shi").repeated(10)) +
        backspaces("Backspace to empty", 30) +
        QList<Case>{{"paste zhzh.. (1,000 letters)", QStringLiteral("zh").repeated(500), 0, {}},
                    {"Backspace", "", Qt::Key_Backspace, {}},
                    {"Ctrl+A, Backspace", "", Qt::Key_A, Qt::ControlModifier},
                    {"", "", Qt::Key_Backspace, {}}} +
        QList<Case>{{"paste xiaohong (8 letters)", QStringLiteral("xiaohong"), 0, {}},
                    {"F3", "", Qt::Key_F3, {}},
                    {"Shift+F3", "", Qt::Key_F3, Qt::ShiftModifier}};
    const double chinese =
        runBook(count + " records with Chinese names", content, chineseCases,
                {{"search alone, zhzh.. (40 letters)", zh},
                 {"search alone, xiaohongdetuzz", QStringLiteral("xiaohongdetuzz")},
                 {"search alone, 1,000 letters", QStringLiteral("zh").repeated(500)}});
    content = QByteArray();

    // The worst case for a search that tries each place in turn: addresses
    // of 2,000 times one letter (fewer for more than 100,000 records) and a
    // needle of half as many characters that nearly matches everywhere.
    // Each "a" is found in the selected record at once; the "b" that
    // completes the needle is found nowhere.
    const int length = int(std::min<qint64>(2000, 200'000'000 / records));
    const QByteArray letters(length, 'a');
    QByteArray repetitive;
    repetitive.reserve(qsizetype(records) * (length + 15));
    for (int i = 0; i < records; ++i)
        repetitive += gbk::fromUtf8("记录") + QByteArray::number(i) + '|' + letters + "\r\n";
    const double worstCase = runBook(
        QStringLiteral("%1 records of %2 times \"a\", a needle of %3")
            .arg(count)
            .arg(length)
            .arg(length / 2),
        repetitive,
        {
            {QStringLiteral("type a (%1 times)").arg(length / 2 - 1), "a", 0, {}, length / 2 - 1},
            {"type b (nothing)", "b", 0, {}},
            {"Backspace", "", Qt::Key_Backspace, {}},
            {"F3", "", Qt::Key_F3, {}},
            {"Shift+F3", "", Qt::Key_F3, Qt::ShiftModifier},
        },
        {
            {"search alone, a..ab", QString(length / 2 - 1, QLatin1Char('a')) + "b"},
            // Its rarest byte, "a", is everywhere: nothing to skip.
            {"search alone, ab..ba", "a" + QString(length / 2 - 2, QLatin1Char('b')) + "a"},
        });
    if (usual < 0 || chinese < 0 || worstCase < 0)
        return 1;
    const double worst = std::max({usual, chinese, worstCase});
    const double aim = records <= 100000 ? 16 : 50;
    std::printf("worst keystroke %.2f ms (aim: at most %.0f ms) %s\n", worst, aim,
                worst <= aim ? "ok" : "MISSED");
    return 0;
}
