#pragma once

// What the tests of the live page and the batch capture share: a book of
// records, the main window over pages of a server of its own, the files of
// a folder, a download as the user starts it, the batch run's window and
// state, the capture against the test pattern, and a run started through
// the menu item.

#include "capturefile.h"
#include "pageserver.h"
#include "preview/batchcapture.h"
#include "preview/previewpanel.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <functional>
#include <optional>

namespace pagerun {

using pagepattern::LateSpot;
using testsupport::g;

inline QByteArray bookOf(const QList<std::pair<const char*, QByteArray>>& records) {
    QByteArray book;
    for (const auto& [name, address] : records)
        book += g(name) + '|' + address + "\r\n";
    return book;
}

// A record of a scene's book: its name, and a path on the scene's server
// ("/plain") or an address of its own ("file:///etc/hostname").
using PageRecord = std::pair<const char*, QByteArray>;

// The main window over a book of pages of a loopback server of its own, in
// a run folder of its own. The server listens from the start, so that pages
// that name its port can be served; files of the run folder are written
// before open().
struct Scene {
    pagepattern::RouteServer server;
    testsupport::RunDirectory run;
    std::optional<MainWindow> window;
    const bool listening = server.listen();

    // Writes the book of `records`, then makes the window, places it with
    // `place` when given, and shows it. False when any of it fails.
    bool open(const QList<PageRecord>& records,
              const std::function<void(MainWindow&)>& place = {}) {
        QList<std::pair<const char*, QByteArray>> book;
        for (const auto& [name, where] : records)
            book.append({name, where.startsWith('/') ? server.address(where) : where});
        if (!listening || !testsupport::writeBytes(run.file("AvatarDate.vrk"), bookOf(book)))
            return false;
        window.emplace();
        if (place)
            place(*window);
        window->show();
        return QTest::qWaitForWindowExposed(&*window);
    }
};

inline QDialog* progressWindow(MainWindow& w) {
    return w.findChild<QDialog*>(QStringLiteral("batchProgress"));
}

inline QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

inline bool recordCommandsEnabled(MainWindow& w) {
    for (QPushButton* button : testsupport::recordCommandButtons(w))
        if (button->isEnabled())
            return true;
    for (QAction* item : testsupport::recordCommandItems(w))
        if (item->isEnabled())
            return true;
    return false;
}

// The capture shows the pattern page at the page-view offsets (top, left),
// with `spot` in the top-left quarter when it is valid.
inline void verifyPattern(const QByteArray& bmp, QPoint offsets = {},
                          const QColor& spot = QColor()) {
    capturefile::verifyHeader(bmp);
    if (QTest::currentTestFailed())
        return;
    for (int y = 0; y < 252; y += 3) {
        for (int x = 0; x < 352; x += 3) {
            const QPoint page = QPoint(x, y) + pagepattern::Area.topLeft() - offsets;
            const QColor expected =
                spot.isValid() && LateSpot.contains(page) ? spot : pagepattern::colourAt(page);
            if (capturefile::pixel(bmp, x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3, not %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(capturefile::pixel(bmp, x, y).name(), expected.name())));
        }
    }
}

// Limits that a page that paints does not reach on a busy machine; a test
// of a limit sets its own.
inline BatchCapture::Timing generousTiming() {
    BatchCapture::Timing timing;
    timing.blankLimitMs = 10000;
    timing.settleLimitMs = 20000;
    return timing;
}

// Starts a run through the menu item with OK in the question box.
inline BatchCapture* startRun(MainWindow& w,
                              const BatchCapture::Timing& timing = generousTiming()) {
    desktop::script::queueAnswer(true);
    testsupport::menuItem(w, "批量下载缺失图片…")->trigger();
    auto* batch = w.findChild<BatchCapture*>();
    if (batch)
        batch->setTiming(timing);
    return batch;
}

// Selects the record at `row`, dropping a capture that is pending, and
// clicks 下载图片 with OK in the tip box.
inline void download(MainWindow& w, int row) {
    if (testsupport::child<PreviewPanel>(w)->capturePending())
        desktop::script::queueAnswer(true);
    testsupport::clickRow(testsupport::nameList(w), row);
    desktop::script::queueAnswer(true);
    QTest::mouseClick(testsupport::child<QPushButton>(w, QStringLiteral("downloadButton")),
                      Qt::LeftButton);
}

} // namespace pagerun
