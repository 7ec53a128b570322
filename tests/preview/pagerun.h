#pragma once

// What the tests of the live page and the batch capture share: a book of
// records, the files of a folder, a download as the user starts it, the
// batch run's window and state, the capture against the test pattern, and
// a run started through the menu item.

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

namespace pagerun {

using pagepattern::LateSpot;
using testsupport::g;

inline QByteArray bookOf(const QList<std::pair<const char*, QByteArray>>& records) {
    QByteArray book;
    for (const auto& [name, address] : records)
        book += g(name) + '|' + address + "\r\n";
    return book;
}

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
