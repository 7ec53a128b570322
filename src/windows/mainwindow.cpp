#include "mainwindow.h"

#include "core/paths.h"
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
#include "recordbook/recordlistbox.h"
#include "recordbook/recordlistpanel.h"
#include "statusbar.h"
#include "text/gbktext.h"
#include "undoactions.h"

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

QString ProgramCaption() {
    // Joined as bytes: what GBK cannot hold reads as "?" like everywhere else.
    return gbk::toUnicode(gbk::fromUnicode(ProgramName) + ' ' + gbk::fromUnicode(ProgramVersion));
}

MainWindow::MainWindow() {
    registerBuiltInResources();
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    setAttribute(Qt::WA_AlwaysShowToolTips);
    createParts();
    createMenus();
    connectParts();
    new UndoActions(this); // 撤销 and 重做 at the end of 编辑

    const int menuHeight = menuBar()->sizeHint().height();
    setFixedSize(ClientWidth, menuHeight + ControlsHeight + StatusBar::Height);

    OnMainWindowCreated();
}

MainWindow::~MainWindow() {
    // The gallery is a window of its own; it goes before the collection.
    delete m_gallery;
}

void MainWindow::createParts() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(ClientWidth, ControlsHeight);
    setCentralWidget(client);

    m_headerPicture = new HeaderPicture(m_collection, client);
    m_headerPicture->setGeometry(14, 13, 573, 80);
    // A record change lets waiting input run before it writes the data file,
    // so the window keeps answering.
    m_collection.setBeforeRewrite(desktop::processPendingInput);
    m_recordList = new RecordListPanel(m_collection, client);
    m_recordList->move(11, 104);
    m_preview = new PreviewPanel(m_collection, client);
    m_preview->move(234, 105);

    m_status = new StatusBar(m_book, this);
    setStatusBar(m_status);
    m_packages = new RecordPackages(m_collection, this);

    // Tab order over the visible controls.
    RecordListPanel* list = m_recordList;
    PreviewPanel* preview = m_preview;
    const QList<QWidget*> tabOrder = {
        list->addButton(),         list->editButton(),      list->deleteButton(),
        list->nameList(),          list->moveUpButton(),    list->moveDownButton(),
        list->copyButton(),        list->openButton(),      preview->imageActionButton(),
        preview->downloadButton(), preview->importButton(), preview->upButton(),
        preview->leftButton(),     preview->downButton(),   preview->rightButton(),
        preview->stepButton(),     m_headerPicture};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    InstallWindowDragging(*this, {this, client, m_recordList, m_preview, preview->imageBox(),
                                  preview->placeholderBox(), m_headerPicture});
}

void MainWindow::createMenus() {
    auto action = [this](QMenu* menu, const char* text, const QKeySequence& shortcut = {}) {
        QAction* item = menu->addAction(QString::fromUtf8(text));
        item->setObjectName(QString::fromUtf8(text));
        if (!shortcut.isEmpty()) {
            item->setShortcut(shortcut);
            item->setShortcutContext(Qt::WindowShortcut);
            addAction(item);
        }
        return item;
    };
    menuFile = menuBar()->addMenu(QStringLiteral("文件"));
    actionAddRecord = action(menuFile, "新增记录", QKeySequence(Qt::CTRL | Qt::Key_N));
    menuFile->addSeparator();
    actionExportPackage = action(menuFile, "导出记录包", QKeySequence(Qt::CTRL | Qt::Key_S));
    actionImportPackage = action(menuFile, "导入记录包", QKeySequence(Qt::CTRL | Qt::Key_O));
    menuFile->addSeparator();
    actionExit = action(menuFile, "退出程序", QKeySequence(Qt::CTRL | Qt::Key_F4));

    menuEdit = menuBar()->addMenu(QStringLiteral("编辑"));
    actionEditRecord = action(menuEdit, "修改记录", QKeySequence(Qt::CTRL | Qt::Key_E));
    actionDeleteRecord = action(menuEdit, "删除记录", QKeySequence(Qt::Key_Delete));
    menuEdit->addSeparator();
    actionMoveUp = action(menuEdit, "选中项上移", QKeySequence(Qt::CTRL | Qt::Key_U));
    actionMoveDown = action(menuEdit, "选中项下移", QKeySequence(Qt::CTRL | Qt::Key_D));
    menuEdit->addSeparator();
    actionCopyAddress = action(menuEdit, "复制地址", QKeySequence(Qt::CTRL | Qt::Key_C));
    actionOpenAddress = action(menuEdit, "打开地址", QKeySequence(Qt::Key_F1));
    actionOpenAnimation = action(menuEdit, "打开动画地址", QKeySequence(Qt::Key_F2));
    menuEdit->addSeparator();
    actionFind = action(menuEdit, "查找…", QKeySequence(Qt::CTRL | Qt::Key_F));

    menuTools = menuBar()->addMenu(QStringLiteral("工具"));
    actionSiteAvatarPage = action(menuTools, "Zarvik纸娃娃网站");
    actionCommunityForum = action(menuTools, "Moltrane论坛");
    menuTools->addSeparator();
    actionCacheFolder = action(menuTools, "图片缓存文件夹");
    menuTools->addSeparator();
    actionGallery = action(menuTools, "图片一览…", QKeySequence(Qt::CTRL | Qt::Key_G));
    actionBatchCapture = action(menuTools, "批量下载缺失图片…");

    menuHelp = menuBar()->addMenu(QStringLiteral("帮助"));
    actionHelp = action(menuHelp, "帮助文件");
    menuHelp->addSeparator();
    actionAbout = action(menuHelp, "关于");

    // Hidden menus: pop-ups only.
    menuOpenItems = new QMenu(QStringLiteral("打开项"), this);
    menuOpenItems->setObjectName(QStringLiteral("打开项"));
    actionPopupAddress = action(menuOpenItems, "地址");
    actionPopupAnimation = action(menuOpenItems, "动画地址");
    menuHeader = new QMenu(QStringLiteral("顶部图"), this);
    menuHeader->setObjectName(QStringLiteral("顶部图"));
    actionChangeHeader = action(menuHeader, "更换图片");
    actionRestoreHeader = action(menuHeader, "恢复默认");

    for (QMenu* menu : {menuFile, menuEdit, menuTools, menuHelp})
        menu->setObjectName(menu->title());
}

