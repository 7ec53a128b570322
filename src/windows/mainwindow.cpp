#include "mainwindow.h"

#include "checks/recordchecks.h"
#include "core/files/paths.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "filedrops.h"
#include "gallery/gallerywindow.h"
#include "headerpicture.h"
#include "helpabout.h"
#include "packages/recordpackages.h"
#include "popups.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "programinfo.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "statusbar.h"
#include "text/gbktext.h"
#include "undoactions.h"
#include "versions/versionswindow.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTranslator>

// Built-in pictures live in a static library; register them once.
static void registerBuiltInResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {
// The client area below the menu bar and above the status bar.
constexpr int ClientWidth = 594;
constexpr int ControlsHeight = 406;
} // namespace

QString programCaption() {
    // Joined as bytes: what GBK cannot hold reads as "?" like everywhere else.
    return gbk::toUnicode(gbk::fromUnicode(ProgramName) + ' ' + gbk::fromUnicode(ProgramVersion));
}

MainWindow::MainWindow() {
    registerBuiltInResources();
    setUpFixedMainWindow(*this);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    createParts();
    createMenus();
    connectParts();

    const int menuHeight = menuBar()->sizeHint().height();
    setFixedSize(ClientWidth, menuHeight + ControlsHeight + StatusBar::Height);

    OnMainWindowCreated();
}

MainWindow::~MainWindow() {
    // The gallery and the checks' windows go before the collection.
    delete m_gallery;
    delete m_checks;
}

void MainWindow::createParts() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(ClientWidth, ControlsHeight);
    setCentralWidget(client);

    // A record change lets waiting input run before it writes the data file,
    // so the window keeps answering.
    m_collection.setBeforeRewrite(desktop::processPendingInput);
    m_recordList = new RecordListPanel(m_collection, client);
    m_recordList->move(11, 104);
    m_preview = new PreviewPanel(m_collection, client);
    m_preview->move(234, 105);
    // Made after the panels, so that it comes last in the Tab order and the
    // window's first focus stays on the list's controls; it takes the focus
    // by Tab only.
    m_headerPicture = new HeaderPicture(m_collection, client);
    m_headerPicture->setGeometry(14, 13, 573, 80);

    m_status = new StatusBar(m_collection.book(), this);
    setStatusBar(m_status);
    m_packages = new RecordPackages(m_collection, this);
    m_checks = new RecordChecks(m_collection, this);
    m_checks->askBatchRunning([preview = m_preview] { return preview->batchRunning(); });

    // Each panel orders its own controls; the preview's follow the list's.
    setTabOrder(m_recordList->lastInTabOrder(), m_preview->firstInTabOrder());

    installWindowDragging(*this, QList<QWidget*>{this, client, m_headerPicture} +
                                     m_recordList->dragAreas() + m_preview->dragAreas());
}

namespace {

// Adds the item `text` to `menu`, named by its text. A shortcut works
// wherever the focus is in `window`.
QAction* addItem(QWidget* window, QMenu* menu, const char* text,
                 const QKeySequence& shortcut = {}) {
    QAction* item = menu->addAction(QString::fromUtf8(text));
    item->setObjectName(QString::fromUtf8(text));
    if (!shortcut.isEmpty()) {
        item->setShortcut(shortcut);
        item->setShortcutContext(Qt::WindowShortcut);
        window->addAction(item);
    }
    return item;
}

} // namespace

