// Find box benchmark: a main window on a book of 100,000 records; each
// keystroke in the find box, from the key event to its match selected (the
// selection handler included), and the search alone. Aim: every keystroke
// at most 16 ms.
//
//   QT_QPA_PLATFORM=offscreen bench_find

#include "desktop/desktop.h"
#include "recordbook/findbox.h"
#include "recordbook/recordlistpanel.h"
#include "text/gbktext.h"
#include "text/paths.h"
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

namespace {

constexpr int Records = 100000;

double typeKey(QWidget* box, const QString& text, int key = 0,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QElapsedTimer timer;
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
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    desktop::script::enable();
    QTemporaryDir run;
    paths::setRunDirectory(run.path());
    QDir::setCurrent(run.path());
    QByteArray content;
    content.reserve(Records * 60);
    for (int i = 0; i < Records; ++i)
        content += gbk::fromUtf8("纸娃娃套装") + QByteArray::number(i) +
                   "|http://zarvik.example/avatar/" + QByteArray::number(i * 7) + ".html\r\n";
    QFile file(run.filePath("AvatarDate.vrk"));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return 1;
    file.close();

    MainWindow w;
    w.show();
    app.processEvents();
    w.recordList()->findBox()->open();

    struct Case {
        const char* what;
        QString text;
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    // Typed one after another: a name near the end, then next and previous
    // matches, a text that matches nothing, and an address.
    const QList<Case> cases = {
        {"type 9", "9", 0, {}},
        {"type 99", "9", 0, {}},
        {"type 999", "9", 0, {}},
        {"type 9999", "9", 0, {}},
        {"type 99999", "9", 0, {}},
        {"F3", "", Qt::Key_F3, {}},
        {"Shift+F3", "", Qt::Key_F3, Qt::ShiftModifier},
        {"type 99999x (nothing)", "x", 0, {}},
        {"Backspace", "", Qt::Key_Backspace, {}},
    };
    double worst = 0;
    std::printf("%-28s %10s %8s\n", "keystroke", "ms", "row");
    for (const Case& c : cases) {
        const double ms = typeKey(w.recordList()->findBox(), c.text, c.key, c.modifiers);
        worst = std::max(worst, ms);
        std::printf("%-28s %10.2f %8d\n", c.what, ms, w.book().selectedIndex());
    }
    // A whole-book search by itself: a Chinese text found nowhere, from row 0.
    const QByteArray needle = gbk::fromUtf8("长袍");
    QElapsedTimer timer;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        timer.start();
        const int row = FindRecordRow(w.book(), needle, 0, 1);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
        if (row != -1)
            return 2;
    }
    std::printf("%-28s %10.2f\n", "search alone, no match", best);
    std::printf("worst keystroke %.2f ms (aim: at most 16 ms) %s\n", worst,
                worst <= 16 ? "ok" : "MISSED");
    return 0;
}