void MainWindow::connectParts() {
    RecordListPanel* list = m_recordList;
    auto on = [this](QAction* item, auto* receiver, auto slot) {
        connect(item, &QAction::triggered, receiver, [receiver, slot] { (receiver->*slot)(); });
    };
    on(actionAddRecord, list, &RecordListPanel::ShowAddWindow);
    on(actionExportPackage, m_packages, &RecordPackages::ExportRecordPackage);
    on(actionImportPackage, m_packages, &RecordPackages::ImportRecordPackage);
    on(actionExit, this, &MainWindow::ExitProgram);
    on(actionEditRecord, list, &RecordListPanel::ShowEditWindow);
    on(actionDeleteRecord, list, &RecordListPanel::DeleteRecord);
    on(actionMoveUp, list, &RecordListPanel::MoveRecordUp);
    on(actionMoveDown, list, &RecordListPanel::MoveRecordDown);
    on(actionCopyAddress, list, &RecordListPanel::CopyAddress);
    on(actionOpenAddress, list, &RecordListPanel::OpenAddress);
    on(actionOpenAnimation, list, &RecordListPanel::OpenAnimationAddress);
    on(actionPopupAddress, list, &RecordListPanel::OpenAddress);
    on(actionPopupAnimation, list, &RecordListPanel::OpenAnimationAddress);
    on(actionChangeHeader, m_headerPicture, &HeaderPicture::ChangeHeaderPicture);
    on(actionRestoreHeader, m_headerPicture, &HeaderPicture::RestoreHeaderPicture);
    connect(actionHelp, &QAction::triggered, this, [this] { ShowHelpWindow(this); });
    connect(actionAbout, &QAction::triggered, this, [this] { ShowAboutWindow(this); });
    connect(actionSiteAvatarPage, &QAction::triggered, this, [] { OpenSiteAvatarPage(); });
    connect(actionCommunityForum, &QAction::triggered, this, [] { OpenCommunityForum(); });
    connect(actionCacheFolder, &QAction::triggered, this, [] { OpenCacheFolder(); });
    on(actionBatchCapture, m_preview, &PreviewPanel::captureMissingPictures);
    on(actionGallery, this, &MainWindow::ShowGallery);

    connect(list, &RecordListPanel::recordSelected, this, &MainWindow::onRecordSelected);
    connect(list, &RecordListPanel::recordsChanged, m_status, &StatusBar::RefreshStatusBar);
    connect(list, &RecordListPanel::recordDeleted, m_preview, &PreviewPanel::applyRecordDeleted);
    connect(list, &RecordListPanel::selectionCleared, this,
            [this] { setRecordCommandItemsEnabled(false); });
    connect(list, &RecordListPanel::addressEdited, m_preview, &PreviewPanel::applyAddressEdited);
    connect(list, &RecordListPanel::openMenuRequested, this, &MainWindow::ShowOpenMenu);
    connect(list, &RecordListPanel::recordMenuRequested, this, &MainWindow::ShowRecordMenu);
    connect(m_packages, &RecordPackages::recordsImported, m_status, &StatusBar::RefreshStatusBar);
    connect(m_headerPicture, &HeaderPicture::menuRequested, this, &MainWindow::ShowHeaderMenu);
    // The batch capture locks the record commands; afterwards the panel shows
    // the selected record as a selection would.
    connect(m_preview, &PreviewPanel::batchStarted, this, &MainWindow::DisableRecordCommands);
    connect(m_preview, &PreviewPanel::batchFinished, this, [this] {
        if (m_book.selectedIndex() >= 0)
            onRecordSelected();
    });
    on(actionFind, list, &RecordListPanel::ShowFindBox);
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
    LoadRecordBook(m_book);
    m_preview->enterIdle();
    m_status->RefreshStatusBar();
    setRecordCommandItemsEnabled(false);
    setWindowTitle(ProgramCaption());
    paths::createCacheFolder();
    m_headerPicture->LoadHeaderPicture();
    m_preview->applyStoredOffsets();
}

