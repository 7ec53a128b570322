/*
 * Shows the book's records as tiles in a list view, under a filter box and a switch. TileFilter
 * supplies the rows, and TileDelegate asks the ThumbnailLoader for each picture as it paints; when
 * a picture is done, tileReady has the viewport painted again. Selection runs both ways between
 * the view and the book through selectInBook and followBook. The tile width sets the loader's box,
 * the icon size and the grid together in applyTileWidth, and is kept in the settings file with the
 * window's geometry.
 */
#include "gallerywindow.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/storage/thumbnailcache.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "desktop/picturedelete.h"
#include "text/gbktext.h"
#include "thumbnailloader.h"
#include "tilefilter.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>

namespace {

const QString Caption = QStringLiteral("图片一览");
const QString NoPictureText = QStringLiteral("无图片");
const QString UnreadableText = QStringLiteral("无法显示");
const QString ClearFilterText = QStringLiteral("清除筛选");

constexpr int Margin = 4;

// The picture's box in a tile `width` wide: 4:3, the shape of a capture.
QSize pictureBox(int width) {
    // Whole pixels, rounded down: a width of 128 gives 128 x 96.
    return QSize(width, width * 3 / 4);
}

// Paints one tile: the picture or its placeholder, the name under it, then the focus frame. It
// keeps no picture itself, and its measures must agree with shareOutRowSpace, which computes the
// same tile size for the grid.
class TileDelegate : public QStyledItemDelegate {
public:
    TileDelegate(ThumbnailLoader* loader, const int* width, QObject* parent)
        : QStyledItemDelegate(parent), m_loader(loader), m_width(width) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const QSize box = pictureBox(*m_width);
        // Of the four margins in the height, paint puts one above the picture and one between
        // picture and name; the other two stay free below the name.
        return QSize(box.width() + 2 * Margin,
                     box.height() + option.fontMetrics.height() + 4 * Margin);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect cell = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(cell, option.palette.highlight());
        const QSize boxSize = pictureBox(*m_width);
        // The cell can be wider than the tile, since shareOutRowSpace adds spare width to it, so
        // the box is centred in it.
        const QRect box(cell.left() + (cell.width() - boxSize.width()) / 2, cell.top() + Margin,
                        boxSize.width(), boxSize.height());
        // This does not wait for the file: a picture not yet known is queued for a worker, and the
        // tile is painted again once tileReady arrives.
        const ThumbnailLoader::Tile tile =
            m_loader->tile(index.data(RecordBook::NameRole).toByteArray());
        switch (tile.state) {
        case ThumbnailLoader::State::Ready: {
            QImage image = tile.image;
            // The loader's images are in device pixels. With the screen's ratio set on this local
            // copy, one image pixel covers one device pixel: at ratio 2 an image of 256 x 192 is
            // shown as 128 x 96. The centring below needs that logical size, because a picture of
            // another shape does not fill the box.
            const qreal ratio = painter->device()->devicePixelRatioF();
            image.setDevicePixelRatio(ratio);
            const QSizeF shown = image.deviceIndependentSize();
            const QPointF at(box.left() + (box.width() - shown.width()) / 2,
                             box.top() + (box.height() - shown.height()) / 2);
            painter->drawImage(at, image);
            break;
        }
        case ThumbnailLoader::State::NoPicture:
        case ThumbnailLoader::State::Unreadable:
            painter->fillRect(box, QColor(0xEE, 0xEE, 0xEE));
            painter->setPen(QColor(0x80, 0x80, 0x80));
            painter->drawText(box, Qt::AlignCenter,
                              tile.state == ThumbnailLoader::State::NoPicture ? NoPictureText
                                                                              : UnreadableText);
            break;
        case ThumbnailLoader::State::Loading:
            painter->fillRect(box, QColor(0xF6, 0xF6, 0xF6));
            break;
        }
        const QRect textRect(cell.left() + Margin, box.bottom() + 1 + Margin,
                             cell.width() - 2 * Margin, option.fontMetrics.height());
        // Set anew in any case, because the placeholder branch leaves its grey pen in the painter.
        painter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                        Qt::ElideRight, textRect.width()));
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DotLine));
            // A one-pixel pen draws the right and bottom edges just outside the rectangle; one
            // pixel less keeps them within the cell.
            painter->drawRect(cell.adjusted(0, 0, -1, -1));
        }
    }

