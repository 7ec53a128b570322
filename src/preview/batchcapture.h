#pragma once

// Capturing every missing preview picture in one run: each record whose name
// has no cached picture is loaded in the live page view, left to settle and
// captured as "保存图片" would, one after the other, while a progress window
// shows how far the run is.

#include "recordbook/recordfile.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;

class BatchCapture : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int loadTimeoutMs = 30000; // from the navigation to the end of the load
        int grabIntervalMs = 250;  // between two grabs of the frame
        int settleMs = 1000;       // unchanged this long: settled
        int settleLimitMs = 10000; // from the end of the load; then skipped
    };

    // `frame` is the clip frame that is captured; the page view lies inside
    // it, already moved by the page-view offsets. `pageView` gives that view,
    // starting the engine the first time, or nullptr when it cannot start.
    // The run stops when the frame's window closes.
    BatchCapture(QWidget* frame, std::function<QWidget*()> pageView, QObject* parent = nullptr);
    ~BatchCapture() override;

    void setTiming(const Timing& timing) { m_timing = timing; }

    // The records to capture, in book order: one for each name without a
    // file in the cache folder, the first record of that name.
    static QList<Record> MissingPictures(const QList<Record>& records);

    // Asks whether to go on, starts the engine and the run, and returns. False
    // when nothing started (nothing missing, the answer was Cancel, or the
    // engine cannot start); started() and finished() are then not emitted.
    bool start(const QList<Record>& records);
    bool isRunning() const { return m_running; }
    // Stops after the current record.
    void cancel();

    int savedCount() const { return m_saved; }
    int skippedCount() const { return m_skipped; }
    // The progress window while the run goes on.
    QDialog* progressWindow() const;

    // Texts of the run's boxes.
    static QString QuestionText(int missing);
    static QString NothingMissingText();
    static QString FinishedText(int saved, int skipped, bool cancelled);

signals:
    // The first page is about to load: show the frame, lock the commands.
    void started();
    void recordStarted(const QByteArray& name);
    void recordDone(const QByteArray& name, bool saved);
    // The run has ended: after the final box, or at once when the window
    // closed. Refresh the panel here.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onLoadFinished(bool ok);

private:
    enum class Step { Idle, Loading, Settling };

    void next();
    void grabFrame();
    void endRecord(bool saved);
    void finish(bool windowClosed);
    void showProgress();
    void updateProgress();

    QPointer<QWidget> m_frame;
    std::function<QWidget*()> m_pageViewSource;
    QPointer<QWidget> m_pageView;
    QPointer<QWidget> m_window;
    QMetaObject::Connection m_quitConnection;
    Timing m_timing;

    QList<Record> m_records;
    qsizetype m_next = 0;
    int m_saved = 0;
    int m_skipped = 0;
    bool m_running = false;
    bool m_cancelled = false;

    Step m_step = Step::Idle;
    QByteArray m_name;
    QTimer m_loadTimeout;
    QTimer m_grabTimer;
    QElapsedTimer m_sinceLoad;
    QImage m_lastFrame;
    int m_unchangedGrabs = 0;

    QPointer<QDialog> m_progress;
    QLabel* m_countLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
