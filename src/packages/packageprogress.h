#pragma once

// The progress window of a long export or import: what is being done, how
// many files or records of how many, and "取消". It appears only when the
// work has taken more than half a second; until then, and while it shows,
// the work lets the windows repaint. It is modal over every window, so none
// takes input meanwhile.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class ProgressWindow;
class QWidget;

class PackageProgress : public QObject {
    Q_OBJECT
public:
    explicit PackageProgress(QWidget* window);
    ~PackageProgress() override;

    // The stage now under way, e.g. ("正在导出记录包", "个文件").
    void setStage(const QString& what, const QString& unit);
    // `done` of `total` are done. False once the user has cancelled.
    bool update(qint64 done, qint64 total);
    bool cancelled() const { return m_cancelled; }
    // Closes the window (before the closing message).
    void finish();

    // How long the work runs before the window shows, and how often the
    // windows repaint meanwhile (tests shorten both).
    static void setTimings(int showAfterMs, int repaintEveryMs);

private:
    void createWindow();
    void showCounts();

    QWidget* m_parent;
    QPointer<ProgressWindow> m_window;
    QElapsedTimer m_started;
    QElapsedTimer m_sinceRepaint;
    QString m_what;
    QString m_unit;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_cancelled = false;
};
