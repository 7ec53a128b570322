#include "mainwindow.h"

#include "filedrops.h"
#include "headerpicture.h"
#include "helpabout.h"
#include "packages/recordpackages.h"
#include "popups.h"
#include "preview/batchcapture.h"
#include "preview/capture.h"
#include "preview/livepage.h"
#include "preview/pageviewloader.h"
#include "preview/picturebox.h"
#include "preview/pictureimport.h"
#include "preview/previewpanel.h"
#include "recordbook/editwindows.h"
#include "recordbook/findbox.h"
#include "recordbook/recordcommands.h"
#include "recordbook/recordlistbox.h"
#include "recordbook/recordmove.h"
#include "text/gbktext.h"
#include "text/paths.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTranslator>

// Built-in pictures live in a static library; register them once.
static void registerBuiltInResources() {
    Q_INIT_RESOURCE(resources);
}

namespace {
// The client area below the menu bar and above the status bar.
constexpr int ClientWidth = 594;
constexpr int ControlsHeight = 406;
constexpr int StatusBarHeight = 20;

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int x, int y,
                        int w, int h) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(x, y, w, h);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLineEdit* makeHiddenEdit(QWidget* parent, const char* name, const QString& text, int x, int y,
                          int w, int h) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(x, y, w, h);
    edit->hide();
    return edit;
}

PictureBox* makePictureBox(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* box = new PictureBox(parent);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(x, y, w, h);
    return box;
}

// The status bar's three parts sit at fixed places: right edges at 100 and
// 250 pixels, the last part running to the right edge.
class PartedStatusBar : public QStatusBar {
public:
    using QStatusBar::QStatusBar;

    void setParts(const QList<QWidget*>& parts) {
        m_parts = parts;
        placeParts();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QStatusBar::resizeEvent(event);
        placeParts();
    }

private:
    void placeParts() {
        const int edges[] = {0, 100, 250, width()};
        for (qsizetype i = 0; i < m_parts.size() && i < 3; ++i)
            m_parts[i]->setGeometry(edges[i], 0, qMax(0, edges[i + 1] - edges[i]), height());
    }

    QList<QWidget*> m_parts;
};

// 批量下载缺失图片…: the live page shows each record while the run goes on;
// afterwards the panel shows the selected record as a selection would.
void CaptureMissingPictures(MainWindow& window) {
    auto* run = new BatchCapture(
        window.外形框1,
        [&window] {
            if (!window.pageView)
                window.pageView = CreatePageView(window.超文本浏览框1);
            return window.pageView;
        },
        &window);
    QObject::connect(run, &BatchCapture::started, &window, [&window] {
        ShowLivePageState(window);
        HideAdjustButtons(window);
        window.按钮3->setEnabled(false);
        DisableRecordCommands(window);
    });
    QObject::connect(run, &BatchCapture::finished, &window, [&window, run] {
        run->deleteLater();
        if (window.book.selectedIndex() >= 0) {
            OnNameListSelection(window);
        } else {
            EnterIdleState(window);
            window.图片框1->show();
        }
    });
    if (!run->start(window.book.records()))
        delete run;
}

} // namespace

