#pragma once

// Helpers for widget tests: driving the name list and modal windows as a
// user would.

#include "desktop/desktop.h"
#include "recordbook/recordlistbox.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QKeySequence>
#include <QTimer>
#include <memory>

// Recorded message boxes compare and print in test failures.
namespace desktop::script {
inline bool operator==(const Message& a, const Message& b) {
    return a.kind == b.kind && a.title == b.title && a.text == b.text;
}
inline char* toString(const Message& m) {
    return QTest::toString(QString::number(m.kind) + u' ' + m.title + u' ' + m.text);
}
} // namespace desktop::script

namespace testsupport {

// Selects row `row` of a list box with a mouse click, as a user would.
inline void clickRow(RecordListBox* list, int row) {
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    const QRect rect = list->visualRect(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Presses and releases the first key combination of `keys` on `widget`, as
// a keyboard does: window shortcuts get their chance first. Unlike
// QTest::keySequence it takes keys without a character too (the Copy key).
inline void pressKeys(QWidget* widget, const QKeySequence& keys) {
    const QKeyCombination combination = keys[0];
    QTest::sendKeyEvent(QTest::Press, widget, combination.key(), QString(),
                        combination.keyboardModifiers());
    QTest::sendKeyEvent(QTest::Release, widget, combination.key(), QString(),
                        combination.keyboardModifiers());
}

// Runs `action` once the next modal window has opened (for exec()-style
// windows), giving it that window.
template <typename Action> void whenModalOpens(Action action, int timeoutMs = 5000) {
    // Owned by the application, so that a timer still waiting when the
    // test ends is not a leak.
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, action, timeoutMs] {
        *waited += 10;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal || *waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            if (modal)
                action(modal);
        }
    });
    timer->start(10);
}

} // namespace testsupport