void MainWindow::createMenus() {
    RecordListPanel* list = m_recordList;
    auto item = [this](QMenu* menu, const char* text, const QKeySequence& shortcut,
                       const auto* receiver, auto command) {
        QAction* added = addItem(this, menu, text, shortcut);
        connect(added, &QAction::triggered, receiver, command);
        return added;
    };
    auto menu = [this](const char* title) {
        QMenu* added = menuBar()->addMenu(QString::fromUtf8(title));
        added->setObjectName(QString::fromUtf8(title));
        return added;
    };
    auto popUp = [this](const char* title) {
        auto* added = new QMenu(QString::fromUtf8(title), this);
        added->setObjectName(QString::fromUtf8(title));
        return added;
    };
    using Keys = QKeySequence;

    QMenu* file = menu("文件");
    item(file, "新增记录", Keys(Qt::CTRL | Qt::Key_N), list, &RecordListPanel::ShowAddWindow);
    file->addSeparator();
    item(file, "导出记录包", Keys(Qt::CTRL | Qt::Key_S), m_packages,
         &RecordPackages::ExportRecordPackage);
    item(file, "导入记录包", Keys(Qt::CTRL | Qt::Key_O), m_packages,
         &RecordPackages::ImportRecordPackage);
    file->addSeparator();
    m_versionsItem = item(file, "恢复以前的版本…", {}, this, &MainWindow::showVersions);
    file->addSeparator();
    item(file, "退出程序", Keys(Qt::CTRL | Qt::Key_F4), this, &MainWindow::ExitProgram);

    // The commands on the selected record, and the find box.
    m_editMenu = menu("编辑");
    QMenu* edit = m_editMenu;
    QAction* editRecord =
        item(edit, "修改记录", Keys(Qt::CTRL | Qt::Key_E), list, &RecordListPanel::ShowEditWindow);
    QAction* deleteRecord =
        item(edit, "删除记录", Keys(Qt::Key_Delete), list, &RecordListPanel::DeleteRecord);
    edit->addSeparator();
    QAction* moveUp =
        item(edit, "选中项上移", Keys(Qt::CTRL | Qt::Key_U), list, &RecordListPanel::MoveRecordUp);
    QAction* moveDown = item(edit, "选中项下移", Keys(Qt::CTRL | Qt::Key_D), list,
                             &RecordListPanel::MoveRecordDown);
    m_sortItem = item(edit, "按名称排序", {}, list, &RecordListPanel::sortByName);
    edit->addSeparator();
    QAction* copyAddress =
        item(edit, "复制地址", Keys(Qt::CTRL | Qt::Key_C), list, &RecordListPanel::CopyAddress);
    QAction* openAddress =
        item(edit, "打开地址", Keys(Qt::Key_F1), list, &RecordListPanel::OpenAddress);
    QAction* openAnimation =
        item(edit, "打开动画地址", Keys(Qt::Key_F2), list, &RecordListPanel::OpenAnimationAddress);
    edit->addSeparator();
    item(edit, "查找…", Keys(Qt::CTRL | Qt::Key_F), list, &RecordListPanel::ShowFindBox);
    // 撤销 and 重做 at the end of 编辑.
    auto* undo = new UndoActions(m_collection, m_preview, edit, this);
    connect(undo, &UndoActions::stepTaken, this, &MainWindow::showRestoredState);
    // The same two answer their keys in the windows whose commands change
    // the collection: one history, one set of guard questions.
    m_historyActions = {undo->undoAction(), undo->redoAction()};
    m_checks->shareActions(m_historyActions);
    // The data file read again after another program changed it.
    connect(&m_collection, &Collection::reloaded, this, &MainWindow::showRestoredState);
    m_recordCommandItems = {editRecord,  deleteRecord, moveUp,       moveDown,
                            copyAddress, openAddress,  openAnimation};

    QMenu* tools = menu("工具");
    item(tools, "Zarvik纸娃娃网站", {}, this, &openSiteAvatarPage);
    item(tools, "Moltrane论坛", {}, this, &openCommunityForum);
    tools->addSeparator();
    item(tools, "图片缓存文件夹", {}, this, &openCacheFolder);
    tools->addSeparator();
    item(tools, "图片一览…", Keys(Qt::CTRL | Qt::Key_G), this, &MainWindow::showGallery);
    item(tools, "批量下载缺失图片…", {}, m_preview, &PreviewPanel::captureMissingPictures);
    QAction* captureAgain =
        item(tools, "重新下载图片…", {}, m_preview, &PreviewPanel::capturePicturesAgain);
    // Looked at as the menu opens: pictures come and go with every change.
    connect(tools, &QMenu::aboutToShow, captureAgain, [this, captureAgain] {
        captureAgain->setEnabled(m_preview->canCapturePicturesAgain());
    });
    tools->addSeparator();
    item(tools, "检查链接…", {}, m_checks, &RecordChecks::checkLinks);
    item(tools, "查找重复…", {}, m_checks, &RecordChecks::findDuplicates);

    QMenu* help = menu("帮助");
    item(help, "帮助文件", {}, this, [this] { ShowHelpWindow(this); });
    help->addSeparator();
    item(help, "关于", {}, this, [this] { ShowAboutWindow(this); });

    // Pop-ups only: 打开 below its button, and the header picture's menu.
    m_openMenu = popUp("打开项");
    item(m_openMenu, "地址", {}, list, &RecordListPanel::OpenAddress);
    item(m_openMenu, "动画地址", {}, list, &RecordListPanel::OpenAnimationAddress);
    m_headerMenu = popUp("顶部图");
    m_changeHeaderItem =
        item(m_headerMenu, "更换图片", {}, m_headerPicture, &HeaderPicture::ChangeHeaderPicture);
    m_restoreHeaderItem =
        item(m_headerMenu, "恢复默认", {}, m_headerPicture, &HeaderPicture::RestoreHeaderPicture);
}

