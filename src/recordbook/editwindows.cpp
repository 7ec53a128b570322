/*
 * Runs the two modal dialogs that add a record and edit the selected one. Both get their controls
 * from createControls, and the OK button or Enter in a box leads to the window's OnOk, which
 * converts the text to GBK, checks it, refuses a name whose picture file exists, and only then
 * changes the book, writes the record file and closes. A failed check returns early, so the dialog
 * stays open with the typed text. Editing also looks after the cached picture, which follows a new
 * name and can be deleted when the address changes.
 */
#include "editwindows.h"

#include "preview/previewpanel.h"
#include "recordbook/recordbook.h"
#include "text/gbktext.h"
#include "text/paths.h"
#include "windows/desktop.h"
#include "windows/mainwindow.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <limits>

namespace {

constexpr QSize OuterSize(277, 157);

// A single-line box holds one line: CR, LF and NUL are dropped from whatever
// comes in (typing, pasting, dropping, input methods), so a record line can
// never break in two.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    // Compacts the text in place: `kept` is the write index and never passes `i`, so no unread
    // character is overwritten. For "a\r\nb" with the cursor at 4, the text becomes "ab" and the
    // cursor moves to 2.
    State validate(QString& input, int& pos) const override {
        qsizetype kept = 0;
        int newPos = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c == u'\r' || c == u'\n' || c == QChar(0)) {
                // Only characters dropped before the cursor pull it back; one at or after it
                // leaves the position alone.
                if (i < pos)
                    --newPos;
                continue;
            }
            input[kept++] = c;
        }
        input.truncate(kept);
        pos = newPos;
        // Returning Invalid would make QLineEdit reject a whole paste instead of taking it without
        // its line breaks. It also emits returnPressed only for acceptable input, which Enter
        // relies on here.
        return Acceptable;
    }
};

// Both windows share one layout; the controls keep their form names.
template <typename Window> void createControls(Window* w, const QString& caption) {
    SetUpFixedWindow(*w, caption, OuterSize);

    auto label = [w](const char* name, const QString& text, int y) {
        auto* l = new QLabel(text, w);
        l->setObjectName(QString::fromUtf8(name));
        l->setGeometry(16, y, 40, 24);
        return l;
    };
    auto edit = [w](const char* name, int x, int y, int width) {
        auto* e = new QLineEdit(w);
        e->setObjectName(QString::fromUtf8(name));
        e->setGeometry(x, y, width, 20);
        // QLineEdit's default limit of 32767 characters would cut a longer stored value as soon as
        // it is shown.
        e->setMaxLength(std::numeric_limits<int>::max());
        // setValidator does not take ownership; the edit as parent deletes the validator.
        e->setValidator(new SingleLineValidator(e));
        return e;
    };
    auto button = [w](const char* name, const QString& text, int x) {
        auto* b = new QPushButton(text, w);
        b->setObjectName(QString::fromUtf8(name));
        b->setGeometry(x, 88, 80, 24);
        // No default button: Enter acts only in the two boxes.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    w->标签1 = label("标签1", QStringLiteral("名称："), 24);
    w->编辑框1 = edit("编辑框1", 64, 24, 176);
    w->标签2 = label("标签2", QStringLiteral("网址："), 56);
    w->编辑框2 = edit("编辑框2", 64, 56, 176);
    w->按钮1 = button("按钮1", QStringLiteral("确定"), 40);
    w->按钮2 = button("按钮2", QStringLiteral("取消"), 144);
    // This box is not for the user: it stays hidden and holds the double quote that passesChecks
    // reads as one of the characters forbidden in names.
    w->编辑框3 = edit("编辑框3", 240, 88, 16);
    w->编辑框3->setText(QStringLiteral("\""));
    w->编辑框3->hide();

    QWidget::setTabOrder(w->编辑框1, w->编辑框2);
    QWidget::setTabOrder(w->编辑框2, w->按钮1);
    QWidget::setTabOrder(w->按钮1, w->按钮2);

    QObject::connect(w->按钮1, &QPushButton::clicked, w, [w] { w->OnOk(); });
    QObject::connect(w->编辑框1, &QLineEdit::returnPressed, w, [w] { w->OnOk(); });
    QObject::connect(w->编辑框2, &QLineEdit::returnPressed, w, [w] { w->OnOk(); });
    QObject::connect(w->按钮2, &QPushButton::clicked, w, &QDialog::reject);
}

// A name is taken when its cached picture exists as a file.
bool nameIsTaken(const QByteArray& name) {
    // A name for which CachedImagePath gives no path counts as free.
    const auto path = CachedImagePath(name);
    return path && paths::isFile(*path);
}

void showMessage(const QString& text) {
    desktop::information(text);
}

// The shared checks on the typed values; false after showing the message of
// the first one that fails.
bool passesChecks(const QByteArray& name, const QByteArray& address, const QLineEdit* quote) {
    const QString refused = CheckRecordValues(name, address, gbk::fromUnicode(quote->text()));
    if (refused.isEmpty())
        return true;
    showMessage(refused);
    return false;
}

const char* const DuplicateName = "名字重复，请使用其它名字。";

} // namespace