MainWindow::MainWindow() : book(nullptr, nullptr) {
    registerBuiltInResources();
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    createControls();
    createMenus();
    book = RecordBook(列表框1, 列表框2);
    connectCommands();
    InstallTooltips(*this);
    InstallWindowDragging(*this);

    const int menuHeight = menuBar()->sizeHint().height();
    setFixedSize(ClientWidth, menuHeight + ControlsHeight + StatusBarHeight);

    OnMainWindowCreated(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::createControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    client->setFixedSize(ClientWidth, ControlsHeight);
    setCentralWidget(client);

    // Created bottom layer first: later siblings lie above earlier ones.
    列表框2 = new RecordListBox(client);
    列表框2->setObjectName(QStringLiteral("列表框2"));
    列表框2->setGeometry(21, 230, 192, 120);
    列表框2->hide();
    编辑框1 = makeHiddenEdit(client, "编辑框1", QString(), 29, 322, 176, 20);
    编辑框4 = makeHiddenEdit(client, "编辑框4", QStringLiteral("0"), 552, 112, 24, 20);
    编辑框5 = makeHiddenEdit(client, "编辑框5", QStringLiteral("0"), 552, 136, 24, 20);

    分组框1 = new QGroupBox(QStringLiteral("版本"), client);
    分组框1->setObjectName(QStringLiteral("分组框1"));
    分组框1->setGeometry(152, 22, 416, 56);
    标签1 = new QLabel(QStringLiteral("配置内版本"), 分组框1);
    标签1->setObjectName(QStringLiteral("标签1"));
    标签1->setGeometry(108, 20, 60, 24);
    编辑框3 = new QLineEdit(QStringLiteral("Corvanel"), 分组框1);
    编辑框3->setObjectName(QStringLiteral("编辑框3"));
    编辑框3->setGeometry(207, 21, 193, 20);
    编辑框2 = new QLineEdit(QStringLiteral("Beta 1.1"), 分组框1);
    编辑框2->setObjectName(QStringLiteral("编辑框2"));
    编辑框2->setGeometry(16, 21, 80, 20);
    分组框1->hide();

    图片框3 = makePictureBox(client, "图片框3", 14, 13, 573, 80);
    图片框3->setPlacement(PictureBox::Placement::TopLeft);
    图片框3->setBackground(QColor(192, 192, 192));

    按钮1 = makeButton(client, "按钮1", QStringLiteral("新增"), 11, 104, 36, 24);
    按钮9 = makeButton(client, "按钮9", QStringLiteral("↑"), 90, 104, 24, 24);
    按钮10 = makeButton(client, "按钮10", QStringLiteral("↓"), 118, 104, 24, 24);
    按钮4 = makeButton(client, "按钮4", QStringLiteral("编辑"), 146, 104, 36, 24);
    按钮2 = makeButton(client, "按钮2", QStringLiteral("删除"), 186, 104, 36, 24);

    列表框1 = new RecordListBox(client);
    列表框1->setObjectName(QStringLiteral("列表框1"));
    列表框1->setGeometry(13, 136, 208, 221);

    按钮7 = makeButton(client, "按钮7", QStringLiteral("复制地址"), 12, 368, 148, 32);
    按钮8 = makeButton(client, "按钮8", QStringLiteral("打开"), 168, 368, 54, 32);

    // The three panel layers, 外形框1 lowest, 图片框2 on top.
    外形框1 = new QFrame(client);
    外形框1->setObjectName(QStringLiteral("外形框1"));
    外形框1->setGeometry(235, 105, 352, 252);
    外形框1->setFrameShape(QFrame::NoFrame);
    外形框1->setEnabled(false);
    超文本浏览框1 = new QWidget(外形框1);
    超文本浏览框1->setObjectName(QStringLiteral("超文本浏览框1"));
    超文本浏览框1->setGeometry(-85, -593, 592, 952);

    图片框1 = makePictureBox(client, "图片框1", 235, 105, 352, 252);
    图片框1->setPictureData(DefaultPreviewPicture());
    图片框2 = makePictureBox(client, "图片框2", 235, 105, 352, 252);
    图片框2->setPictureData(PlaceholderPicture());
    按钮5 = makeButton(图片框2, "按钮5", QStringLiteral("下载图片"), 100, 138, 152, 37);
    按钮6 = makeButton(图片框2, "按钮6", QStringLiteral("本地图片"), 101, 183, 152, 37);
    图片框2->hide();

    按钮3 = makeButton(client, "按钮3", QStringLiteral("保存图片"), 234, 368, 354, 32);

    按钮11 = makeButton(client, "按钮11", QStringLiteral("↑"), 528, 269, 24, 24);
    按钮12 = makeButton(client, "按钮12", QStringLiteral("→"), 555, 296, 24, 24);
    按钮13 = makeButton(client, "按钮13", QStringLiteral("←"), 501, 296, 24, 24);
    按钮14 = makeButton(client, "按钮14", QStringLiteral("↓"), 528, 323, 24, 24);
    按钮15 = makeButton(client, "按钮15", QStringLiteral("1"), 528, 296, 24, 24);
    for (QPushButton* button : adjustButtons())
        button->hide();

    for (QPushButton* button : recordCommandButtons())
        button->setEnabled(false);
    按钮3->setEnabled(false);

    auto* statusBar = new PartedStatusBar(this);
    状态条1 = statusBar;
    状态条1->setObjectName(QStringLiteral("状态条1"));
    状态条1->setSizeGripEnabled(false);
    状态条1->setFixedHeight(StatusBarHeight);
    const char* initial[3] = {"记录数:", "标题:", "地址:"};
    for (int i = 0; i < 3; ++i) {
        statusParts[i] = new QLabel(QString::fromUtf8(initial[i]), 状态条1);
        statusParts[i]->setObjectName(QStringLiteral("statusPart%1").arg(i));
        statusParts[i]->setTextFormat(Qt::PlainText);
        statusParts[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        statusParts[i]->setIndent(2);
    }
    statusBar->setParts({statusParts[0], statusParts[1], statusParts[2]});
    setStatusBar(状态条1);

    findBox = new FindBox(列表框1, 列表框2->texts());

    // Tab order over the visible controls.
    const QList<QWidget*> tabOrder = {按钮1, 按钮4, 按钮2, 列表框1, 按钮9,  按钮10, 按钮7,  按钮8,
                                      按钮3, 按钮5, 按钮6, 按钮11,  按钮13, 按钮14, 按钮12, 按钮15};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);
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

void MainWindow::connectCommands() {
    auto on = [this](QAction* item, void (*command)(MainWindow&)) {
        connect(item, &QAction::triggered, this, [this, command] { command(*this); });
    };
    auto onClick = [this](QPushButton* button, void (*command)(MainWindow&)) {
        connect(button, &QPushButton::clicked, this, [this, command] { command(*this); });
    };
    on(actionAddRecord, ShowAddWindow);
    on(actionExportPackage, ExportRecordPackage);
    on(actionImportPackage, ImportRecordPackage);
    on(actionExit, ExitProgram);
    on(actionEditRecord, ShowEditWindow);
    on(actionDeleteRecord, DeleteRecord);
    on(actionMoveUp, MoveRecordUp);
    on(actionMoveDown, MoveRecordDown);
    on(actionCopyAddress, CopyAddress);
    on(actionOpenAddress, OpenAddress);
    on(actionOpenAnimation, OpenAnimationAddress);
    on(actionPopupAddress, OpenAddress);
    on(actionPopupAnimation, OpenAnimationAddress);
    on(actionHelp, ShowHelpWindow);
    on(actionAbout, ShowAboutWindow);
    on(actionChangeHeader, ChangeHeaderPicture);
    on(actionRestoreHeader, RestoreHeaderPicture);
    connect(actionSiteAvatarPage, &QAction::triggered, this, [] { OpenSiteAvatarPage(); });
    connect(actionCommunityForum, &QAction::triggered, this, [] { OpenCommunityForum(); });
    connect(actionCacheFolder, &QAction::triggered, this, [] { OpenCacheFolder(); });
    on(actionBatchCapture, CaptureMissingPictures);

    onClick(按钮1, ShowAddWindow);
    onClick(按钮4, ShowEditWindow);
    onClick(按钮2, DeleteRecord);
    onClick(按钮9, MoveRecordUp);
    onClick(按钮10, MoveRecordDown);
    onClick(按钮7, CopyAddress);
    onClick(按钮8, ShowOpenMenu);
    onClick(按钮3, OnImageActionButton);
    onClick(按钮5, DownloadPage);
    onClick(按钮6, ImportLocalPicture);
    onClick(按钮15, CycleAdjustStep);
    connect(按钮11, &QPushButton::clicked, this, [this] { AdjustPageView(*this, 11); });
    connect(按钮12, &QPushButton::clicked, this, [this] { AdjustPageView(*this, 12); });
    connect(按钮13, &QPushButton::clicked, this, [this] { AdjustPageView(*this, 13); });
    connect(按钮14, &QPushButton::clicked, this, [this] { AdjustPageView(*this, 14); });

    connect(列表框1, &RecordListBox::selectionChangedByUser, this,
            [this] { OnNameListSelection(*this); });
    connect(列表框1, &QAbstractItemView::doubleClicked, this, [this] { ShowEditWindow(*this); });
    connect(actionFind, &QAction::triggered, this, [this] { findBox->open(); });
    // A picture needs a selected record, and no capture waiting on the panel.
    new FileDropFilter(this,
                       {[this] { return QRect(图片框1->mapTo(this, QPoint()), 图片框1->size()); },
                        [this] { return book.selectedIndex() >= 0 && 按钮11->isHidden(); },
                        [this](const QString& path) { ImportPictureFile(*this, path); },
                        [this](const QString& path) { ImportRecordPackageFile(*this, path); }});
    connect(列表框1, &RecordListBox::recordDragged, this,
            [this](int from, int to) { MoveRecordTo(book, from, to); });
    connect(列表框1, &RecordListBox::rightButtonPressed, this,
            [this](const QPoint& at) { ShowRecordMenu(*this, at); });
    connect(图片框3, &PictureBox::rightButtonPressed, this,
            [this](const QPoint& at) { ShowHeaderMenu(*this, at); });
}

QList<QPushButton*> MainWindow::recordCommandButtons() const {
    return {按钮4, 按钮2, 按钮9, 按钮10, 按钮7, 按钮8};
}

QList<QAction*> MainWindow::recordCommandActions() const {
    return {actionEditRecord,  actionDeleteRecord, actionMoveUp,       actionMoveDown,
            actionCopyAddress, actionOpenAddress,  actionOpenAnimation};
}

QList<QPushButton*> MainWindow::adjustButtons() const {
    return {按钮11, 按钮12, 按钮13, 按钮14, 按钮15};
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        ExitProgram(*this);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void OnMainWindowCreated(MainWindow& window) {
    LoadRecordBook(window.book);
    EnterIdleState(window);
    RefreshStatusBar(window);
    EnableRecordCommandItems(window, false);
    window.setWindowTitle(CaptionOf(window));
    paths::createCacheFolder();
    LoadHeaderPicture(window);
    ApplyStoredOffsets(window);
}

void EnableRecordCommandButtons(MainWindow& window, bool enabled) {
    for (QPushButton* button : window.recordCommandButtons())
        button->setEnabled(enabled);
}

void EnableRecordCommandItems(MainWindow& window, bool enabled) {
    for (QAction* item : window.recordCommandActions())
        item->setEnabled(enabled);
}

void EnableRecordCommands(MainWindow& window) {
    EnableRecordCommandButtons(window, true);
    EnableRecordCommandItems(window, true);
}

void DisableRecordCommands(MainWindow& window) {
    EnableRecordCommandButtons(window, false);
    EnableRecordCommandItems(window, false);
}

void RefreshStatusBar(MainWindow& window) {
    const RecordBook& book = window.book;
    window.statusParts[0]->setText(QStringLiteral("记录数:") + QString::number(book.count()));
    window.statusParts[1]->setText(QStringLiteral("标题:") + gbk::toUnicode(book.selectedName()));
    window.statusParts[2]->setText(QStringLiteral("地址:") +
                                   gbk::toUnicode(book.selectedAddress()));
}

void ExitProgram(MainWindow& window) {
    window.close();
}

QString CaptionOf(const MainWindow& window) {
    // Joined as bytes: what GBK cannot hold reads as "?" like everywhere else.
    const QByteArray caption =
        gbk::fromUnicode(window.编辑框3->text()) + ' ' + gbk::fromUnicode(window.编辑框2->text());
    return gbk::toUnicode(caption);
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

QIcon ProgramIcon() {
    return QIcon(QStringLiteral(":/pictures/logo.jpg"));
}

void SetUpFixedWindow(QDialog& window, const QString& caption, const QSize& outerSize) {
    // Window sizes are outer sizes; this is the frame a window manager adds.
    constexpr QSize Frame(16, 39);
    window.setWindowTitle(caption);
    window.setWindowIcon(ProgramIcon());
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    window.setFixedSize(outerSize - Frame);
    window.setSizeGripEnabled(false);
    window.move(CentredPosition(outerSize));
}

QPoint CentredPosition(const QSize& size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect full = screen->geometry();
    return {full.x() + (full.width() - size.width()) / 2,
            full.y() + (full.height() - size.height()) / 2};
}
