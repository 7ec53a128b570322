#pragma once

// The preview panel: the 352 x 252 area that shows the selected record's
// picture. Three layers lie on one rectangle and one of them shows: the
// image box, the placeholder box with 下载图片 and 本地图片, and the clip
// frame of the live page. Below them lies the image action button
// (保存图片 / 删除图片), over them the adjust buttons of the live page.
//
// The panel keeps its state in one value (PanelState): which layer shows,
// the image action, whether a capture is pending, whether a batch capture
// drives the live page, and the image box's picture. Each transition
// computes the next state from the current one; apply() alone writes the
// controls. The record on show is the panel's own value too, set by
// showRecord() and kept up to date with the book's changes to it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class BatchCapture;
enum class BatchSource;
class Collection;
struct PageDialog;
class PageWatchdog;
class PictureBox;
class QFrame;
class QPushButton;
class RecordBook;

// The two captions of the image action button.
extern const QString SaveCaption;
extern const QString DeleteCaption;

class PreviewPanel : public QWidget {
    Q_OBJECT
public:
    enum class ImageAction { Save, Delete };
    enum class Direction { Up, Down, Left, Right };
    // The layer on show: the image box (Idle: no record; CachedImage: the
    // record's cached picture), the placeholder box, or the live page.
    enum class State { Idle, CachedImage, Placeholder, LivePage };

    struct PanelState {
        State view = State::Idle;
        // The image action's caption. Idle and Placeholder keep the one they
        // found (the button is disabled there).
        ImageAction action = ImageAction::Save;
        // A live page waits for its capture; the adjust buttons show exactly
        // then. A record deleted or edited meanwhile leaves them as they were.
        bool capturePending = false;
        // A batch capture drives the live page: the image action is off.
        bool batchRunning = false;
        // What the image box holds, and why it shows no picture when it
        // says so.
        QByteArray picture;
        QString notice;

        bool operator==(const PanelState&) const = default;
    };

    // The record on show. `row` is its place in the book, -1 while it is
    // not known (the record was removed, or the book was put back and the
    // selection that follows will tell).
    struct ShownRecord {
        int row = -1;
        QByteArray name;
        QByteArray address;

        bool operator==(const ShownRecord&) const = default;
    };

    // The panel changes pictures and offsets through the collection and
    // follows its book's changes to the record on show.
    explicit PreviewPanel(Collection& collection, QWidget* parent = nullptr);

    const PanelState& state() const { return m_state; }
    // The record on show; nothing in Idle.
    std::optional<ShownRecord> shownRecord() const;

    // The panel's controls in their tab order: the image action, 下载图片,
    // 本地图片, then the adjust buttons ↑ ← ↓ → and the step.
    QWidget* firstInTabOrder() const;
    QWidget* lastInTabOrder() const;
    // Where a press drags the window: the panel and its two picture boxes.
    QList<QWidget*> dragAreas() const;

    // Holds the page view once the engine is loaded.
    QWidget* pageHost() const { return m_pageHost; }
    QWidget* pageView() const { return m_pageView; }
    // Uses `view` as the page view instead of loading the engine (tests).
    void setPageView(QWidget* view) { m_pageView = view; }
    // The five buttons over the live page, shown and hidden together.
    QList<QPushButton*> adjustButtons() const;

    bool capturePending() const { return m_state.capturePending; }
    // A batch capture drives the live page, from batchStarted() to
    // batchFinished(): the one answer the window and its commands ask for.
    bool batchRunning() const { return m_state.batchRunning; }
    double topOffset() const { return m_topOffset; }
    double leftOffset() const { return m_leftOffset; }
    int step() const { return m_step; }

    // The transitions of the panel.
    void enterIdle();       // start state
    void showPlaceholder(); // selected, no cached image
    void showCachedImage(const QByteArray& pictureData,
                         const QString& notice = {});         // selected, cached image
    void showLivePage();                                      // download: capture pending
    void hideAdjustButtons();                                 // any click of the image action
    void applyCaptureSaved();                                 // after the success message
    void applyCachedImageDeleted();                           // Placeholder
    void applyPictureImported(const QByteArray& pictureData); // CachedImage
    // A record was deleted; `nameWasUnique` when no other record bears its name.
    void applyRecordDeleted(bool nameWasUnique);
    // An edited address, old picture deleted (Placeholder, adjust buttons kept).
    void applyAddressEdited();
    // A batch capture takes the live page (batchStarted()), and gives it
    // back: the record on show shows again (batchFinished()).
    void beginBatch();
    void endBatch();