void MainWindow::connectParts() {
    RecordListPanel* list = m_recordList;
    connect(list, &RecordListPanel::recordSelected, this, &MainWindow::onRecordSelected);
    connect(list, &RecordListPanel::recordsChanged, m_status, &StatusBar::RefreshStatusBar);
    connect(list, &RecordListPanel::recordDeleted, m_preview, &PreviewPanel::applyRecordDeleted);
    connect(list, &RecordListPanel::selectionCleared, this, &MainWindow::updateRecordCommands);
    connect(list, &RecordListPanel::addressEdited, m_preview, &PreviewPanel::applyAddressEdited);
    connect(list, &RecordListPanel::openMenuRequested, this, &MainWindow::ShowOpenMenu);
    connect(list, &RecordListPanel::recordMenuRequested, this, &MainWindow::ShowRecordMenu);
    connect(m_packages, &RecordPackages::recordsImported, m_status, &StatusBar::RefreshStatusBar);
    connect(m_headerPicture, &HeaderPicture::menuRequested, this, &MainWindow::ShowHeaderMenu);
    // Sorting needs two records.
    const RecordBook* book = &m_collection.book();
    for (auto counted : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(book, counted, this, &MainWindow::updateSortCommand);
    connect(book, &QAbstractItemModel::modelReset, this, &MainWindow::updateSortCommand);
    connect(m_checks, &RecordChecks::recordsChanged, this, &MainWindow::showCheckedRecords);
    // The batch capture locks the record commands; afterwards the panel shows
    // the selected record as a selection would.
    connect(m_preview, &PreviewPanel::batchStarted, this, [this] {
        m_versionsItem->setEnabled(false);
        m_checks->updateCommands();
        updateRecordCommands();
    });
    connect(m_preview, &PreviewPanel::batchFinished, this, [this] {
        m_versionsItem->setEnabled(true);
        m_checks->updateCommands();
        if (m_collection.book().selectedIndex() >= 0)
            onRecordSelected();
        else
            updateRecordCommands();
    });
    // Files dropped on the window go to the part that takes them: a picture
    // on the preview panel, a package anywhere.
    new FileDropFilter(
        this, {[this] {
                   const QRect area = m_preview->pictureArea();
                   return QRect(m_preview->mapTo(this, area.topLeft()), area.size());
               },
               [this] { return m_preview->canTakePictureFile(); },
               [this](const QString& path) { m_preview->importPictureFile(path); },
               [this](const QString& path) { m_packages->ImportRecordPackageFile(path); }});
}

void MainWindow::OnMainWindowCreated() {
    m_collection.load();
    m_preview->enterIdle();
    m_status->RefreshStatusBar();
    updateRecordCommands();
    setWindowTitle(programCaption());
    paths::createCacheFolder();
    m_headerPicture->LoadHeaderPicture();
    m_preview->applyStoredOffsets();
}

void MainWindow::showGallery() {
    if (!m_gallery) {
        m_gallery = new GalleryWindow(m_collection);
        m_gallery->addActions(m_historyActions);
        RecordListPanel* list = m_recordList;
        connect(m_gallery, &GalleryWindow::mainWindowRequested, this, &MainWindow::comeForward);
        connect(m_gallery, &GalleryWindow::openAddressRequested, list,
                &RecordListPanel::OpenAddress);
        connect(m_gallery, &GalleryWindow::copyAddressRequested, list,
                &RecordListPanel::CopyAddress);
        // The live page shows here: this window comes in front of the
        // gallery before the download's tip.
        connect(m_gallery, &GalleryWindow::downloadRequested, this, [this] {
            comeForward();
            m_preview->downloadPage();
        });
        connect(m_gallery, &GalleryWindow::pictureDeleted, this, [this](const QByteArray& name) {
            const auto& shown = m_preview->shownRecord();
            if (shown && shown->name == name)
                m_preview->applyCachedImageDeleted();
        });
        // The batch capture owns the selection while it runs.
        connect(m_preview, &PreviewPanel::batchStarted, m_gallery,
                [this] { m_gallery->setEnabled(false); });
        connect(m_preview, &PreviewPanel::batchFinished, m_gallery,
                [this] { m_gallery->setEnabled(true); });
    }
    m_gallery->showOver(*this);
}

void MainWindow::comeForward() {
    raise();
    activateWindow();
}

void MainWindow::startVersions() {
    connect(&m_versions, &Versions::keepingFailed, this, [this](int error) {
        desktop::information(
            keepingFailedMessage(VersionStore(m_collection.runFolder()).folder(), error));
    });
    m_versions.start();
}

void MainWindow::showVersions() {
    if (m_preview->batchRunning())
        return;
    VersionsWindow window(m_collection, this);
    // A capture not saved yet is asked about before the restore changes
    // the record on show.
    window.setBeforeRestore([this] { return m_preview->confirmLeave(); });
    connect(&window, &VersionsWindow::restored, this, &MainWindow::showRestoredState);
    window.exec();
}

void MainWindow::onRecordSelected() {
    if (!m_preview->confirmLeave())
        return;
    m_preview->showRecord(m_collection.book().selectedName());
    m_status->RefreshStatusBar();
    updateRecordCommands();
}

void MainWindow::showRestoredState() {
    // As after a fresh selection of what the book selects now; no guard,
    // the step has asked it already.
    m_status->RefreshStatusBar();
    m_headerPicture->LoadHeaderPicture();
    const RecordBook& book = m_collection.book();
    if (book.selectedIndex() >= 0) {
        m_preview->showRecord(book.selectedName());
    } else {
        m_preview->applyRecordDeleted(true);
        m_preview->enterIdle();
    }
    updateRecordCommands();
}

void MainWindow::showCheckedRecords() {
    m_status->RefreshStatusBar();
    if (m_collection.book().selectedIndex() < 0 && m_preview->shownRecord()) {
        m_preview->applyRecordDeleted(true);
        m_preview->enterIdle();
    }
    updateRecordCommands();
}

void MainWindow::updateRecordCommands() {
    if (m_collection.book().selectedIndex() >= 0 && !m_preview->batchRunning())
        EnableRecordCommands();
    else
        DisableRecordCommands();
    updateSortCommand();
}

void MainWindow::updateSortCommand() {
    m_sortItem->setEnabled(m_collection.book().count() >= 2 && !m_preview->batchRunning());
}

void MainWindow::EnableRecordCommands() {
    setRecordCommandsEnabled(true);
}

void MainWindow::DisableRecordCommands() {
    setRecordCommandsEnabled(false);
}

void MainWindow::setRecordCommandsEnabled(bool enabled) {
    m_recordList->setRecordCommandButtonsEnabled(enabled);
    for (QAction* item : std::as_const(m_recordCommandItems))
        item->setEnabled(enabled);
}

void MainWindow::ExitProgram() {
    close();
}

void MainWindow::ShowRecordMenu(const QPoint& globalPos) {
    // The menu bar's own "编辑" menu: same items, shortcuts, separators and
    // enabled states.
    popUpMenu(m_editMenu, globalPos);
}

void MainWindow::ShowOpenMenu() {
    popUpMenu(m_openMenu, m_recordList->openMenuPosition());
}

void MainWindow::ShowHeaderMenu(const QPoint& globalPos) {
    // Worked out at each press.
    m_changeHeaderItem->setEnabled(true);
    m_restoreHeaderItem->setEnabled(m_headerPicture->hasOwnPicture());
    popUpMenu(m_headerMenu, globalPos);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        ExitProgram();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void setProgramFont() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("WenQuanYi Zen Hei"), font.family()});
    QApplication::setFont(font);
}

int installQtTranslations() {
    return installQtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

int installQtTranslations(const QString& folder) {
    // The page view's catalogue is only a file here; the engine itself is
    // loaded at the first download.
    int installed = 0;
    for (const char* catalogue : {"qtbase_zh_CN", "qtwebengine_zh_CN"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QString::fromLatin1(catalogue), folder) &&
            QCoreApplication::installTranslator(translator))
            ++installed;
        else
            delete translator;
    }
    return installed;
}