QString CheckRecordValues(const QByteArray& name, const QByteArray& address,
                          const QByteArray& quote) {
    // The first failing rule decides the message, and an empty result means both values are
    // accepted.
    if (name.isEmpty())
        return QStringLiteral("名称不能为空！");
    if (address.isEmpty())
        return QStringLiteral("地址不能为空！");
    const QByteArray characters[] = {"\\", "/", ":", "*", "?", quote, "<", ">", "|"};
    for (const QByteArray& character : characters) {
        // An empty `quote` forbids nothing. The search goes through gbk::contains because the
        // second byte of a GBK character can equal "\" (0x5C) or "|" (0x7C).
        if (!character.isEmpty() && gbk::contains(name, character)) {
            // Joined as GBK bytes, since `quote` arrives in that encoding, and converted once at
            // the end.
            const QByteArray message =
                gbk::fromUtf8("名称不能包含下列任何字符之一：\r\n\\ / : * ? ") + quote +
                gbk::fromUtf8(" < > |\r\n*暂不支持韩文以及一些特殊字符。");
            return gbk::toUnicode(message);
        }
    }
    // Only "|" is barred here; characters such as ":", "/" and "?" are refused in names but belong
    // in web addresses.
    if (gbk::contains(address, "|"))
        return QStringLiteral("地址不能使用 | 符号");
    return {};
}

bool MoveCachedPicture(const QByteArray& oldName, const QByteArray& newName) {
    const auto from = CachedImagePath(oldName);
    const auto to = CachedImagePath(newName);
    // False covers the cases with nothing to move as well as a failed rename: an unchanged name
    // gives equal paths, and a record without a picture has no source file.
    if (!from || !to || *from == *to || !paths::isFile(*from))
        return false;
    // QFile::rename refuses an existing target (and renames without replacing
    // where the system can).
    return QFile::rename(*from, *to);
}

AddWindow::AddWindow(MainWindow& window) : QDialog(nullptr), m_window(&window) {
    setObjectName(QStringLiteral("AddWindow"));
    createControls(this, QStringLiteral("新增"));
}

void AddWindow::OnOk() {
    if (!m_window)
        return;
    MainWindow& window = *m_window;
    // Converted before the checks, so they judge the same bytes that go into the book and the
    // file.
    const QByteArray name = gbk::fromUnicode(编辑框1->text());
    const QByteArray address = gbk::fromUnicode(编辑框2->text());
    if (!passesChecks(name, address, 编辑框3))
        return;
    if (nameIsTaken(name)) {
        showMessage(QString::fromUtf8(DuplicateName));
        return;
    }
    window.book.append(name, address);
    AppendRecordLine(name, address);
    RefreshStatusBar(window);
    accept();
}

EditWindow::EditWindow(MainWindow& window) : QDialog(nullptr), m_window(&window) {
    setObjectName(QStringLiteral("EditWindow"));
    createControls(this, QStringLiteral("编辑"));
    // The record's own bytes are kept beside the boxes, as the base for telling whether a value
    // changed and for finding the old picture.
    oldName = window.book.selectedName();
    oldAddress = window.book.selectedAddress();
    编辑框1->setText(gbk::toUnicode(oldName));
    编辑框2->setText(gbk::toUnicode(oldAddress));
    // What the boxes show, which may lack a CR of the record: a box left as
    // shown gives back the record's own bytes.
    m_shownName = 编辑框1->text();
    m_shownAddress = 编辑框2->text();
}

// For a record named "A\rB" the box shows "AB"; left alone, this returns "A\rB", so OnOk sees no
// rename. Converting the shown text instead would turn an untouched box into a change.
QByteArray EditWindow::newName() const {
    const QString text = 编辑框1->text();
    return text == m_shownName ? oldName : gbk::fromUnicode(text);
}

QByteArray EditWindow::newAddress() const {
    const QString text = 编辑框2->text();
    return text == m_shownAddress ? oldAddress : gbk::fromUnicode(text);
}

void EditWindow::OnOk() {
    if (!m_window)
        return;
    MainWindow& window = *m_window;
    RecordBook& book = window.book;
    const QByteArray name = newName();
    const QByteArray address = newAddress();
    if (!passesChecks(name, address, 编辑框3))
        return;
    // An unchanged name skips the test, because the record's own picture would make it look taken.
    if (name != oldName && nameIsTaken(name)) {
        showMessage(QString::fromUtf8(DuplicateName));
        return;
    }
    // The question comes up only for a changed address. Declining it keeps the picture, and the
    // new address is saved either way.
    if (address != oldAddress &&
        desktop::askOkCancel(QStringLiteral("地址已经修改，是否删除修改前的图片文件？"))) {
        ApplyAddressEdited(window);
        // The book still holds the old name at this point, which is the one the picture is stored
        // under; this must run before setName.
        if (const auto old = CachedImagePath(book.selectedName()); old && paths::isFile(*old))
            QFile::remove(*old);
    }
    const int selected = book.selectedIndex();
    book.setName(selected, name);
    book.setAddress(selected, address);
    RewriteRecordFile(book);
    // Uses the remembered oldName, as the book already has the new one. If the picture was deleted
    // above, there is no file to move and this does nothing.
    MoveCachedPicture(oldName, name);
    RefreshStatusBar(window);
    accept();
}

void ShowAddWindow(MainWindow& window) {
    AddWindow addWindow(window);
    addWindow.exec();
}

void ShowEditWindow(MainWindow& window) {
    // The EditWindow constructor fills its boxes from the selected record, so it needs a
    // selection.
    if (window.book.selectedIndex() < 0) {
        desktop::information(QStringLiteral("请选择需要修改的项目。"));
        return;
    }
    EditWindow editWindow(window);
    editWindow.exec();
}
