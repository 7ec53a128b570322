#pragma once

// Capturing preview pictures in one run: each record of the run is loaded in
// the live page view and captured as "保存图片" would, one after the other,
// while a progress window shows how far the run is. A page is captured once
// it shows it is ready: loaded, its pictures complete, no request started or
// ended for a while, and two grabs in a row equal. A page that never gets
// there, or shows one colour only, is skipped, and the final box lists every
// skipped record with its reason. The whole run is one step of the history.
//
// A run takes the records whose picture is missing (批量下载缺失图片…), or
// those that have one (重新下载图片…): there a capture replaces the old
// picture, which the step keeps for 撤销, and a skipped record keeps its own.

#include "core/collection/recordbook.h"
#include "core/formats/recordfile.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <optional>

class Collection;
class PictureCache;
class ProgressWindow;
class QDialog;

// Which records a batch capture takes.
enum class BatchSource {
    MissingPictures, // those without a picture
    PicturesAgain,   // those with one, which a whole capture replaces
};

class BatchCapture : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int loadTimeoutMs = 30000; // from the navigation to the end of the load
        int quietMs = 300;         // no request started or ended this long: quiet
        int pendingLimitMs = 3000; // a request still open after this long (a long
                                   // poll) no longer keeps the page from quiet
        int probeIntervalMs = 50;  // between two looks at a page that is not ready
        int grabIntervalMs = 150;  // between the two grabs that must be equal
        int blankLimitMs = 3000;   // from the end of the load: a settled page of
                                   // one colour is skipped after this
        int settleLimitMs = 10000; // from the end of the load; then skipped
        int unansweredMs = 1000;   // a look unanswered this long when a limit
                                   // is reached: the page does not answer
    };

    // A record the run did not capture, and why.
    struct Skip {
        QByteArray name;
        QString reason;
    };

    // `frame` is the clip frame that is captured; the page view lies inside
    // it, already moved by the page-view offsets. `pageView` gives that view,
    // starting the engine the first time, or nullptr when it cannot start.
    // The run stops when the frame's window closes.
    // The grabs are stored as pictures of `collection`.
    BatchCapture(Collection& collection, BatchSource source, QWidget* frame,
                 std::function<QWidget*()> pageView, QObject* parent = nullptr);
    ~BatchCapture() override;

    void setTiming(const Timing& timing) { m_timing = timing; }

    BatchSource source() const { return m_source; }

    // The records a run of `source` captures, in book order: one for each
    // name without a file in `pictures` (MissingPictures) or with one
    // (PicturesAgain), the first record of that name. One listing of the
    // pictures' folder, not a look for each record; safe on a thread.
    static QList<Record> recordsToCapture(BatchSource source, const QList<Record>& records,
                                          const PictureCache& pictures);
    // Whether a record of `book` has its picture in `pictures`: a run
    // again has something to take. Quick enough to ask as a menu opens,
    // however long the book.
    static bool anyRecordWithPicture(const RecordBook& book, const PictureCache& pictures);

    // Names that the last run of this source skipped: when the run would
    // take some of them again, start() first offers to retry just those.
    void setRetryNames(const QSet<QByteArray>& names) { m_retryNames = names; }

    // Asks whether to go on, starts the engine and the run, and returns. False
    // when nothing started (no record to take, the answer was Cancel, or the
    // engine cannot start); started() and finished() are then not emitted.
    // `selected`, the record the list selects, can go alone instead of all
    // when the run would take it too (a run again offers it).
    // `book` is the book's records as they stand (RecordBook::save()).
    bool start(const RecordBook::Saved& book, const std::optional<Record>& selected = {});
    bool isRunning() const { return m_running; }
    // Stops after the current record.
    void cancel();
    // The renderer of the page on show has ended: the record is skipped.
    void rendererGone();

    int savedCount() const { return m_saved; }
    int skippedCount() const { return int(m_skips.size()); }
    const QList<Skip>& skips() const { return m_skips; }
    QSet<QByteArray> skippedNames() const;
    // The progress window while the run goes on.
    QDialog* progressWindow() const;

    // Texts of the run's boxes.
    // The progress window's title and the name of the run's step.
    static QString stepText(BatchSource source);
    static QString questionText(BatchSource source, int records);
    static QString nothingToCaptureText(BatchSource source);
    static QString finishedText(BatchSource source, int saved, int skipped, bool cancelled);
    static QString retryQuestionText(BatchSource source, int skipped);
    // All or the selected one: the question and its choices.
    static QString choiceText(int records, const QByteArray& selectedName);
    static QStringList choices();
    // One line of the skipped list: name and reason.
    static QString skipLine(const Skip& skip);
    // The reasons.
    static QString loadFailedReason(int httpStatus); // 0: no status
    static QString noWebAddressReason();
    static QString addressTooLongReason();
    static QString timeoutReason();
    static QString restlessReason();
    static QString unresponsiveReason();
    static QString rendererGoneReason();
    static QString blankReason();
    static QString unsafeNameReason();
    static QString writeFailedReason();

