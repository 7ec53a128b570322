#include "editwindows.h"

#include "core/collection/collection.h"
#include "core/files/paths.h"
#include "desktop/changenotmade.h"
#include "desktop/desktop.h"
#include "desktop/fixedwindow.h"
#include "recordlist/recordlistpanel.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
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

    State validate(QString& input, int& pos) const override {
        qsizetype kept = 0;
        int newPos = pos;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const QChar c = input.at(i);
            if (c == u'\r' || c == u'\n' || c == QChar(0)) {
                if (i < pos)
                    --newPos;
                continue;
            }
            input[kept++] = c;
        }
        input.truncate(kept);
        pos = newPos;
        return Acceptable;
    }
};

void showMessage(const QString& text) {
    desktop::information(text);
}

// The shared checks on the typed values; false after showing the message of
// the first one that fails.
bool passesChecks(const QByteArray& name, const QByteArray& address) {
    const QString refused = checkRecordValues(name, address, RecordQuote);
    if (refused.isEmpty())
        return true;
    showMessage(refused);
    return false;
}

const char* const DuplicateName = "名字重复，请使用其它名字。";

} // namespace

QString checkRecordValues(const QByteArray& name, const QByteArray& address,
                          const QByteArray& quote) {
    if (name.isEmpty())
        return QStringLiteral("名称不能为空！");
    if (address.isEmpty())
        return QStringLiteral("地址不能为空！");
    const QByteArray characters[] = {"\\", "/", ":", "*", "?", quote, "<", ">", "|"};
    for (const QByteArray& character : characters) {
        if (!character.isEmpty() && gbk::contains(name, character)) {
            const QByteArray message =
                gbk::fromUtf8("名称不能包含下列任何字符之一：\r\n\\ / : * ? ") + quote +
                gbk::fromUtf8(" < > |\r\n*暂不支持韩文以及一些特殊字符。");
            return gbk::toUnicode(message);
        }
    }
    if (gbk::contains(address, "|"))
        return QStringLiteral("地址不能使用 | 符号");
    return {};
}

