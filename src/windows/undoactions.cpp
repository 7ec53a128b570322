#include "windows/undoactions.h"

#include "core/collection/collection.h"
#include "desktop/changenotmade.h"
#include "desktop/desktop.h"
#include "desktop/stepprogress.h"
#include "preview/previewpanel.h"

#include "core/collection/history.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

UndoActions::UndoActions(Collection& collection, PreviewPanel* preview, QMenu* editMenu,
                         QWidget* window)
    : QObject(window), m_collection(collection), m_preview(preview), m_window(window) {
    QMenu* menu = editMenu;
    menu->addSeparator();
    const auto make = [&](const QString& text, const QList<QKeySequence>& keys) {
        QAction* item = menu->addAction(text);
        item->setObjectName(text);
        item->setShortcuts(keys);
        item->setShortcutContext(Qt::WindowShortcut);
        window->addAction(item);
        return item;
    };
    m_undo = make(QStringLiteral("撤销"), {QKeySequence(Qt::CTRL | Qt::Key_Z)});
    m_redo = make(QStringLiteral("重做"), {QKeySequence(Qt::CTRL | Qt::Key_Y),
                                           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    connect(m_undo, &QAction::triggered, this, &UndoActions::undo);
    connect(m_redo, &QAction::triggered, this, &UndoActions::redo);

    connect(m_collection.history(), &History::changed, this, &UndoActions::refresh);
    // While a batch capture runs, its pictures are one step still open.
    connect(preview, &PreviewPanel::batchStarted, this, &UndoActions::refresh);
    connect(preview, &PreviewPanel::batchFinished, this, &UndoActions::refresh);
    refresh();
}

void UndoActions::refresh() {
    const History* history = m_collection.history();
    const auto label = [](const QString& verb, const QString& step) {
        return step.isEmpty() ? verb : verb + u' ' + step;
    };
    m_undo->setText(label(QStringLiteral("撤销"), history->undoText()));
    m_redo->setText(label(QStringLiteral("重做"), history->redoText()));
    const bool batchRunning = m_preview->batchRunning();
    m_undo->setEnabled(history->canUndo() && !batchRunning);
    m_redo->setEnabled(history->canRedo() && !batchRunning);
}

void UndoActions::undo() {
    step(true);
}

void UndoActions::redo() {
    step(false);
}

void UndoActions::step(bool back) {
    Collection& collection = m_collection;
    const History* history = collection.history();
    if (m_preview->batchRunning() || !(back ? history->canUndo() : history->canRedo()))
        return;
    if (!m_preview->confirmLeave())
        return;
    // A step of many files (a restore's) does its work off the event loop,
    // with its progress and 取消 after half a second.
    ChangeError result;
    {
        // Over the window the key was pressed in (the gallery, a check
        // window), which may lie over the main window.
        QWidget* over = QApplication::activeWindow() ? QApplication::activeWindow() : m_window;
        const QString text = back ? history->undoText() : history->redoText();
        StepProgress progress(
            over, back ? QStringLiteral("undoProgress") : QStringLiteral("redoProgress"),
            back ? QStringLiteral("撤销") : QStringLiteral("重做"),
            (back ? QStringLiteral("正在撤销“%1”…") : QStringLiteral("正在重做“%1”…")).arg(text));
        const auto carryOn = [&progress](qint64 done, qint64 total) {
            return progress.update(done, total);
        };
        result = back ? collection.undo(carryOn) : collection.redo(carryOn);
    }
    // Another program's change of the data file is never written over; the
    // file can be read again as it stands (the window follows reloaded()).
    if (result.ok())
        emit stepTaken();
    else
        tellChangeNotMade(collection, result);
    refresh();
}
