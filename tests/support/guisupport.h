#pragma once

// Helpers for widget tests: driving the name list and modal windows as a
// user would.

#include "recordbook/recordlistbox.h"
#include "support/testsupport.h"
#include "windows/desktop.h"

#include <QApplication>
#include <QTimer>

namespace testsupport {

// Selects row `row` of a list box with a mouse click, as a user would.
inline void clickRow(RecordListBox* list, int row) {
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    const QRect rect = list->visualRect(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Runs `action` once the next modal window has opened (for exec()-style
// windows), giving it that window.
template <typename Action> void whenModalOpens(Action action, int timeoutMs = 5000) {
    auto* timer = new QTimer;
    auto* waited = new int(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, action, timeoutMs] {
        *waited += 10;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal || *waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete waited;
            if (modal)
                action(modal);
        }
    });
    timer->start(10);
}

} // namespace testsupport
