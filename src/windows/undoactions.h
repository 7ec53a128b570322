#pragma once

// "撤销" and "重做" at the end of the main window's "编辑" menu: each shows
// the step it would take back or make again ("撤销 删除记录"), is disabled
// when there is none (and while a batch capture runs), and answers Ctrl+Z,
// and Ctrl+Y or Ctrl+Shift+Z, while the main window is active (and in the
// windows the two actions are added to). With a
// capture pending the preview panel's guard question comes first. A step of
// files alone (a restore's) runs off the event loop; after half a second a
// window shows its progress ("正在撤销“恢复以前的版本”…") and 取消. After
// the step, stepTaken() lets the window show the selection it restored as
// a fresh selection would; a step that could not be done says why. When
// another program changed the data file, the step is refused and the user
// is offered to read the file again (Collection::reload()).

#include <QObject>

class Collection;
class PreviewPanel;
class QAction;
class QMenu;
class QWidget;

class UndoActions : public QObject {
    Q_OBJECT
public:
    // Adds the two items to `editMenu`, after a separator; their keys work
    // while `window` is active.
    UndoActions(Collection& collection, PreviewPanel* preview, QMenu* editMenu, QWidget* window);

    QAction* undoAction() const { return m_undo; }
    QAction* redoAction() const { return m_redo; }

public slots:
    void undo();
    void redo();

signals:
    // A step was taken back or made again: the book's selection, the
    // pictures and the header picture may all have changed.
    void stepTaken();

private:
    void step(bool back);
    void refresh();

    Collection& m_collection;
    PreviewPanel* m_preview;
    QWidget* m_window;
    QAction* m_undo;
    QAction* m_redo;
};