private:
    ThumbnailLoader* m_loader;
    // Points at the window's m_tileWidth, so a new size takes effect without a new delegate. The
    // number must outlive the delegate.
    const int* m_width;
};

} // namespace

GalleryWindow::GalleryWindow(Collection& collection, QWidget* parent)
    : GalleryWindow(collection, ThumbnailCache(), parent) {}

GalleryWindow::GalleryWindow(Collection& collection, const ThumbnailCache& thumbnails,
                             QWidget* parent)
    : QMainWindow(parent), m_collection(collection) {
    setObjectName(Caption);
    setWindowTitle(Caption);
    // The main window alone keeps the program running.
    setAttribute(Qt::WA_QuitOnClose, false);
    m_loader = new ThumbnailLoader(collection.pictures(), thumbnails, this);
    m_model = new TileFilter(collection, this);
    // The order matters: build hands the loader and the model to the view, restoreSettings sets
    // the width that applyTileWidth then lays out, and followBook needs the finished view to show
    // the book's selection.
    build();
    restoreSettings();
    applyTileWidth();
    followBook();
}

GalleryWindow::~GalleryWindow() {
    // The program ends with the gallery open: its place is kept all the same.
    if (isVisible())
        saveSettings();
}

QString GalleryWindow::SettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Corvanel/gallery.conf");
}

void GalleryWindow::build() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);

    m_filter = new QLineEdit(client);
    m_filter->setObjectName(QStringLiteral("filter"));
    m_filter->setPlaceholderText(QStringLiteral("名称或地址"));
    m_filter->setAccessibleName(QStringLiteral("筛选名称或地址"));
    // Enabling the button creates its action, so this has to come before the search below. Should
    // no action have that object name, the loop changes nothing.
    m_filter->setClearButtonEnabled(true);
    // The clear button is the toolkit's own; it takes its name (and its
    // tooltip) from its action.
    for (QAction* action : m_filter->findChildren<QAction*>()) {
        if (action->objectName() == QLatin1String("_q_qlineeditclearaction"))
            action->setText(ClearFilterText);
    }
    m_missingOnly = new QCheckBox(QStringLiteral("只看缺少图片"), client);
    m_missingOnly->setObjectName(QStringLiteral("只看缺少图片"));

    m_view = new QListView(client);
    m_view->setObjectName(QStringLiteral("tiles"));
    m_view->setAccessibleName(Caption);
    m_view->setViewMode(QListView::IconMode);
    m_view->setMovement(QListView::Static);
    m_view->setResizeMode(QListView::Adjust);
    m_view->setWrapping(true);
    m_view->setFlow(QListView::LeftToRight);
    // The view may measure one tile for all, which holds because sizeHint depends on the tile
    // width and the font, not on the record.
    m_view->setUniformItemSizes(true);
    m_view->setLayoutMode(QListView::Batched);
    // Tiles are laid out 500 at a time with events handled in between, so a large book does not
    // block the window.
    m_view->setBatchSize(500);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows wrap to the width (shareOutRowSpace); laid out in batches the
    // view still counts a few pixels past the last column, which is no
    // reason to scroll sideways.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar* sideways = m_view->horizontalScrollBar();
    connect(sideways, &QScrollBar::rangeChanged, this, [sideways](int, int maximum) {
        if (maximum != 0)
            sideways->setRange(0, 0);
    });
    m_model->setDescriptions([this](const QByteArray& name) { return tileDescription(name); });
    m_view->setModel(m_model);
    m_view->setItemDelegate(new TileDelegate(m_loader, &m_tileWidth, m_view));
    m_view->installEventFilter(this);
    // Both are watched because the view receives the key presses, while resizing, the wheel and
    // context menu requests are looked for on the viewport.
    m_view->viewport()->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->addWidget(m_filter, 1);
    top->addWidget(m_missingOnly);
    auto* layout = new QVBoxLayout(client);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);

    connect(m_filter, &QLineEdit::textChanged, m_model, &TileFilter::setText);
    connect(m_missingOnly, &QCheckBox::toggled, m_model, &TileFilter::setMissingOnly);
    connect(m_loader, &ThumbnailLoader::tileReady, m_view->viewport(),
            qOverload<>(&QWidget::update));
    connect(m_loader, &ThumbnailLoader::tileReady, this, &GalleryWindow::announceDescription);
    connect(&m_collection, &Collection::pictureChanged, this, [this](const QByteArray& name) {
        // The loader goes first: it drops the kept tile, so whatever reads the tile after the
        // model's change asks for the new picture.
        m_loader->pictureChanged(name);
        m_model->pictureChanged(name);
    });
    // Rows shown again after a filter change, a move or a reset: the book's
    // selection shows among them.
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &GalleryWindow::followBook);
    // Connected after setModel, so the view has handled the reset before followBook selects in it.
    connect(m_model, &QAbstractItemModel::modelReset, this, &GalleryWindow::followBook);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &GalleryWindow::followBook);
    connect(m_collection.book().selection(), &QItemSelectionModel::selectionChanged, this,
            &GalleryWindow::followBook);
    // The selection model must be fetched after setModel, which gives the view a new one. A change
    // made by followBook itself is not sent back to the book, and neither is the loss of the
    // current tile, as when a filter hides it: the book keeps its selection.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!m_following && current.isValid())
                    selectInBook(current);
            });
    // Scrolling leaves a core to the UI thread until it has stopped a while.
    auto* scrolled = new QTimer(this);
    scrolled->setSingleShot(true);
    scrolled->setInterval(250);
    connect(scrolled, &QTimer::timeout, m_loader, [this] { m_loader->setScrolling(false); });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, scrolled] {
        m_loader->setScrolling(true);
        // Starting a running timer restarts it, so full speed returns 250 ms after the last scroll
        // step.
        scrolled->start();
    });
    connect(m_view, &QAbstractItemView::doubleClicked, this, &GalleryWindow::mainWindowRequested);

    auto shortcut = [this](const QList<QKeySequence>& keys, void (GalleryWindow::*slot)()) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    // Ctrl+= too: the same key as Ctrl++ without Shift on most keyboards.
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
             &GalleryWindow::growTiles);
    shortcut({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, &GalleryWindow::shrinkTiles);
    resize(820, 600);
}