void MainWindow::ShowGallery() {
    if (!m_gallery) {
        m_gallery = new GalleryWindow(m_collection);
        RecordListPanel* list = m_recordList;
        connect(m_gallery, &GalleryWindow::mainWindowRequested, this, [this] {
            raise();
            activateWindow();
        });
        connect(m_gallery, &GalleryWindow::openAddressRequested, list,
                &RecordListPanel::OpenAddress);
        connect(m_gallery, &GalleryWindow::copyAddressRequested, list,
                &RecordListPanel::CopyAddress);
        connect(m_gallery, &GalleryWindow::downloadRequested, m_preview,
                &PreviewPanel::downloadPage);
        connect(m_gallery, &GalleryWindow::pictureDeleted, this, [this](const QByteArray& name) {
            if (name == m_book.selectedName())
                m_preview->applyCachedImageDeleted();
        });
        // The batch capture owns the selection while it runs.
        connect(m_preview, &PreviewPanel::batchStarted, m_gallery,
                [this] { m_gallery->setEnabled(false); });
        connect(m_preview, &PreviewPanel::batchFinished, m_gallery,
                [this] { m_gallery->setEnabled(true); });
    }
    m_gallery->show();
    m_gallery->raise();
    m_gallery->activateWindow();
}

void MainWindow::onRecordSelected() {
    if (!m_preview->confirmLeave())
        return;
    const QByteArray name = m_book.selectedName();
    m_recordList->setRecordCommandButtonsEnabled(true);
    m_preview->showRecord(name);
    m_status->RefreshStatusBar();
    setRecordCommandItemsEnabled(true);
}

QList<QAction*> MainWindow::recordCommandActions() const {
    return {actionEditRecord,  actionDeleteRecord, actionMoveUp,       actionMoveDown,
            actionCopyAddress, actionOpenAddress,  actionOpenAnimation};
}

void MainWindow::setRecordCommandItemsEnabled(bool enabled) {
    for (QAction* item : recordCommandActions())
        item->setEnabled(enabled);
}

void MainWindow::EnableRecordCommands() {
    m_recordList->setRecordCommandButtonsEnabled(true);
    setRecordCommandItemsEnabled(true);
}

void MainWindow::DisableRecordCommands() {
    m_recordList->setRecordCommandButtonsEnabled(false);
    setRecordCommandItemsEnabled(false);
}

void MainWindow::ExitProgram() {
    close();
}

void MainWindow::ShowRecordMenu(const QPoint& globalPos) {
    // The menu bar's own "编辑" menu: same items, shortcuts, separators and
    // enabled states.
    PopUpMenu(menuEdit, globalPos);
}

void MainWindow::ShowOpenMenu() {
    PopUpMenu(menuOpenItems, m_recordList->openMenuPosition());
}

void MainWindow::ShowHeaderMenu(const QPoint& globalPos) {
    actionChangeHeader->setEnabled(true);
    actionRestoreHeader->setEnabled(m_headerPicture->hasOwnPicture());
    PopUpMenu(menuHeader, globalPos);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        ExitProgram();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void SetProgramFont() {
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("WenQuanYi Zen Hei"), font.family()});
    QApplication::setFont(font);
}

int InstallQtTranslations() {
    return InstallQtTranslations(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

int InstallQtTranslations(const QString& folder) {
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