    // The guard before another record is shown: while a capture is pending,
    // asks whether to drop it. On true the adjust buttons are hidden. False
    // when the user keeps it: the page stays, and the selected record
    // becomes the one a capture is stored under.
    bool confirmLeave();
    // Shows the book's record at `row` afresh: its cached image when there
    // is one, the placeholder otherwise. Idle for a row out of range.
    void showRecord(int row);
    // The same for the selected record, which the caller read as `name`.
    void showRecord(const QByteArray& name);

    // Whether a picture file dropped on the panel is taken now: a record is
    // on show and no capture is pending.
    bool canTakePictureFile() const;
    // Where a dropped picture file is taken: the picture's rectangle, in the
    // panel's coordinates.
    QRect pictureArea() const;
    // Whether 重新下载图片… has something to take: a record with its picture,
    // and no batch capture under way.
    bool canCapturePicturesAgain() const;

public slots:
    // 下载图片: the tip box, then the live page of the record on show.
    void downloadPage();
    // The step button: 1 -> 10 -> 100 -> 1.
    void cycleStep();
    // The arrow buttons: moves the page by the step and stores the offset.
    void adjustPage(PreviewPanel::Direction direction);
    // Start-up: the offsets of save.ini.
    void applyStoredOffsets();
    // Any click of the image action button: capture or delete.
    void onImageAction();
    // 本地图片: converts a chosen picture file into the record's cached image.
    void importLocalPicture();
    // The same from the conversion on, for a picture file already chosen (a
    // file dropped on the panel).
    void importPictureFile(const QString& source);
    // 批量下载缺失图片…: the live page shows each record without a cached
    // picture in turn while the run (BatchCapture) goes on.
    void captureMissingPictures();
    // 重新下载图片…: the same for the records with a picture (all, or the
    // selected one), each replaced only by a whole capture.
    void capturePicturesAgain();

signals:
    // A batch capture started: the record commands are locked.
    void batchStarted();
    // The batch capture ended. Without a record on show the panel is back
    // in its start state; otherwise it shows that record again, and the
    // window shows the selection.
    void batchFinished();

private:
    // The record on show: its place in the book, which the book keeps up to
    // date through moves, insertions and removals (invalid once the record
    // is gone or the book is reset), and its name and address.
    struct RecordOnShow {
        QPersistentModelIndex at;
        QByteArray name;
        QByteArray address;
    };
    RecordOnShow recordAt(int row) const;
    // The row of the record on show; -1 while it is not known.
    int shownRow() const;

    // The live page on show, ready to save: the state from here.
    PanelState livePageState(bool capturePending) const;
    // Writes `next` to the controls; the one place that does.
    void apply(const PanelState& next);
    void present(const RecordOnShow& record);
    // Keeps the record on show in step with the book.
    void followBook();
    // The page view, loading the engine at the first call; nullptr when it
    // cannot start.
    QWidget* ensurePageView();
    void shiftPageView(bool vertical, double by);
    // The live page is no longer on show: its page is stopped.
    void leavePage();
    // Ends the live page as the user sees it: the record shows as a fresh
    // selection would show it.
    void showRecordAgain();
    void onPageHung();
    void onRendererGone();
    // A box asked for by the page on show: the first one of the page shows,
    // any further one is answered at once as Cancel would answer it.
    bool answerPageDialog(const PageDialog& dialog, QString* text);
    void captureImage();
    void deleteImage();
    void runBatchCapture(BatchSource source);

    Collection& m_collection;
    const RecordBook& m_book;
    QFrame* m_livePageFrame;
    QWidget* m_pageHost;
    QWidget* m_pageView = nullptr;
    PageWatchdog* m_watchdog;
    QPointer<BatchCapture> m_batch;
    // The page on show has had its box.
    bool m_pageDialogShown = false;
    PictureBox* m_imageBox;
    PictureBox* m_placeholderBox;
    QPushButton* m_downloadButton;
    QPushButton* m_importButton;
    QPushButton* m_imageActionButton;
    QPushButton* m_upButton;
    QPushButton* m_rightButton;
    QPushButton* m_leftButton;
    QPushButton* m_downButton;
    QPushButton* m_stepButton;

    PanelState m_state;
    std::optional<RecordOnShow> m_record;
    // The book was reset: the next selection tells where the record is.
    bool m_findRecordAtSelection = false;
    double m_topOffset = 0;
    double m_leftOffset = 0;
    int m_step = 1;
    QString m_lastPicturePath; // the import's file dialog starts here
    // The names the last batch capture of each source skipped: the next run
    // of that source offers them.
    QHash<int, QSet<QByteArray>> m_batchSkippedNames;
};

// The built-in default preview picture (预览图) and placeholder (暂无预览图).
QByteArray defaultPreviewPicture();
QByteArray placeholderPicture();
