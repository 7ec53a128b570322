/*
 * Tests the add and edit windows from the outside, through a real main window working on a
 * temporary run directory. A typical case writes a data file and pictures, builds the MainWindow,
 * queues the answer to a possible question, and calls add() or edit(). These go through
 * submitRecord(), which fills in the modal window, submits it and returns an Outcome. The case
 * then compares the recorded messages, the bytes on disk, the book and the panel. Files must be
 * written before the window is built, since it takes its records from them.
 */
#include "desktop/fixedwindow.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordlist/editwindows.h"
#include "recordlist/recordlistbox.h"
#include "recordlist/recordlistpanel.h"
#include "support/filesizelimit.h"
#include "support/guisupport.h"
#include "support/lockedfolder.h"
#include "windows/mainwindow.h"
#include "windows/statusbar.h"

#include <QAction>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <csignal>
#include <optional>
#include <sys/resource.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

using Messages = QList<desktop::script::Message>;

// The one refusal for a name with any of the nine characters listed, and also for a name with
// characters that GBK cannot hold. It is compared as a whole, line breaks included.
const QString NineCharacters =
    QStringLiteral("名称不能包含下列任何字符之一：\r\n\\ / : * ? \" < > |\r\n"
                   "*暂不支持韩文以及一些特殊字符。");
// Asked when an edit changes the address of a record with a picture. OK deletes the old picture,
// Cancel keeps it.
const QString AddressQuestion = QStringLiteral("地址已经修改，是否删除修改前的图片文件？");

// The ways to submit that enterActsAsOk tells apart: Enter in a box acts as OK, while Return on a
// focused button does nothing.
enum class Submit { Click, EnterInName, KeypadEnterInAddress, ReturnOnOk, ReturnOnCancel };

// What submitRecord saw, copied out as plain values so that the tests can check it after the
// window has closed. An empty role means that no window opened.
struct Outcome {
    QString role;       // objectName of the window that opened
    QString filledName; // box texts when it opened
    QString filledAddress;
    bool stayedOpen = false;
    QString nameAfter; // box texts after the submit
    QString addressAfter;
};

