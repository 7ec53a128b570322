// Find, drag, file drops and progress, driven on the real main window.

#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordbook/findbox.h"
#include "support/guisupport.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

void commitText(QWidget* widget, const QString& text) {
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(widget, &commit);
}

} // namespace

class TestBigCollections : public QObject {
    Q_OBJECT
private slots:
    void init() { desktop::script::enable(); }

    void ctrlFFindsAsAUserSelection() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"),
                           g("甲|http://a/1\r\n黑色长袍|http://a/2\r\n乙|http://b/3\r\n")));
        QVERIFY(writeBytes(run.file("images/乙.jpg"), readBytes(":/pictures/logo.jpg")));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.actionFind->isEnabled());
        testsupport::pressKeys(w.列表框1, QKeySequence(Qt::CTRL | Qt::Key_F));
        QVERIFY(w.findBox->isVisible());
        QVERIFY(w.findBox->hasFocus());
        commitText(w.findBox, QStringLiteral("长袍"));
        QCOMPARE(w.book.selectedIndex(), 1);
        // The selection handler ran: status bar, commands, panel.
        QCOMPARE(w.statusParts[1]->text(), QStringLiteral("标题:黑色长袍"));
        QVERIFY(w.按钮4->isEnabled());
        QVERIFY(w.actionEditRecord->isEnabled());
        QVERIFY(w.图片框2->isVisible());
        // A match on the address, with a cached picture.
        w.findBox->clear();
        QTest::keyClicks(w.findBox, QStringLiteral("B/3"));
        QCOMPARE(w.book.selectedIndex(), 2);
        QVERIFY(w.图片框1->isVisible());
        QCOMPARE(w.按钮3->text(), QStringLiteral("删除图片"));
        // Del typed in the box edits the text; no record is deleted.
        QTest::keyClick(w.findBox, Qt::Key_Home);
        testsupport::pressKeys(w.findBox, QKeySequence(Qt::Key_Delete));
        QCOMPARE(w.book.count(), 3);
        QVERIFY(desktop::script::messages().isEmpty());
        // Esc closes the box, not the window.
        QTest::keyClick(w.findBox, Qt::Key_Escape);
        QVERIFY(!w.findBox->isVisible());
        QVERIFY(w.isVisible());
        // A click elsewhere closes it too.
        testsupport::pressKeys(w.列表框1, QKeySequence(Qt::CTRL | Qt::Key_F));
        QVERIFY(w.findBox->isVisible());
        QTest::mouseClick(w.图片框3, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QVERIFY(!w.findBox->isVisible());
    }

    void theGuardAsksWhenACaptureIsPending_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void theGuardAsksWhenACaptureIsPending() {
        QFETCH(bool, answer);
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), "a|u1\r\nbx|u2\r\n"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        testsupport::clickRow(w.列表框1, 0);
        ShowLivePageState(w); // a live page waits for its capture
        w.列表框1->setFocus();
        desktop::script::queueAnswer(answer);
        QTest::keyClick(w.列表框1, Qt::Key_X);
        QCOMPARE(w.findBox->text(), QStringLiteral("x"));
        QCOMPARE(w.book.selectedIndex(), 1);
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages().first().text,
                 QStringLiteral("图片尚未保存，是否放弃？"));
        // OK: the new record's state; Cancel: the live page stays.
        QCOMPARE(w.按钮11->isVisible(), !answer);
        QCOMPARE(w.外形框1->isVisible(), !answer);
        QCOMPARE(w.statusParts[1]->text(),
                 answer ? QStringLiteral("标题:bx") : QStringLiteral("标题:a"));
    }

    void dragMovesARecordWithOneRewrite_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("gap"); // the row boundary it is dropped on
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("down") << 1 << 4 << QByteArray("r0 r2 r3 r1 r4");
        QTest::newRow("up to the top") << 3 << 0 << QByteArray("r3 r0 r1 r2 r4");
        QTest::newRow("to the end") << 0 << 5 << QByteArray("r1 r2 r3 r4 r0");
        QTest::newRow("onto itself") << 2 << 3 << QByteArray("r0 r1 r2 r3 r4");
    }
    void dragMovesARecordWithOneRewrite() {
        QFETCH(int, from);
        QFETCH(int, gap);
        QFETCH(QByteArray, expected);
        testsupport::RunDirectory run;
        QByteArray content;
        for (int i = 0; i < 5; ++i)
            content += "r" + QByteArray::number(i) + "|u" + QByteArray::number(i) + "\n";
        QVERIFY(writeBytes(run.file("AvatarDate.vrk"), content));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        RecordListBox* list = w.列表框1;
        QWidget* viewport = list->viewport();
        const int h = list->rowHeight();
        const QPoint start(20, from * h + h / 2);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
        QCOMPARE(w.book.selectedIndex(), from);
        const QString status = w.statusParts[1]->text();
        // Moves in small steps, as a hand does, over the rows in between.
        const QPoint end(20, gap * h);
        for (int step = 1; step <= 8; ++step) {
            const QPoint at = start + (end - start) * step / 8;
            QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &move);
        }
        QCOMPARE(w.book.selectedIndex(), from); // a drag never selects on its way
        const QByteArray bytesBefore = readBytes(run.file("AvatarDate.vrk"));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, end);

        QByteArrayList names;
        for (int i = 0; i < w.book.count(); ++i)
            names << w.book.name(i);
        QCOMPARE(names.join(' '), expected);
        const int to = expected.split(' ').indexOf("r" + QByteArray::number(from));
        QCOMPARE(w.book.selectedIndex(), to);
        QCOMPARE(w.book.selectedName(), "r" + QByteArray::number(from));
        QCOMPARE(w.statusParts[1]->text(), status);
        if (to == from) {
            QCOMPARE(readBytes(run.file("AvatarDate.vrk")), bytesBefore); // not written
        } else {
            QByteArray file;
            for (const QByteArray& name : names)
                file += name + "|u" + name.mid(1) + "\r\n";
            QCOMPARE(readBytes(run.file("AvatarDate.vrk")), file);
        }
    }
};

QTEST_MAIN(TestBigCollections)
#include "test_bigcollections.moc"
