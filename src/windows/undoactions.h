#pragma once

// "撤销" and "重做" at the end of the main window's "编辑" menu: each shows
// the step it would take back or make again ("撤销 删除记录"), is disabled
// when there is none (and while a batch capture runs), and answers Ctrl+Z,
// and Ctrl+Y or Ctrl+Shift+Z, while the main window is active. With a
// capture pending the preview panel's guard question comes first. After
// the step, the window shows the selection it restored as a fresh
// selection would; a step that could not be done says why.

#include <QObject>

class MainWindow;
class QAction;

class UndoActions : public QObject {
    Q_OBJECT
public:
    // Adds the two items to `window`'s 编辑 menu, after a separator.
    explicit UndoActions(MainWindow* window);

    QAction* undoAction() const { return m_undo; }
    QAction* redoAction() const { return m_redo; }

public slots:
    void undo();
    void redo();

private:
    void step(bool back);
    void refresh();
    // The window as after a fresh selection of what the book selects now.
    void showSelection();

    MainWindow* m_window;
    QAction* m_undo;
    QAction* m_redo;
    bool m_batchRunning = false;
};