void GalleryWindow::setTileWidth(int width) {
    // At a limit the size stays as it is: growing from 256 asks for 272, is cut back to 256 and
    // returns below, with no new layout and no write to the settings file.
    width = std::clamp(width, MinTileWidth, MaxTileWidth);
    if (width == m_tileWidth)
        return;
    m_tileWidth = width;
    applyTileWidth();
    saveSettings();
}

void GalleryWindow::growTiles() {
    setTileWidth(m_tileWidth + TileStep);
}

void GalleryWindow::shrinkTiles() {
    setTileWidth(m_tileWidth - TileStep);
}

void GalleryWindow::applyTileWidth() {
    const QSize box = pictureBox(m_tileWidth);
    const qreal ratio = m_view->devicePixelRatioF();
    // The loader works in device pixels: a box of 128 x 96 at a ratio of 1.25 asks for 160 x 120.
    // A changed size makes it drop its kept tiles and open requests, while an equal one costs
    // nothing.
    m_loader->setBoxSize(QSize(qRound(box.width() * ratio), qRound(box.height() * ratio)));
    m_view->setIconSize(box);
    shareOutRowSpace();
    // The grid is laid out again for the new size.
    m_view->doItemsLayout();
    m_view->viewport()->update();
}

void GalleryWindow::shareOutRowSpace() {
    const QSize box = pictureBox(m_tileWidth);
    const QSize tile(box.width() + 2 * Margin,
                     box.height() + m_view->fontMetrics().height() + 4 * Margin);
    // As many tiles a row as fit; what is left over goes to their cells, in
    // which they stand in the middle, so no empty strip stays at the right.
    // A row the view's full width wraps its last tile: one pixel short.
    const int width = m_view->viewport()->width() - 1;
    // For example, a viewport of 801 pixels leaves 800; tiles of 136 (128 and two margins) fit
    // five times and take 680. The spare 120 gives each cell 24 more, so five cells of 160 fill
    // the row. A view narrower than one tile still gets one column, with nothing to spare.
    const int columns = std::max(1, width / tile.width());
    const int spare = std::max(0, width - columns * tile.width());
    const QSize cell(tile.width() + spare / columns, tile.height());
    // Setting the grid size starts a new layout, so an unchanged cell is left alone while the
    // window is being resized.
    if (cell != m_view->gridSize())
        m_view->setGridSize(cell);
}

