#pragma once

// The preview panel: the 352 x 252 area that shows the selected record's
// picture. Three layers lie on one rectangle and one of them shows: the
// image box, the placeholder box with 下载图片 and 本地图片, and the clip
// frame of the live page. Below them lies the image action button
// (保存图片 / 删除图片), over them the adjust buttons of the live page.
//
// The panel keeps its own state: the picture on show, whether a capture is
// pending, the image action, the page-view offsets and the step size. Each
// transition writes its controls in its own order.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>

class Collection;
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

    // The panel reads the selected record from the collection's book when it
    // acts, and changes pictures and offsets through the collection.
    explicit PreviewPanel(Collection& collection, QWidget* parent = nullptr);

    PictureBox* imageBox() const { return m_imageBox; }
    PictureBox* placeholderBox() const { return m_placeholderBox; }
    QPushButton* downloadButton() const { return m_downloadButton; }
    QPushButton* importButton() const { return m_importButton; }
    QFrame* livePageFrame() const { return m_livePageFrame; }
    // Holds the page view once the engine is loaded.
    QWidget* pageHost() const { return m_pageHost; }
    QWidget* pageView() const { return m_pageView; }
    // Uses `view` as the page view instead of loading the engine (tests).
    void setPageView(QWidget* view) { m_pageView = view; }
    QPushButton* imageActionButton() const { return m_imageActionButton; }
    QPushButton* upButton() const { return m_upButton; }
    QPushButton* rightButton() const { return m_rightButton; }
    QPushButton* leftButton() const { return m_leftButton; }
    QPushButton* downButton() const { return m_downButton; }
    QPushButton* stepButton() const { return m_stepButton; }
    // The panel's first and last control in the tab order, and where a
    // left-button press drags the window.
    QWidget* firstInTabOrder() const;
    QWidget* lastInTabOrder() const;
    QList<QWidget*> dragAreas() const;
    // The five buttons over the live page, shown and hidden together.
    QList<QPushButton*> adjustButtons() const;

    ImageAction imageAction() const { return m_imageAction; }
    // A live page waits for its capture exactly while the adjust buttons show.
    bool capturePending() const { return m_capturePending; }
    double topOffset() const { return m_topOffset; }
    double leftOffset() const { return m_leftOffset; }
    int step() const { return m_step; }

    // The transitions of the panel.
    void enterIdle();                                         // start state
    void showPlaceholder();                                   // selected, no cached image
    void showCachedImage(const QByteArray& pictureData);      // selected, cached image
    void showLivePage();                                      // download: capture pending
    void hideAdjustButtons();                                 // any click of the image action
    void applyCaptureSaved();                                 // after the success message
    void applyCachedImageDeleted();                           // Placeholder
    void applyPictureImported(const QByteArray& pictureData); // CachedImage
    // A record was deleted; `nameWasUnique` when no other record bears its name.
    void applyRecordDeleted(bool nameWasUnique);
    // An edited address, old picture deleted (Placeholder, adjust buttons kept).
    void applyAddressEdited();

    // The guard before another record is shown: while a capture is pending,
    // asks whether to drop it. False when the user keeps it; on true the
    // adjust buttons are hidden.
    bool confirmLeave();
    // Shows the record named `name`: its cached image when there is one,
    // the placeholder otherwise.
    void showRecord(const QByteArray& name);

    // Whether a picture file dropped on the panel is taken now: a record is
    // selected and no capture is pending.
    bool canTakePictureFile() const;
    // Where a dropped picture file is taken: the picture's rectangle, in the
    // panel's coordinates.
    QRect pictureArea() const;

public slots:
    // 下载图片: the tip box, then the live page of the selected record.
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

signals:
    // A batch capture started: the record commands are locked.
    void batchStarted();
    // The batch capture ended. With nothing selected the panel is back in
    // its start state; otherwise it is for the window to show the selection.
    void batchFinished();

private:
    // The page view, loading the engine at the first call; nullptr when it
    // cannot start.
    QWidget* ensurePageView();
    void setImageAction(ImageAction action);
    void setAdjustButtonsShown(bool shown);
    void shiftPageView(bool vertical, double by);
    void captureImage();
    void deleteImage();

    Collection& m_collection;
    const RecordBook& m_book;
    QFrame* m_livePageFrame;
    QWidget* m_pageHost;
    QWidget* m_pageView = nullptr;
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

    ImageAction m_imageAction = ImageAction::Save;
    bool m_capturePending = false;
    double m_topOffset = 0;
    double m_leftOffset = 0;
    int m_step = 1;
    QString m_lastPicturePath; // the import's file dialog starts here
    // The names the last batch capture skipped: the next run offers them.
    QSet<QByteArray> m_batchSkippedNames;
};

// The built-in default preview picture (预览图) and placeholder (暂无预览图).
QByteArray DefaultPreviewPicture();
QByteArray PlaceholderPicture();