// Runs `open`, and in the modal window that it shows types the values given
// (nothing keeps the box as filled) and submits them as `how` says. A window
// that stays open is closed with 取消 afterwards.
template <typename Open>
Outcome submitRecord(Open open, std::optional<QString> name, std::optional<QString> address,
                     Submit how = Submit::Click) {
    // The callback below writes to this local by reference. That works because open() is called in
    // this same function, before the result is returned.
    Outcome out;
    // The handler is registered before open() runs, because open() shows a modal window and
    // returns only when that is closed.
    testsupport::whenModalOpens([&](QWidget* modal) {
        out.role = modal->objectName();
        auto* nameBox = modal->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        auto* addressBox = modal->findChild<QLineEdit*>(QStringLiteral("addressEdit"));
        auto* ok = modal->findChild<QPushButton*>(QStringLiteral("okButton"));
        auto* cancel = modal->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        // With a control missing the window is closed at once, so the test fails on its
        // comparisons and does not hang in the modal window.
        if (!nameBox || !addressBox || !ok || !cancel) {
            modal->close();
            return;
        }
        out.filledName = nameBox->text();
        out.filledAddress = addressBox->text();
        // No value means that the box is not touched at all. This differs from typing the same
        // text again, because a record may hold bytes that its box cannot show.
        if (name)
            nameBox->setText(*name);
        if (address)
            addressBox->setText(*address);
        switch (how) {
        case Submit::Click:
            QTest::mouseClick(ok, Qt::LeftButton);
            break;
        case Submit::EnterInName:
            QTest::keyClick(nameBox, Qt::Key_Return);
            break;
        case Submit::KeypadEnterInAddress:
            // The keypad's Enter is a key code of its own, Key_Enter, and not the Key_Return of
            // the main block, so it needs its own case.
            QTest::keyClick(addressBox, Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Submit::ReturnOnOk:
            ok->setFocus();
            QTest::keyClick(ok, Qt::Key_Return);
            break;
        case Submit::ReturnOnCancel:
            cancel->setFocus();
            QTest::keyClick(cancel, Qt::Key_Return);
            break;
        }
        // Has to be read before the click on 取消 below, which closes the window in any case.
        out.stayedOpen = modal->isVisible();
        out.nameAfter = nameBox->text();
        out.addressAfter = addressBox->text();
        // A window left open would keep open() from returning, so a refused submit is always
        // followed by a cancel.
        if (out.stayedOpen)
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    open();
    return out;
}

// Both values are required here, as a new record starts with empty boxes. The window is opened
// through the panel, as in the program.
Outcome add(MainWindow& w, const QString& name, const QString& address,
            Submit how = Submit::Click) {
    return submitRecord([&w] { testsupport::child<RecordListPanel>(w)->ShowAddWindow(); }, name,
                        address, how);
}

// Works on the selected record, so the caller has to select one first. std::nullopt leaves a box
// as it was filled.
Outcome edit(MainWindow& w, std::optional<QString> name, std::optional<QString> address,
             Submit how = Submit::Click) {
    return submitRecord([&w] { testsupport::child<RecordListPanel>(w)->ShowEditWindow(); }, name,
                        address, how);
}

QString dataFile(const testsupport::RunDirectory& run) {
    return run.file(QStringLiteral("AvatarDate.vrk"));
}

// Pictures are found by the record's name alone: 甲 has images/甲.jpg in the run directory. Records
// of the same name therefore share one picture.
QString picture(const testsupport::RunDirectory& run, const char* name) {
    return run.file(QStringLiteral("images/") + QString::fromUtf8(name) + QStringLiteral(".jpg"));
}

// Selects with a real click, which needs a shown and active window. Tests that do not look at the
// panel call collection().select() instead and skip showing the window.
void showAndSelect(MainWindow& w, int row) {
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    testsupport::clickRow(testsupport::nameList(w), row);
    QCOMPARE(w.book().selectedIndex(), row);
}

// Both values go in with a single arg() call, so a "%2" that happened to be in the path would not
// be taken for the second place.
QString notSaved(const testsupport::RunDirectory& run, const char* reason) {
    return QStringLiteral("无法保存记录文件“%1”：%2。\r\n刚才的修改已撤回。")
        .arg(dataFile(run), QString::fromUtf8(reason));
}

// The one refusal a refused submit shows.
Messages refusal(const QString& text) {
    return {{desktop::script::Message::Information, QStringLiteral("信息："), text}};
}

} // namespace

// Lets Submit travel through the QVariant behind the test table's columns. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Submit)

class TestEditWindows : public QObject {
    Q_OBJECT

    // Records 乙 (no picture) and 甲 (with a picture), and a leftover picture
    // 旧 without a record.
    void writeFixture(const testsupport::RunDirectory& run) {
        QVERIFY(writeBytes(dataFile(run), g("乙|u2\r\n甲|u1\r\n")));
        QVERIFY(writeBytes(picture(run, "甲"), "PIC-JIA"));
        QVERIFY(writeBytes(picture(run, "旧"), "PIC-OLD"));
    }

    // Shared by refusedAdd and refusedEdit, so each row has to be wrong in both windows. The
    // messages also fix the order of the checks: the name is judged before the address.
    void refusedRows() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("名称不能为空！");
        QTest::newRow("empty name") << ""
                                    << "u" << empty;
        QTest::newRow("both empty: the name first") << ""
                                                    << "" << empty;
        QTest::newRow("empty address") << "n"
                                       << "" << QStringLiteral("地址不能为空！");
        // One row for each of the nine characters, put in the middle of the name: ":" gives "a:b".
        for (const char* c : {"\\", "/", ":", "*", "?", "\"", "<", ">", "|"})
            QTest::addRow("name with %s", c)
                << QStringLiteral("a%1b").arg(QLatin1String(c)) << "u" << NineCharacters;
        // GBK has no Korean: the name reaches the check as "?".
        QTest::newRow("Korean name") << QStringLiteral("한") << "u" << NineCharacters;
        // "€" is the single byte 0x80, which the file's reading rules take
        // for the first byte of a pair: it counts as a character GBK lacks.
        QTest::newRow("euro sign in name") << QStringLiteral("价€") << "u" << NineCharacters;
        // Both values are bad, but just the name's message may appear. A second message would
        // break the comparison with a one-entry list.
        QTest::newRow("bad name before bad address") << "a|b"
                                                     << "x|y" << NineCharacters;
        QTest::newRow("bar in address") << "n"
                                        << "http://h/a|b" << QStringLiteral("地址不能使用 | 符号");
        // A name counts as taken when a picture of that name exists, with or without a record. 乙
        // has a record but no picture, so acceptedAdd can use it a second time.
        const QString duplicate = QStringLiteral("名字重复，请使用其它名字。");
        QTest::newRow("name of a record with picture") << "甲"
                                                       << "u" << duplicate;
        QTest::newRow("leftover picture without record") << "旧"
                                                         << "u" << duplicate;
    }

    // A refused submit must change nothing: the window keeps what was typed, and the file, the
    // book and both pictures are as writeFixture made them.
    void checkRefused(const testsupport::RunDirectory& run, const MainWindow& w, const Outcome& out,
                      const QString& name, const QString& address, const QString& message) {
        // Compares the whole list, so an extra question or a second refusal fails as well.
        QCOMPARE(desktop::script::messages(), refusal(message));
        QVERIFY(out.stayedOpen);
        QCOMPARE(out.nameAfter, name);
        QCOMPARE(out.addressAfter, address);
        QCOMPARE(readBytes(dataFile(run)), g("乙|u2\r\n甲|u1\r\n"));
        QCOMPARE(w.book().count(), 2);
        // Row 0 is the record that refusedEdit tries to change.
        QCOMPARE(w.book().name(0), g("乙"));
        QCOMPARE(readBytes(picture(run, "甲")), QByteArray("PIC-JIA"));
        QCOMPARE(readBytes(picture(run, "旧")), QByteArray("PIC-OLD"));
    }

private slots:
    // Qt Test calls this before every data row. The tests compare messages() as a whole, so each
    // row has to start with an empty list.
    void init() { desktop::script::enable(); }

    void layout_data() {
        QTest::addColumn<bool>("editing");
        QTest::newRow("AddWindow") << false;
        QTest::newRow("EditWindow") << true;
    }
    void layout() {
        QFETCH(bool, editing);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "n|u\r\n"));
        MainWindow w;
        // The edit window fills its boxes from the selected record, so the selection has to be
        // made before the window is built.
        w.collection().select(0);
        std::unique_ptr<QDialog> dialog;
        // The windows are built directly and not through the panel, so no modal loop runs and the
        // test can look at the controls at leisure.
        if (editing)
            dialog = std::make_unique<EditWindow>(w.collection());
        else
            dialog = std::make_unique<AddWindow>(w.collection());
        QCOMPARE(dialog->objectName(), editing ? "EditWindow" : "AddWindow");
        QCOMPARE(dialog->windowTitle(), editing ? "编辑" : "新增");
        QCOMPARE(dialog->parentWidget(), nullptr);
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QCOMPARE(dialog->pos(), centredPosition(QSize(277, 157)));
        // The program's icon, as on the main window.
        QVERIFY(!dialog->windowIcon().isNull());
        // QIcon has no comparison of its own, so both icons are drawn at the same size and
        // compared as images.
        QCOMPARE(dialog->windowIcon().pixmap(32).toImage(), w.windowIcon().pixmap(32).toImage());
        const Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint)));

        // Object name, geometry and text of each control. The texts are those of the add window;
        // the loop replaces the two box texts for the edit window.
        const QList<std::tuple<const char*, QRect, QString>> controls = {
            {"nameLabel", {16, 24, 40, 24}, "名称："},
            {"nameEdit", {64, 24, 176, 20}, ""},
            {"addressLabel", {16, 56, 40, 24}, "网址："},
            {"addressEdit", {64, 56, 176, 20}, ""},
            {"okButton", {40, 88, 80, 24}, "确定"},
            {"cancelButton", {144, 88, 80, 24}, "取消"},
        };
        for (const auto& [name, rect, text] : controls) {
            QWidget* control = dialog->findChild<QWidget*>(QString::fromUtf8(name));
            QVERIFY2(control, name);
            QCOMPARE(control->geometry(), rect);
            QString shown;
            // The table holds labels, buttons and line edits only. Whatever is neither of the
            // first two is taken for a line edit, so a control of another type needs a branch
            // here.
            if (auto* label = qobject_cast<QLabel*>(control))
                shown = label->text();
            else if (auto* button = qobject_cast<QPushButton*>(control))
                shown = button->text();
            else
                shown = qobject_cast<QLineEdit*>(control)->text();
            QString expected = text;
            if (editing && QByteArray(name) == "nameEdit")
                expected = QStringLiteral("n");
            if (editing && QByteArray(name) == "addressEdit")
                expected = QStringLiteral("u");
            QCOMPARE(shown, expected);
        }
        // QDialog clicks a default button when Enter is pressed. None may be one, or Enter on 取消
        // would act, which enterActsAsOk rules out.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            QVERIFY(!button->isDefault() && !button->autoDefault());

        dialog->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        // Tab order: name box, address box, OK, cancel.
        auto* nameBox = dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        QStringList chain;
        QWidget* at = nameBox;
        // Takes four stops, starting with the name box itself, and moves one link on after each so
        // that the same control is not counted twice.
        for (int i = 0; i < 4; ++i, at = at->nextInFocusChain()) {
            // The focus chain links all the widgets of the window, labels included. Those that Tab
            // does not reach, and hidden ones, are passed over.
            while (!(at->focusPolicy() & Qt::TabFocus) || at->isHidden())
                at = at->nextInFocusChain();
            chain << at->objectName();
        }
        QCOMPARE(chain, (QStringList{"nameEdit", "addressEdit", "okButton", "cancelButton"}));
        // Esc closes, whichever control has the focus.
        QTest::keyClick(dialog->findChild<QWidget*>(QStringLiteral("addressEdit")), Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        // Closing with Esc must leave the data file as it was.
        QCOMPARE(readBytes(dataFile(run)), QByteArray("n|u\r\n"));
    }

    // The column "how" holds the object name of a button or of a menu action, or the words "double
    // click".
    void opensFromItsControls_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("role");
        QTest::newRow("addButton") << "addButton"
                                   << "AddWindow";
        QTest::newRow("新增记录") << "新增记录"
                                  << "AddWindow";
        QTest::newRow("editButton") << "editButton"
                                    << "EditWindow";
        QTest::newRow("修改记录") << "修改记录"
                                  << "EditWindow";
        QTest::newRow("double click") << "double click"
                                      << "EditWindow";
    }
    void opensFromItsControls() {
        QFETCH(QString, how);
        QFETCH(QString, role);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), g("甲|u1\r\n乙|http://h/乙\r\n")));
        MainWindow w;
        showAndSelect(w, 1);
        // Return on 取消 does nothing, so the window is still open afterwards and submitRecord
        // closes it with a click. No record changes, and only the opening is tested.
        const Outcome out = submitRecord(
            [&] {
                if (how == "double click") {
                    const QRect row = testsupport::nameList(w)->visualRect(
                        testsupport::nameList(w)->model()->index(1, 0));
                    QTest::mouseDClick(testsupport::nameList(w)->viewport(), Qt::LeftButton,
                                       Qt::NoModifier, row.center());
                } else if (auto* button = w.findChild<QPushButton*>(how)) {
                    QTest::mouseClick(button, Qt::LeftButton);
                } else {
                    w.findChild<QAction*>(how)->trigger();
                }
            },
            std::nullopt, std::nullopt, Submit::ReturnOnCancel);
        QCOMPARE(out.role, role);
        // The add window has to open empty although a record is selected; only the edit window
        // takes over the values of 乙.
        const bool editing = role == "EditWindow";
        QCOMPARE(out.filledName, editing ? QStringLiteral("乙") : QString());
        QCOMPARE(out.filledAddress, editing ? QStringLiteral("http://h/乙") : QString());
        // The modal window must be gone once the call that opened it has returned.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void refusedAdd_data() { refusedRows(); }
    void refusedAdd() {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, message);
        testsupport::RunDirectory run;
        writeFixture(run);
        MainWindow w;
        const Outcome out = add(w, name, address);
        QCOMPARE(out.role, QStringLiteral("AddWindow"));
        checkRefused(run, w, out, name, address, message);
    }

    void refusedEdit_data() { refusedRows(); }
    // Edits 乙, which has no picture. The names 甲 and 旧 in the shared rows thus belong to pictures
    // of others and are refused as duplicates.
    void refusedEdit() {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, message);
        testsupport::RunDirectory run;
        writeFixture(run);
        MainWindow w;
        w.collection().select(0); // 乙
        const Outcome out = edit(w, name, address);
        QCOMPARE(out.role, QStringLiteral("EditWindow"));
        checkRefused(run, w, out, name, address, message);
        // checkRefused looks at the name of this row, so its address is checked here.
        QCOMPARE(w.book().address(0), QByteArray("u2"));
    }

    void acceptedAdd_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        // 乗 and 亅 end in the bytes of "\" and "|": no such characters.
        QTest::newRow("trail byte 5C") << "乗"
                                       << "u";
        QTest::newRow("trail byte 7C") << "亅x"
                                       << "u";
        // Characters that a name may not hold are fine in an address, except for the bar, which
        // refusedRows covers.
        QTest::newRow("backslash and question mark in address") << "n"
                                                                << "a\\b?c:*";
        // Spaces are neither trimmed nor taken for an empty name: the record is written as "   | u
        // ".
        QTest::newRow("name of spaces") << "   "
                                        << " u ";
        // Repeats the name of an existing record. It passes because 乙 has no picture.
        QTest::newRow("name of a record without picture") << "乙"
                                                          << "http://h/乙";
    }
    void acceptedAdd() {
        QFETCH(QString, name);
        QFETCH(QString, address);
        testsupport::RunDirectory run;
        writeFixture(run);
        MainWindow w;
        const Outcome out = add(w, name, address);
        QVERIFY(!out.stayedOpen);
        QCOMPARE(desktop::script::messages(), Messages{});
        // The expected line is encoded from the typed text, so a value that was trimmed or changed
        // on its way would not match.
        const QByteArray line = gbk::fromUnicode(name) + '|' + gbk::fromUnicode(address) + "\r\n";
        // The new record goes to the end, and the two old lines keep their bytes.
        QCOMPARE(readBytes(dataFile(run)), g("乙|u2\r\n甲|u1\r\n") + line);
        QCOMPARE(w.book().count(), 3);
        QCOMPARE(w.book().name(2), gbk::fromUnicode(name));
        QCOMPARE(w.book().address(2), gbk::fromUnicode(address));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:3"));
    }

    void addCreatesTheFileAndKeepsSelectionAndPanel() {
        testsupport::RunDirectory run;
        // No data file exists yet. The window has to start with an empty book, and the first add
        // has to create the file.
        MainWindow w;
        add(w, QStringLiteral("甲"), QStringLiteral("http://h/1"));
        QCOMPARE(readBytes(dataFile(run)), g("甲|http://h/1\r\n"));

        // Written only after 甲 was added: with the picture already there, the name would have been
        // refused as a duplicate.
        QVERIFY(writeBytes(picture(run, "甲"), "PIC"));
        showAndSelect(w, 0);
        // The picture's bytes as the panel shows them before the second add, to be compared
        // afterwards.
        const QByteArray shown =
            testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData();
        add(w, QStringLiteral("乙"), QStringLiteral("http://h/2"));
        QCOMPARE(readBytes(dataFile(run)), g("甲|http://h/1\r\n乙|http://h/2\r\n"));
        // The selection stays on 甲 and does not jump to the record just added, so the title and
        // the picture stay too.
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:2"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:甲"));
        QCOMPARE(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData(),
                 shown);
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isHidden());
        for (QPushButton* button : testsupport::recordCommandButtons(w))
            QVERIFY(button->isEnabled());
        QCOMPARE(desktop::script::messages(), Messages{});
    }

    void enterActsAsOk_data() {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<Submit>("how");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("add: Enter in name box") << false << Submit::EnterInName << true;
        QTest::newRow("add: keypad Enter in address box")
            << false << Submit::KeypadEnterInAddress << true;
        QTest::newRow("add: Enter on 确定 does nothing") << false << Submit::ReturnOnOk << false;
        QTest::newRow("add: Enter on 取消 does nothing")
            << false << Submit::ReturnOnCancel << false;
        QTest::newRow("edit: Enter in name box") << true << Submit::EnterInName << true;
        QTest::newRow("edit: keypad Enter in address box")
            << true << Submit::KeypadEnterInAddress << true;
        QTest::newRow("edit: Enter on 取消 does nothing")
            << true << Submit::ReturnOnCancel << false;
    }
    // Submits in the way that the row names and judges by the file, which changes only when the
    // key really acted as OK.
    void enterActsAsOk() {
        QFETCH(bool, editing);
        QFETCH(Submit, how);
        QFETCH(bool, accepted);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "a|1\r\n"));
        MainWindow w;
        w.collection().select(0);
        // The edit changes the name only. A new address could bring up the question about the
        // picture, which does not belong to this test.
        const Outcome out = editing ? edit(w, QStringLiteral("b"), std::nullopt, how)
                                    : add(w, QStringLiteral("b"), QStringLiteral("2"), how);
        QCOMPARE(out.stayedOpen, !accepted);
        // Nothing accepted leaves "a|1"; an accepted edit turns it into "b|1"; an accepted add
        // keeps it and puts "b|2" behind it.
        const QByteArray expected = !accepted ? "a|1\r\n" : editing ? "b|1\r\n" : "a|1\r\nb|2\r\n";
        QCOMPARE(readBytes(dataFile(run)), expected);
        QCOMPARE(desktop::script::messages(), Messages{});
    }

    void editUnchangedRewritesWithoutQuestion() {
        testsupport::RunDirectory run;
        // LF endings show that the file was rewritten.
        QVERIFY(writeBytes(dataFile(run), g("乙|u2\n甲|u1\n")));
        QVERIFY(writeBytes(picture(run, "甲"), "PIC"));
        MainWindow w;
        w.collection().select(1);
        // Neither box is touched, and still the submit counts as a save. With the address
        // unchanged, no question may come.
        const Outcome out = edit(w, std::nullopt, std::nullopt);
        QCOMPARE(out.filledName, QStringLiteral("甲"));
        QCOMPARE(out.filledAddress, QStringLiteral("u1"));
        QVERIFY(!out.stayedOpen);
        QCOMPARE(desktop::script::messages(), Messages{});
        QCOMPARE(readBytes(dataFile(run)), g("乙|u2\r\n甲|u1\r\n"));
        QCOMPARE(readBytes(picture(run, "甲")), QByteArray("PIC"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:甲"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(2)->text(), QStringLiteral("地址:u1"));
    }

    void editNameOnlyTakesThePictureAlong() {
        testsupport::RunDirectory run;
        // 甲 stands in the file twice, so rows 0 and 2 share the one picture file.
        QVERIFY(writeBytes(dataFile(run), g("甲|u1\r\n乙|u2\r\n甲|u3\r\n")));
        QVERIFY(writeBytes(picture(run, "甲"), "PIC"));
        MainWindow w;
        showAndSelect(w, 0);
        const Outcome out = edit(w, QStringLiteral("丙"), std::nullopt);
        QVERIFY(!out.stayedOpen);
        QCOMPARE(desktop::script::messages(), Messages{});
        // Only the selected row gets the new name; the other 甲 keeps its own.
        QCOMPARE(readBytes(dataFile(run)), g("丙|u1\r\n乙|u2\r\n甲|u3\r\n"));
        QCOMPARE(readBytes(picture(run, "丙")), QByteArray("PIC"));
        // The other 甲 loses the shared picture.
        QVERIFY(!QFileInfo::exists(picture(run, "甲")));
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:丙"));
        // The button offers to delete the picture, so the panel has found it under its new name.
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
    }

    // The answer decides whether the picture survives, and the name decides where: with Cancel it
    // follows the record, so a change from 甲 to 丁 leaves it at 丁.
    void editAddress_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("pictureAt"); // where the picture ends up, or ""
        QTest::newRow("address, OK") << "甲" << true << "";
        QTest::newRow("address, Cancel") << "甲" << false << "甲";
        QTest::newRow("name and address, OK") << "丁" << true << "";
        QTest::newRow("name and address, Cancel") << "丁" << false << "丁";
    }
    void editAddress() {
        QFETCH(QString, name);
        QFETCH(bool, answer);
        QFETCH(QString, pictureAt);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), g("甲|u1\r\n乙|u2\r\n")));
        QVERIFY(writeBytes(picture(run, "甲"), "PIC"));
        MainWindow w;
        showAndSelect(w, 0);
        QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))
                    ->isEnabled()); // CachedImage
        // Queued before the edit, because the question comes up while the window is being
        // submitted.
        desktop::script::queueAnswer(answer);
        const Outcome out = edit(w, name, QStringLiteral("u9"));
        QVERIFY(!out.stayedOpen);
        QCOMPARE(desktop::script::messages(),
                 (Messages{{desktop::script::Message::Question, "信息：", AddressQuestion}}));
        QCOMPARE(readBytes(dataFile(run)), gbk::fromUnicode(name) + g("|u9\r\n乙|u2\r\n"));
        // Both possible places are checked. An empty pictureAt equals neither name, so after OK
        // there must be no picture in either.
        for (const char* n : {"甲", "丁"}) {
            const bool expected = pictureAt == QString::fromUtf8(n);
            QCOMPARE(QFileInfo::exists(picture(run, n)), expected);
        }
        // With the picture deleted, the panel falls back to its placeholder, and the button goes
        // back to 保存图片 and is off. With Cancel it keeps the picture and offers to delete it.
        if (answer) {
            // Placeholder.
            QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isHidden());
            QVERIFY(
                !testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isHidden());
            QVERIFY(!testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))
                         ->isEnabled());
            QCOMPARE(
                testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                QStringLiteral("保存图片"));
        } else {
            QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isHidden());
            QVERIFY(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))
                        ->isEnabled());
            QCOMPARE(
                testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                QStringLiteral("删除图片"));
        }
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(2)->text(), QStringLiteral("地址:u9"));
    }

    // An address with "€" is written as one with a character GBK lacks, so
    // that the file reads back as the book holds it.
    void euroSignInAddressReadsBack_data() {
        QTest::addColumn<bool>("editing");
        QTest::newRow("add") << false;
        QTest::newRow("edit") << true;
    }
    void euroSignInAddressReadsBack() {
        QFETCH(bool, editing);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "n|u\r\n"));
        MainWindow w;
        w.collection().select(0);
        // Meant for an edit that asks about its new address. An add asks nothing.
        desktop::script::queueAnswer(false);
        const Outcome out = editing ? edit(w, QStringLiteral("x"), QStringLiteral("u€"))
                                    : add(w, QStringLiteral("x"), QStringLiteral("u€"));
        QVERIFY(!out.stayedOpen);
        QCOMPARE(readBytes(dataFile(run)), QByteArray(editing ? "x|u?\r\n" : "n|u\r\nx|u?\r\n"));
        // A second window reads the file afresh, so comparing the two books shows whether memory
        // and disk agree.
        MainWindow again;
        QCOMPARE(again.book().records(), w.book().records());
    }

    // A change that the data file does not take is taken back: the book,
    // the pictures and the panel stay as the file has them, the window
    // stays open with what was typed, and a message says why.
    void aChangeThatCannotBeSavedIsTakenBack_data() {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("fullDisk"); // else the data file is locked
        QTest::addColumn<QString>("reason");
        QTest::newRow("add, locked") << false << "丙"
                                     << "u3" << false << "没有写入权限";
        QTest::newRow("add, full disk") << false << "丙"
                                        << "u3" << true << "磁盘空间不足";
        QTest::newRow("edit name: the picture stays") << true << "丙"
                                                      << "u1" << false << "没有写入权限";
        QTest::newRow("edit address, OK: the picture stays") << true << "甲"
                                                             << "u9" << false << "没有写入权限";
        QTest::newRow("edit both, OK, full disk") << true << "丙"
                                                  << "u9" << true << "磁盘空间不足";
    }
    void aChangeThatCannotBeSavedIsTakenBack() {
        QFETCH(bool, editing);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(bool, fullDisk);
        QFETCH(QString, reason);
        testsupport::RunDirectory run;
        const QByteArray original = g("甲|u1\r\n乙|u2\r\n");
        QVERIFY(writeBytes(dataFile(run), original));
        QVERIFY(writeBytes(picture(run, "甲"), "PIC"));
        MainWindow w;
        showAndSelect(w, 0);
        const QList<Record> records = w.book().records();
        const QByteArray shown =
            testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData();
        // An add does not ask, and neither does an edit that leaves the address at "u1". The row
        // "edit name" therefore expects the refusal alone.
        const bool asks = editing && address != u"u1";
        // The answer is OK, the harder case: the user has agreed to lose the picture, and it still
        // must survive when the save fails.
        desktop::script::queueAnswer(true);
        Outcome out;
        {
            // Only one of the two obstacles is built for each row. Both end with this block, so
            // the checks below run on a folder that works normally again.
            std::optional<testsupport::LockedFolder> locked;
            std::optional<testsupport::FileSizeLimit> limit;
            if (fullDisk)
                limit.emplace(4);
            else
                locked.emplace(dataFile(run)); // the file itself: no rewrite, no append
            // The test of fullDisk comes first so that `locked` is not used when it is empty.
            QVERIFY(fullDisk || locked->ok());
            out = editing ? edit(w, name, address) : add(w, name, address);
        }
        // The order matters: the question comes first, the attempt to save after it, and the
        // refusal last.
        Messages expected;
        if (asks)
            expected << desktop::script::Message{desktop::script::Message::Question, "信息：",
                                                 AddressQuestion};
        expected << refusal(notSaved(run, reason.toUtf8().constData()));
        QCOMPARE(desktop::script::messages(), expected);
        QVERIFY(out.stayedOpen);
        QCOMPARE(out.nameAfter, name);
        QCOMPARE(out.addressAfter, address);
        QCOMPARE(readBytes(dataFile(run)), original);
        // Compares all the records, so an added row that was not taken out again would show as
        // well as a changed one.
        QCOMPARE(w.book().records(), records);
        QCOMPARE(w.book().selectedIndex(), 0);
        // The picture is neither deleted, as the answer allowed, nor renamed to 丙.
        QCOMPARE(readBytes(picture(run, "甲")), QByteArray("PIC"));
        QVERIFY(!QFileInfo::exists(picture(run, "丙")));
        // The panel still shows the record's picture, its commands on.
        QVERIFY(!testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->isHidden());
        QVERIFY(testsupport::child<PictureBox>(w, QStringLiteral("placeholderBox"))->isHidden());
        QCOMPARE(testsupport::child<PictureBox>(w, QStringLiteral("imageBox"))->pictureData(),
                 shown);
        QVERIFY(
            testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->isEnabled());
        QCOMPARE(testsupport::child<QPushButton>(w, QStringLiteral("imageActionButton"))->text(),
                 QStringLiteral("删除图片"));
        for (QPushButton* button : testsupport::recordCommandButtons(w))
            QVERIFY(button->isEnabled());
        QCOMPARE(testsupport::child<StatusBar>(w)->part(0)->text(), QStringLiteral("记录数:2"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:甲"));
        QCOMPARE(testsupport::child<StatusBar>(w)->part(2)->text(), QStringLiteral("地址:u1"));
    }

    // A saved edit whose picture cannot follow (the cache folder takes no
    // change) keeps the record as saved and says which picture was left.
    void aPictureThatCannotFollowASavedEditIsReported_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::newRow("new name: no rename") << "丙"
                                             << "u1";
        QTest::newRow("new address, OK: no delete") << "甲"
                                                    << "u9";
    }
    void aPictureThatCannotFollowASavedEditIsReported() {
        QFETCH(QString, name);
        QFETCH(QString, address);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), g("甲|u1\r\n乙|u2\r\n")));
        QVERIFY(writeBytes(picture(run, "甲"), "PIC"));
        MainWindow w;
        showAndSelect(w, 0);
        const bool asks = address != u"u1";
        desktop::script::queueAnswer(true);
        Outcome out;
        {
            // Locks just the picture folder. The data file lies outside it and can still be
            // written, so the save works and only the step on the picture fails.
            testsupport::LockedFolder locked(run.file("images"));
            QVERIFY(locked.ok());
            out = edit(w, name, address);
        }
        Messages expected;
        if (asks)
            expected << desktop::script::Message{desktop::script::Message::Question, "信息：",
                                                 AddressQuestion};
        // The message names the picture by its old name, as that is where the file still lies,
        // also when the record now has another name.
        expected << refusal(QStringLiteral("记录已修改，但无法修改图片文件“%1”：没有写入权限。")
                                .arg(picture(run, "甲")));
        QCOMPARE(desktop::script::messages(), expected);
        // Unlike a failed save, this closes the window: the record was saved, so there is nothing
        // to submit again.
        QVERIFY(!out.stayedOpen);
        QCOMPARE(readBytes(dataFile(run)),
                 gbk::fromUnicode(name) + "|" + gbk::fromUnicode(address) + g("\r\n乙|u2\r\n"));
        QCOMPARE(readBytes(picture(run, "甲")), QByteArray("PIC"));
        QCOMPARE(w.book().selectedIndex(), 0);
        QCOMPARE(testsupport::child<StatusBar>(w)->part(1)->text(), QStringLiteral("标题:") + name);
    }

    void editKeepsBytesThatDoNotDecode() {
        testsupport::RunDirectory run;
        // FF FF is no GBK character; it shows as a replacement character.
        const QByteArray original("\xFF\xFFx|u1\r\n");
        QVERIFY(writeBytes(dataFile(run), original));
        MainWindow w;
        w.collection().select(0);
        // The untouched box has to give back the record's own bytes. Encoding the replacement
        // character that it shows would not give FF FF again.
        edit(w, std::nullopt, std::nullopt);
        QCOMPARE(desktop::script::messages(), Messages{});
        QCOMPARE(readBytes(dataFile(run)), original);
        desktop::script::queueAnswer(false);
        // Now the address changes while the name box stays untouched. The bytes of the name have
        // to survive this rewrite too.
        edit(w, std::nullopt, QStringLiteral("u2"));
        QCOMPARE(readBytes(dataFile(run)), QByteArray("\xFF\xFFx|u2\r\n"));
    }

    // A single-line box drops CR, LF and NUL, however they come in; a
    // record line never breaks in two.
    void lineBreaksNeverReachTheRecord_data() {
        // "box" is the box under test, "text" goes into it, "inBox" is what it should then show,
        // and "file" is the whole data file after the submit.
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("how"); // "Ctrl+V", "Shift+Insert" or "input method"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("inBox");
        QTest::addColumn<QByteArray>("file");
        const QString name = QStringLiteral("nameEdit");
        const QString address = QStringLiteral("addressEdit");
        QTest::newRow("add, LF pasted into the name")
            << false << name << "Ctrl+V"
            << "abc\ndef"
            << "abcdef" << QByteArray("n|u\r\nabcdef|http://h/1\r\n");
        QTest::newRow("add, CR LF pasted into the address")
            << false << address << "Shift+Insert"
            << "http://h/\r\n2\r\n"
            << "http://h/2" << QByteArray("n|u\r\nx|http://h/2\r\n");
        QTest::newRow("add, NUL from the input method")
            << false << name << "input method" << QStringLiteral("a%1b").arg(QChar(0)) << "ab"
            << QByteArray("n|u\r\nab|http://h/1\r\n");
        // The CR vanishes and the two characters join up: 甲, CR, 乙 becomes 甲乙 and not two lines.
        QTest::newRow("edit, CR pasted into the name") << true << name << "Ctrl+V"
                                                       << "甲\r乙"
                                                       << "甲乙" << g("甲乙|u\r\n");
        QTest::newRow("edit, LF and NUL from the input method into the address")
            << true << address << "input method" << QStringLiteral("http://h/\n3%1").arg(QChar(0))
            << "http://h/3" << QByteArray("n|http://h/3\r\n");
    }
    void lineBreaksNeverReachTheRecord() {
        QFETCH(bool, editing);
        QFETCH(QString, box);
        QFETCH(QString, how);
        QFETCH(QString, text);
        QFETCH(QString, inBox);
        QFETCH(QByteArray, file);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(dataFile(run), "n|u\r\n"));
        MainWindow w;
        if (editing)
            showAndSelect(w, 0);
        desktop::script::queueAnswer(false); // keep the picture if asked
        QString shown;
        bool closed = false;
        // Does not go through submitRecord, which uses setText(). Here the text has to arrive by
        // the clipboard or an input method, as it does from a user.
        testsupport::whenModalOpens([&](QWidget* modal) {
            auto* target = modal->findChild<QLineEdit*>(box);
            auto* ok = modal->findChild<QPushButton*>(QStringLiteral("okButton"));
            // A new record starts with empty boxes. Both get valid values, so that the one not
            // under test cannot cause a refusal.
            if (!editing) {
                modal->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText("x");
                modal->findChild<QLineEdit*>(QStringLiteral("addressEdit"))->setText("http://h/1");
            }
            target->setFocus();
            target->clear();
            // A commit from an input method reaches the box as an event of its own and passes by
            // both the clipboard and the paste keys.
            if (how == u"input method") {
                QInputMethodEvent typed;
                typed.setCommitString(text);
                QCoreApplication::sendEvent(target, &typed);
            } else {
                QGuiApplication::clipboard()->setText(text);
                QTest::keySequence(target, how == u"Ctrl+V"
                                               ? QKeySequence(Qt::CTRL | Qt::Key_V)
                                               : QKeySequence(Qt::SHIFT | Qt::Key_Insert));
            }
            // Read before the submit, which shows that the characters are dropped on the way into
            // the box and not only when the record is saved.
            shown = target->text();
            QTest::mouseClick(ok, Qt::LeftButton);
            closed = !modal->isVisible();
            // After a refusal the window would stay open and the call below would not return. The
            // flag has been taken already, so closing does not hide the failure.
            if (!closed)
                modal->close();
        });
        if (editing)
            testsupport::child<RecordListPanel>(w)->ShowEditWindow();
        else
            testsupport::child<RecordListPanel>(w)->ShowAddWindow();
        QCOMPARE(shown, inBox);
        QVERIFY(closed);
        QCOMPARE(readBytes(dataFile(run)), file);
        // One record after an edit and two after an add: no line break has made an extra record.
        QCOMPARE(w.book().count(), editing ? 1 : 2);
        // Read back, the file gives the same records.
        MainWindow again;
        QCOMPARE(again.book().records(), w.book().records());
    }

    void aLineBreakAloneLeavesTheBoxEmpty() {
        testsupport::RunDirectory run;
        MainWindow w;
        // Starts as a text that the box cannot give here, so the comparison with an empty string
        // also fails when the callback has not run.
        QString shown = QStringLiteral("(not pasted)");
        testsupport::whenModalOpens([&](QWidget* modal) {
            auto* nameBox = modal->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
            // The address is valid, so the refusal expected below can only concern the empty name.
            modal->findChild<QLineEdit*>(QStringLiteral("addressEdit"))->setText("http://h/1");
            nameBox->setFocus();
            QGuiApplication::clipboard()->setText(QStringLiteral("\r\n"));
            QTest::keySequence(nameBox, QKeySequence(Qt::CTRL | Qt::Key_V));
            shown = nameBox->text();
            QTest::mouseClick(modal->findChild<QPushButton*>(QStringLiteral("okButton")),
                              Qt::LeftButton);
            // The refused window is still open and has to be closed for ShowAddWindow to return.
            modal->close();
        });
        testsupport::child<RecordListPanel>(w)->ShowAddWindow();
        QCOMPARE(shown, QString());
        QCOMPARE(desktop::script::messages(), refusal(QStringLiteral("名称不能为空！")));
        // There was no data file before, and a refused add must not create one.
        QVERIFY(!QFileInfo::exists(dataFile(run)));
    }

    void editKeepsACarriageReturnInAnUntouchedName() {
        testsupport::RunDirectory run;
        // A CR inside a line belongs to the record; the box cannot show it,
        // but an untouched box gives the record back as it was.
        const QByteArray original("a\rb|u1\r\n");
        QVERIFY(writeBytes(dataFile(run), original));
        MainWindow w;
        w.collection().select(0);
        // Shows that reading keeps the CR in the middle of the name and does not end the record
        // there.
        QCOMPARE(w.book().selectedName(), QByteArray("a\rb"));
        edit(w, std::nullopt, std::nullopt);
        QCOMPARE(desktop::script::messages(), Messages{});
        QCOMPARE(readBytes(dataFile(run)), original);
    }

    void movingThePictureNeverReplaces_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("moved");
        QTest::newRow("moves") << "甲"
                               << "丙" << true;
        // 乙 has a picture of its own, which must not be overwritten, so both files stay where they
        // are.
        QTest::newRow("target exists") << "甲"
                                       << "乙" << false;
        QTest::newRow("same name") << "甲"
                                   << "甲" << false;
        QTest::newRow("no picture") << "丙"
                                    << "丁" << false;
        QTest::newRow("folder of that name") << "夹"
                                             << "丁" << false;
        // The ending is simply added: ".." becomes "...jpg", an ordinary file name inside the
        // folder. "../丙" would lead out of the folder and is not carried out.
        QTest::newRow("\"..\" stays in the cache folder as ...jpg") << "甲"
                                                                    << ".." << true;
        QTest::newRow("name outside the cache folder") << "甲"
                                                       << "../丙" << false;
    }
    void movingThePictureNeverReplaces() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, moved);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(picture(run, "甲"), "PIC-JIA"));
        QVERIFY(writeBytes(picture(run, "乙"), "PIC-YI"));
        // A folder with a picture's name, images/夹.jpg. It is no picture, so a rename must leave
        // it alone.
        QVERIFY(QDir().mkpath(picture(run, "夹")));
        PictureCache cache(run.file("images"));
        // Declining to move is no failure: the rows that leave everything in place must not report
        // Failed either.
        QVERIFY(cache.rename(gbk::fromUnicode(from), gbk::fromUnicode(to)).status !=
                PictureResult::Status::Failed);
        // Only rows that start from 甲 can move it. In all the others the file has to be there
        // still.
        QCOMPARE(!QFileInfo::exists(picture(run, "甲")), moved);
        QCOMPARE(readBytes(picture(run, "乙")), QByteArray("PIC-YI"));
        if (moved) {
            QVERIFY(!QFileInfo::exists(picture(run, "甲")));
            QCOMPARE(readBytes(run.file("images/" + to + ".jpg")), QByteArray("PIC-JIA"));
        } else {
            QCOMPARE(readBytes(picture(run, "甲")), QByteArray("PIC-JIA"));
            QVERIFY(QFileInfo(picture(run, "夹")).isDir());
        }
        // Exactly two files are left, so nothing was copied or lost; the folder 夹.jpg is not
        // counted. Hidden files have to be included, because "...jpg" begins with a dot.
        QCOMPARE(QDir(run.file("images"))
                     .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                     .size(),
                 2);
    }
};

QTEST_MAIN(TestEditWindows)
#include "test_editwindows.moc"