RecordWindow::RecordWindow(Collection& collection, const QString& objectName,
                           const QString& caption)
    : QDialog(nullptr), m_collection(&collection) {
    setObjectName(objectName);
    setUpFixedWindow(*this, caption, OuterSize);

    auto label = [this](const char* name, const QString& text, int y) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromUtf8(name));
        l->setGeometry(16, y, 40, 24);
        return l;
    };
    auto edit = [this](const char* name, int x, int y, int width) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromUtf8(name));
        e->setGeometry(x, y, width, 20);
        e->setMaxLength(std::numeric_limits<int>::max());
        e->setValidator(new SingleLineValidator(e));
        return e;
    };
    auto button = [this](const char* name, const QString& text, int x) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromUtf8(name));
        b->setGeometry(x, 88, 80, 24);
        // No default button: Enter acts only in the two boxes.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    QLabel* nameLabel = label("nameLabel", QStringLiteral("名称："), 24);
    m_nameEdit = edit("nameEdit", 64, 24, 176);
    QLabel* addressLabel = label("addressLabel", QStringLiteral("网址："), 56);
    m_addressEdit = edit("addressEdit", 64, 56, 176);
    // The boxes are named by their labels, for a screen reader.
    nameLabel->setBuddy(m_nameEdit);
    addressLabel->setBuddy(m_addressEdit);
    m_nameEdit->setAccessibleName(QStringLiteral("名称"));
    m_addressEdit->setAccessibleName(QStringLiteral("网址"));
    QPushButton* okButton = button("okButton", QStringLiteral("确定"), 40);
    QPushButton* cancelButton = button("cancelButton", QStringLiteral("取消"), 144);

    setTabOrder(m_nameEdit, m_addressEdit);
    setTabOrder(m_addressEdit, okButton);
    setTabOrder(okButton, cancelButton);

    connect(okButton, &QPushButton::clicked, this, [this] { confirm(); });
    connect(m_nameEdit, &QLineEdit::returnPressed, this, [this] { confirm(); });
    connect(m_addressEdit, &QLineEdit::returnPressed, this, [this] { confirm(); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

AddWindow::AddWindow(Collection& collection)
    : RecordWindow(collection, QStringLiteral("AddWindow"), QStringLiteral("新增")) {}

void AddWindow::confirm() {
    if (!m_collection)
        return;
    const QByteArray name = gbk::fromUnicodeForRecords(m_nameEdit->text());
    const QByteArray address = gbk::fromUnicodeForRecords(m_addressEdit->text());
    if (!passesChecks(name, address))
        return;
    if (m_collection->nameIsTaken(name)) {
        showMessage(QString::fromUtf8(DuplicateName));
        return;
    }
    const ChangeResult result = m_collection->add(name, address);
    if (!result.ok()) {
        // Taken back; the window stays open with what was typed.
        showMessage(result.message());
        return;
    }
    emit recordsChanged();
    accept();
}

EditWindow::EditWindow(Collection& collection)
    : RecordWindow(collection, QStringLiteral("EditWindow"), QStringLiteral("编辑")) {
    const RecordBook& book = collection.book();
    m_oldName = book.selectedName();
    m_oldAddress = book.selectedAddress();
    m_nameEdit->setText(gbk::toUnicode(m_oldName));
    m_addressEdit->setText(gbk::toUnicode(m_oldAddress));
    // What the boxes show, which may lack a CR of the record: a box left as
    // shown gives back the record's own bytes.
    m_shownName = m_nameEdit->text();
    m_shownAddress = m_addressEdit->text();
}

QByteArray EditWindow::newName() const {
    const QString text = m_nameEdit->text();
    return text == m_shownName ? m_oldName : gbk::fromUnicodeForRecords(text);
}

QByteArray EditWindow::newAddress() const {
    const QString text = m_addressEdit->text();
    return text == m_shownAddress ? m_oldAddress : gbk::fromUnicodeForRecords(text);
}

void EditWindow::confirm() {
    if (!m_collection)
        return;
    Collection& collection = *m_collection;
    const QByteArray name = newName();
    const QByteArray address = newAddress();
    if (!passesChecks(name, address))
        return;
    if (name != m_oldName && collection.nameIsTaken(name)) {
        showMessage(QString::fromUtf8(DuplicateName));
        return;
    }
    const bool deleteOldPicture =
        address != m_oldAddress &&
        desktop::askOkCancel(QStringLiteral("地址已经修改，是否删除修改前的图片文件？"));
    // The picture that follows belongs to the name the list holds.
    const ChangeResult result =
        collection.edit(collection.book().selectedIndex(), name, address, deleteOldPicture);
    if (result.status == ChangeError::Status::OutOfRange) {
        // The record went away while the window was open.
        showMessage(QStringLiteral("请选择需要修改的项目。"));
        reject();
        return;
    }
    if (result.status == ChangeError::Status::DataFileNotSaved ||
        result.status == ChangeError::Status::DataFileChanged) {
        // The record is put back, and its picture was never touched: the
        // pictures change only once the file holds the change. The window
        // stays open with what was typed, unless the file was read again.
        const bool readAgain = tellChangeNotMade(collection, result);
        emit recordsChanged();
        if (readAgain)
            reject();
        return;
    }
    if (deleteOldPicture)
        emit addressEdited();
    emit recordsChanged();
    if (result.status == ChangeError::Status::PictureFailed) {
        // The record is saved; the picture could not follow it.
        const auto picture = collection.pictures().path(result.done.before.name);
        showMessage(QStringLiteral("记录已修改，但无法修改图片文件“%1”：%2。")
                        .arg(QDir::toNativeSeparators(picture.value_or(QString())),
                             fileErrorReason(result.error)));
    }
    accept();
}

void RecordListPanel::ShowAddWindow() {
    AddWindow addWindow(m_collection);
    connect(&addWindow, &AddWindow::recordsChanged, this, &RecordListPanel::recordsChanged);
    addWindow.exec();
}

void RecordListPanel::ShowEditWindow() {
    if (m_collection.book().selectedIndex() < 0) {
        desktop::information(QStringLiteral("请选择需要修改的项目。"));
        return;
    }
    EditWindow editWindow(m_collection);
    connect(&editWindow, &EditWindow::addressEdited, this, &RecordListPanel::addressEdited);
    connect(&editWindow, &EditWindow::recordsChanged, this, &RecordListPanel::recordsChanged);
    editWindow.exec();
}
