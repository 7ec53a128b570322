#pragma once

// The progress of one long change of the collection (a restore, the undo or
// redo of one or of an import): nothing for half a second, then a window
// with a line of text, a bar and "取消". Until the window shows, the windows
// repaint but take no input; then it is modal over every window of the
// program. After 取消 it says "正在撤回…" until the work has gone back.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>

class ProgressWindow;
class QWidget;

class StepProgress {
public:
    StepProgress(QWidget* parent, const QString& objectName, const QString& title,
                 const QString& text);
    ~StepProgress();
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;

    // `done` of `total` are done (the bar stays empty while `total` is 0);
    // lets the windows repaint. False once the user has cancelled.
    bool update(qint64 done, qint64 total);

    // How long the work runs before the window shows (tests shorten it).
    static void setDelay(int ms);

private:
    QWidget* m_parent;
    QString m_objectName;
    QString m_title;
    QString m_text;
    QElapsedTimer m_started;
    QPointer<ProgressWindow> m_window;
    bool m_cancelled = false;
};