void GalleryWindow::selectInBook(const QModelIndex& index) {
    const int row = m_model->bookRow(index);
    if (row < 0)
        return;
    const RecordBook& book = m_collection.book();
    // Already selected in the book, as when the change came from there: selecting again would only
    // repeat the work.
    if (book.selectedIndex() == row)
        return;
    // As a click in the name list: the book's selection, which the main
    // window follows (with its question when a capture is pending).
    book.selection()->setCurrentIndex(book.index(row), QItemSelectionModel::ClearAndSelect);
}

// Brings the view's selection in line with the book's. When the book has no selected record, or
// the filter hides it, the index is invalid and the view's selection is cleared.
void GalleryWindow::followBook() {
    const QModelIndex shown = m_model->indexOfBookRow(m_collection.book().selectedIndex());
    QItemSelectionModel* selection = m_view->selectionModel();
    // A current tile can have lost its selection, so both are checked. Returning when nothing
    // differs also keeps scrollTo from undoing the user's scrolling each time rows change.
    if (shown == selection->currentIndex() && (!shown.isValid() || selection->isSelected(shown)))
        return;
    // The view's currentChanged is delivered during the calls below, so the flag has to stay set
    // around all of them.
    m_following = true;
    if (shown.isValid()) {
        selection->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
        m_view->scrollTo(shown);
    } else {
        selection->clear();
    }
    m_following = false;
}

// Empty for a picture that is shown or still loading. Asking the loader queues an unknown tile, so
// a description that is empty at first may be filled later; announceDescription reports that.
QString GalleryWindow::tileDescription(const QByteArray& name) {
    switch (m_loader->tile(name).state) {
    case ThumbnailLoader::State::NoPicture:
        return NoPictureText;
    case ThumbnailLoader::State::Unreadable:
        return UnreadableText;
    case ThumbnailLoader::State::Ready:
    case ThumbnailLoader::State::Loading:
        break;
    }
    return {};
}