signals:
    // The first page is about to load: show the frame, lock the commands.
    void started();
    void recordStarted(const QByteArray& name);
    void recordDone(const QByteArray& name, bool saved);
    // Just before recordDone(name, false).
    void recordSkipped(const QByteArray& name, const QString& reason);
    // The run has ended: after the final box, or at once when the window
    // closed. Refresh the panel here.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onLoadFinished(bool ok);

private:
    enum class Step { Idle, Loading, Settling, Storing };
    // What keeps the page from being captured: it decides the reason when
    // the time runs out.
    enum class Holdup { NotReady, Changing, Blank };

    // The questions before a run: which records it takes (m_records, the
    // candidates, on entry). False when the answer was Cancel.
    bool chooseRecords(const std::optional<Record>& selected);
    void next();
    void probe();
    void onProbe(const QVariant& page);
    // Asks the page something: `script`'s value goes to `answered`, unless
    // the record has moved on. Keeps the time the page leaves it unanswered.
    void ask(const QString& script, std::function<void(const QVariant&)> answered);
    bool leftUnanswered() const;
    // How many ms until the page's network has been quiet long enough: 0
    // when it has, -1 while a request is open.
    int quietWait(const QVariantMap& page) const;
    void settleTimedOut();
    // Stores the record's grab, then ends the record.
    void storeGrab(const QImage& frame);
    // No more looks at the page of the record: its timers stop, and answers
    // still to come are ignored.
    void stopLooking();
    void endRecord(bool saved, const QString& reason = QString());
    void finish(bool windowClosed);
    void showProgress();
    void updateProgress();

    QPointer<QWidget> m_frame;
    std::function<QWidget*()> m_pageViewSource;
    Collection& m_collection;
    const BatchSource m_source;
    QPointer<QWidget> m_pageView;
    QPointer<QWidget> m_window;
    QMetaObject::Connection m_quitConnection;
    Timing m_timing;

    QList<Record> m_records;
    QSet<QByteArray> m_retryNames;
    qsizetype m_next = 0;
    int m_saved = 0;
    QList<Skip> m_skips;
    bool m_running = false;
    bool m_starting = false;      // the records to take are being sorted out
    bool m_finishWaiting = false; // a stop came while a grab was stored
    bool m_finishWindowClosed = false;
    bool m_cancelled = false;

    Step m_step = Step::Idle;
    QByteArray m_name;
    QTimer m_loadTimeout;
    QTimer m_probeTimer;
    QTimer m_settleLimit;
    QElapsedTimer m_sinceLoad;
    QElapsedTimer m_sinceGrab;
    QImage m_lastFrame;
    Holdup m_holdup = Holdup::NotReady;
    quint64 m_probeGeneration = 0;
    bool m_asking = false;
    QElapsedTimer m_askedFor;

    QPointer<ProgressWindow> m_progress;
};
