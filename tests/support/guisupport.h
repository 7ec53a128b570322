#pragma once

// Helpers for widget tests: driving the name list and modal windows as a
// user would.

#include "desktop/desktop.h"
#include "recordlist/recordlistbox.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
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

// The windows' parts and controls are found as a user's tools find them: by
// their object names (actions and menus by their texts). One that is
// missing ends the test run at once, naming it.
template <typename T = QWidget> T* child(const QObject& parent, const QString& name = {}) {
    T* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no %s named \"%s\" in %s", T::staticMetaObject.className(), qPrintable(name),
               qPrintable(parent.objectName()));
    return found;
}

inline RecordListBox* nameList(const QObject& window) {
    return child<RecordListBox>(window, QStringLiteral("nameList"));
}

inline QPushButton* button(const QObject& window, const char* name) {
    return child<QPushButton>(window, QString::fromUtf8(name));
}

// A menu item (or pop-up item) by its text, such as "导入记录包".
inline QAction* menuItem(const QObject& window, const char* text) {
    return child<QAction>(window, QString::fromUtf8(text));
}

// A menu by its title, such as "编辑" or the pop-up "打开项".
inline QMenu* menu(const QObject& window, const char* title) {
    return child<QMenu>(window, QString::fromUtf8(title));
}

// The six buttons and the seven "编辑" items of the commands on the selected
// record.
inline QList<QPushButton*> recordCommandButtons(const QObject& window) {
    QList<QPushButton*> buttons;
    for (const char* name : {"editButton", "deleteButton", "moveUpButton", "moveDownButton",
                             "copyButton", "openButton"})
        buttons << button(window, name);
    return buttons;
}
inline QList<QAction*> recordCommandItems(const QObject& window) {
    QList<QAction*> items;
    for (const char* text : {"修改记录", "删除记录", "选中项上移", "选中项下移", "复制地址",
                             "打开地址", "打开动画地址"})
        items << menuItem(window, text);
    return items;
}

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