void GalleryWindow::announceDescription(const QByteArray& name) {
    // A screen reader keeps what it was told: a tile whose picture turns out
    // missing or unreadable says so.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(m_view);
    if (!list)
        return;
    // A search through all the rows shown for each finished tile, which is why it is done only
    // while a screen reader is active.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (m_model->index(row, 0).data(RecordBook::NameRole).toByteArray() != name)
            continue;
        if (QAccessibleInterface* tile = list->child(row)) {
            QAccessibleEvent changed(tile, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }
}

QMenu* GalleryWindow::tileMenu(const QModelIndex& index) {
    auto* menu = new QMenu(this);
    const int row = m_model->bookRow(index);
    const QByteArray name = m_collection.book().name(row);
    // The rows can change while the menu is open. The persistent index moves with its row and
    // turns invalid when the row goes, and the command then does nothing.
    const QPersistentModelIndex tile(index);
    // Each command works on the tile's record, selected first as a click.
    auto item = [this, menu, tile](const QString& text, auto&& then) {
        QAction* action = menu->addAction(text);
        action->setObjectName(text);
        connect(action, &QAction::triggered, this, [this, tile, then] {
            if (!tile.isValid())
                return;
            // The signals for opening, copying and downloading carry no name, so the record has to
            // be the selected one before they are emitted.
            selectInBook(tile);
            then();
        });
    };
    item(QStringLiteral("打开地址"), [this] { emit openAddressRequested(); });
    item(QStringLiteral("复制地址"), [this] { emit copyAddressRequested(); });
    // Decided when the menu is built. The row to delete is looked up only when the command runs,
    // as it may have moved by then.
    if (m_collection.pictures().exists(name))
        item(QStringLiteral("删除图片"), [this, tile] { deletePicture(m_model->bookRow(tile)); });
    else
        item(QStringLiteral("下载图片"), [this] { emit downloadRequested(); });
    return menu;
}

void GalleryWindow::deletePicture(int bookRow) {
    const QByteArray name = m_collection.book().name(bookRow);
    if (bookRow < 0)
        return;
    // Both callbacks hold the local name by reference, so they may be called only until this
    // function returns.
    desktop::deletePictureAsked(
        gbk::toUnicode(name), [&] { return m_collection.deletePicture(name).ok(); },
        [&] { emit pictureDeleted(name); });
}

// Handles chosen events before the view does. Returning true keeps an event from the view; the
// rest go on to it through the base class.
bool GalleryWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) {
        // The viewport already has its new size here, and the event still goes on, so the view
        // lays out with the new grid.
        shareOutRowSpace();
    } else if (watched == m_view->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            const int delta = wheel->angleDelta().y();
            // One step for each event, however large its delta. A delta of 0, from a sideways
            // wheel, changes nothing but is taken too, so Ctrl + wheel does not scroll.
            if (delta > 0)
                growTiles();
            else if (delta < 0)
                shrinkTiles();
            return true;
        }
    } else if (watched == m_view->viewport() && event->type() == QEvent::ContextMenu) {
        // The right button: the tile under it; the menu key: the current one.
        auto* request = static_cast<QContextMenuEvent*>(event);
        QModelIndex index = m_view->indexAt(request->pos());
        QPoint at = request->pos();
        if (request->reason() == QContextMenuEvent::Keyboard) {
            index = m_view->currentIndex();
            at = m_view->visualRect(index).center();
        }
        if (index.isValid()) {
            // The menu is a child of the window and would otherwise stay until the window goes.
            // exec returns once it is closed, and the pointer then deletes it.
            std::unique_ptr<QMenu> menu(tileMenu(index));
            menu->exec(m_view->viewport()->mapToGlobal(at));
        }
        return true;
    } else if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            m_view->currentIndex().isValid()) {
            // Without a current tile, Enter takes the ordinary way through the base class instead.
            emit mainWindowRequested();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void GalleryWindow::showOver(const QWidget& mainWindow) {
    if (!m_placed && !m_placeRestored)
        centreOver(*this, mainWindow);
    // Set after a restored place too: from now on the window reopens where the user left it. It is
    // still moved onto a screen each time, since the screens may have changed.
    m_placed = true;
    keepOnScreen(*this, mainWindow.screen());
    show();
    raise();
    activateWindow();
}

void GalleryWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Pictures as sharp as the screen it opens on.
    const QSize box = pictureBox(m_tileWidth);
    const qreal ratio = m_view->devicePixelRatioF();
    // The constructor took the ratio before the window was on a screen. Opening at ratio 2 after
    // measuring at 1 turns a box of 128 x 96 into 256 x 192, and the pictures are asked for again.
    // With an equal box the loaded tiles are kept.
    if (m_loader->boxSize() != QSize(qRound(box.width() * ratio), qRound(box.height() * ratio)))
        applyTileWidth();
}

void GalleryWindow::closeEvent(QCloseEvent* event) {
    // Saved while the window is still visible, because saveSettings leaves out the geometry of a
    // hidden one.
    saveSettings();
    QMainWindow::closeEvent(event);
}

void GalleryWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Goes through closeEvent, so the settings are saved on this way out as well.
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void GalleryWindow::saveSettings() const {
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("tileWidth"), m_tileWidth);
    // A hidden gallery can still have its tile size changed; the geometry stored earlier then
    // stays as it was.
    if (isVisible())
        settings.setValue(QStringLiteral("geometry"), saveGeometry());
}

void GalleryWindow::restoreSettings() {
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    bool number = false;
    const int width = settings.value(QStringLiteral("tileWidth")).toInt(&number);
    // A missing or unreadable number leaves the default width. One out of range is clamped, 1000
    // becoming 256. The member is set directly because setTileWidth would write the file back
    // while it is being read.
    if (number)
        m_tileWidth = std::clamp(width, MinTileWidth, MaxTileWidth);
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    // False when nothing was stored or Qt cannot use the bytes; showOver then centres the window
    // on its first opening.
    m_placeRestored = !geometry.isEmpty() && restoreGeometry(geometry);
}
