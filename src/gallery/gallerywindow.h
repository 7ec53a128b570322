#pragma once

// The gallery "图片一览": every record of the book as a tile (its picture
// scaled to fit, its name under it; "无图片" for a record without a picture,
// "无法显示" for one that cannot be read), in the book's order, following
// every change of the book and of its pictures while it is open. A filter
// box and the switch "只看缺少图片" at the top choose the tiles shown.
//
// A tile selected here selects its record in the book, as a click in the
// name list does; the book's selection shows here too. Enter or a double
// click asks for the main window; the tile's context menu offers 打开地址,
// 复制地址, and 删除图片 or 下载图片. Ctrl + wheel, Ctrl++ and Ctrl+- set
// the tile size. The tile size and the window's size and place live in
// the gallery's own settings file. Esc closes it.
//
// It is a main window of its own, so a screen reader announces it as a
// window; a tile reads as its record's name, with "无图片" or "无法显示" as
// its description where it shows no picture.

#include <QMainWindow>

class Collection;
class QCheckBox;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;
class ThumbnailCache;
class ThumbnailLoader;
class TileFilter;

class GalleryWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MinTileWidth = 96;
    static constexpr int MaxTileWidth = 256;
    static constexpr int TileStep = 16;
    static constexpr int DefaultTileWidth = 128;

    explicit GalleryWindow(Collection& collection, QWidget* parent = nullptr);
    // With the thumbnails kept in `thumbnails` (tests, measures).
    GalleryWindow(Collection& collection, const ThumbnailCache& thumbnails,
                  QWidget* parent = nullptr);
    ~GalleryWindow() override;

    // $XDG_CONFIG_HOME/Corvanel/gallery.conf (~/.config when unset).
    static QString SettingsFile();

    // Shows the gallery, raised and active. Its first opening without a
    // kept place centres it over `mainWindow`; it always opens within the
    // available area of a screen.
    void showOver(const QWidget& mainWindow);

    int tileWidth() const { return m_tileWidth; }
    void setTileWidth(int width); // kept within the limits
    void growTiles();
    void shrinkTiles();

    QListView* tiles() const { return m_view; }
    QLineEdit* filterBox() const { return m_filter; }
    QCheckBox* missingOnlySwitch() const { return m_missingOnly; }
    TileFilter* tileModel() const { return m_model; }
    ThumbnailLoader* loader() const { return m_loader; }

    // The context menu of the tile at `index` (a row of tileModel()); the
    // caller owns it.
    QMenu* tileMenu(const QModelIndex& index);

signals:
    // Enter or a double click on a tile.
    void mainWindowRequested();
    // The tile's record was selected; the record command is asked for.
    void openAddressRequested();
    void copyAddressRequested();
    void downloadRequested();
    // 删除图片 removed the picture of `name`.
    void pictureDeleted(const QByteArray& name);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the gallery, as it closes the program's other windows.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void applyTileWidth();
    // The grid's cells as wide as a row of tiles fills the view.
    void shareOutRowSpace();
    void selectInBook(const QModelIndex& index);
    void followBook();
    void deletePicture(int bookRow);
    QString tileDescription(const QByteArray& name);
    void announceDescription(const QByteArray& name);
    void saveSettings() const;
    void restoreSettings();

    Collection& m_collection;
    TileFilter* m_model = nullptr;
    ThumbnailLoader* m_loader = nullptr;
    QListView* m_view = nullptr;
    QLineEdit* m_filter = nullptr;
    QCheckBox* m_missingOnly = nullptr;
    int m_tileWidth = DefaultTileWidth;
    bool m_following = false;
    bool m_placeRestored = false; // a kept place was restored
    bool m_placed = false;        // opened once
};
