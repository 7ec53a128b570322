#pragma once

// The window that shows how far a long piece of work is: one or more lines
// of text, a bar, optionally a list of lines that grows as the work goes, and
// "取消". It is window-modal over its parent, so the main window takes no
// input meanwhile (or modal over every window, holdsEveryWindow). 取消, Esc
// and the close box all ask for a stop.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    struct Parts {
        // The object names of the text lines, top down; each line shows
        // plain text.
        QStringList lines;
        int lineMinimumWidth = 0; // 0: as the text needs
        // The object name of a list under the bar; no list when empty.
        QString list;
        int listHeight = 90;
        // A width that the window keeps, its height then fixed to what its
        // parts need; 0: the layout decides both.
        int fixedWidth = 0;
        // A stop request leaves the window up until the work has stopped;
        // otherwise the window closes at once.
        bool staysOnCancel = false;
        // Modal over every window of the program, not its parent's alone:
        // for work on the collection's files off the event loop, which no
        // other window may change meanwhile.
        bool holdsEveryWindow = false;
    };

    ProgressWindow(QWidget* parent, const QString& objectName, const QString& title,
                   const Parts& parts);

    void setLine(int line, const QString& text);
    // The bar at `value` of 0 .. `maximum`.
    void setBar(int value, int maximum);
    // A line at the end of the list.
    void addListLine(const QString& text);
    void setCancelEnabled(bool enabled);

signals:
    // 取消, Esc or the close box.
    void cancelRequested();

protected:
    void reject() override;

private:
    QList<QLabel*> m_lines;
    QProgressBar* m_bar = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_staysOnCancel = false;
};
