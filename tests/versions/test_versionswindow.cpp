// The window "恢复以前的版本": what each entry of its list tells, the list as
// a screen reader reads it, damaged versions, and a restore with its
// question, its progress and 取消, and its failure.

#include "core/collection/collection.h"
#include "core/collection/versions.h"
#include "core/storage/versionstore.h"
#include "desktop/desktop.h"
#include "desktop/stepprogress.h"
#include "support/guisupport.h"
#include "support/versionfixtures.h"
#include "versions/versionlist.h"
#include "versions/versionswindow.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QUndoStack>
#include <QtTest>

#include <memory>
#include <thread>

using testsupport::g;
using testsupport::writeBytes;
using versionfixtures::Files;
using versionfixtures::keep;

namespace {

QStringList shown(VersionsWindow& window) {
    QStringList rows;
    VersionList* list = window.versions();
    for (int i = 0; i < list->rowCount(); ++i)
        rows << list->index(i).data().toString();
    return rows;
}

QPushButton* button(QWidget& window, const char* name) {
    return testsupport::child<QPushButton>(window, QString::fromLatin1(name));
}

QListView* versionList(QWidget& window) {
    return testsupport::child<QListView>(window, QStringLiteral("versionList"));
}

// Two versions of the sample: as it was (older) and as changed (newer).
struct TwoVersions {
    testsupport::RunDirectory run;
    QString older, newer;
    TwoVersions() {
        versionfixtures::putFiles(run.path(), versionfixtures::sample());
        older = keep(run.path());
        versionfixtures::putFiles(run.path(), versionfixtures::changedSample());
        newer = keep(run.path());
    }
};

// The window over TwoVersions, shown, every version checked.
struct ShownVersions {
    TwoVersions versions;
    Collection collection{versions.run.path(), nullptr};
    std::unique_ptr<VersionsWindow> window;
    // False when the window did not show or the check did not end.
    bool show() {
        collection.load();
        window = std::make_unique<VersionsWindow>(collection);
        window->show();
        return QTest::qWaitForWindowExposed(window.get()) && window->versions()->waitUntilChecked();
    }
};

} // namespace

class TestVersionsWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        desktop::script::enable();
        StepProgress::setDelay(500);
    }
    void cleanup() { VersionStore::setStepHook({}); }

    // Newest first, each with its time, its record count as the status bar
    // writes it, its pictures and what a restore would change.
    void eachEntryTellsWhatTheVersionHolds() {
        TwoVersions versions;
        QVERIFY(writeBytes(versions.run.file("versions/notes.txt"), "not ours"));
        Collection c(versions.run.path(), nullptr);
        c.load();
        VersionsWindow window(c);
        QCOMPARE(window.windowTitle(), QStringLiteral("恢复以前的版本"));
        QVERIFY(window.versions()->waitUntilChecked());
        const QStringList rows = shown(window);
        QCOMPARE(rows.size(), 2);
        const QRegularExpression head(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  记录数:3  图片数:3\n"));
        QVERIFY2(head.match(rows[0]).hasMatch(), qPrintable(rows[0]));
        QVERIFY2(head.match(rows[1]).hasMatch(), qPrintable(rows[1]));
        QCOMPARE(rows[0].section(u'\n', 1), QStringLiteral("与现在相同"));
        QCOMPARE(rows[1].section(u'\n', 1),
                 QStringLiteral("恢复后：多 1 条记录（50%），少 1 条记录（丙），"
                                "地址不同 1 条（甲），多 1 张图片（50%），少 1 张图片（丙），"
                                "图片不同 1 张（甲）"));
        QCOMPARE(window.versions()->timeText(0), rows[0].left(19));
        // The newest is chosen; it is the collection as it is now, so there
        // is nothing to restore. The older one may be restored.
        QCOMPARE(versionList(window)->currentIndex().row(), 0);
        QVERIFY(!button(window, "restoreButton")->isEnabled());
        QTest::keyClick(versionList(window), Qt::Key_Return);
        QVERIFY(desktop::script::messages().isEmpty());
        versionList(window)->setCurrentIndex(window.versions()->index(1));
        QVERIFY(button(window, "restoreButton")->isEnabled());
    }

    // The list is a real list for a screen reader: one item a version,
    // named by what it shows.
    void aScreenReaderReadsTheList() {
        ShownVersions shownVersions;
        QVERIFY(shownVersions.show());
        VersionsWindow& window = *shownVersions.window;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(versionList(window));
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("以前的版本"));
        QCOMPARE(list->childCount(), 2);
        QCOMPARE(list->child(1)->text(QAccessible::Name), shown(window)[1]);
        QCOMPARE(list->child(1)->role(), QAccessible::ListItem);
        QAccessibleInterface* restore =
            QAccessible::queryAccessibleInterface(button(window, "restoreButton"));
        QCOMPARE(restore->text(QAccessible::Name), QStringLiteral("恢复"));
    }

    // A difference longer than the list is wide is cut with "…" inside the
    // list, and given whole as the row's tooltip and for a screen reader.
    void aLongDifferenceStaysInsideTheList() {
        ShownVersions shownVersions;
        QVERIFY(shownVersions.show());
        VersionsWindow& window = *shownVersions.window;
        QListView* list = versionList(window);
        const QModelIndex row = window.versions()->index(1);
        const QString detail = shown(window)[1].section(u'\n', 1);
        QVERIFY(list->fontMetrics().horizontalAdvance(detail) > list->viewport()->width());
        QApplication::processEvents();
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        QVERIFY(list->visualRect(row).right() < list->viewport()->width());
        QCOMPARE(row.data(Qt::ToolTipRole).toString(), detail);
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(list)->child(1);
        QCOMPARE(item->text(QAccessible::Description), detail);
    }

    // A damaged version says why and cannot be restored.
    void aDamagedVersionCannotBeChosen() {
        TwoVersions versions;
        QVERIFY(QFile::remove(VersionStore(versions.run.path()).folder() + u'/' + versions.older +
                              QStringLiteral("/images/50%.jpg")));
        Collection c(versions.run.path(), nullptr);
        c.load();
        VersionsWindow window(c);
        QVERIFY(window.versions()->waitUntilChecked());
        QCOMPARE(shown(window)[1].section(u'\n', 1),
                 QStringLiteral("已损坏：缺少文件“images/50%.jpg”，不能恢复"));
        versionList(window)->setCurrentIndex(window.versions()->index(1));
        QVERIFY(!button(window, "restoreButton")->isEnabled());
        QVERIFY(!window.versions()->index(1).data(VersionList::RestorableRole).toBool());
        QTest::keyClick(versionList(window), Qt::Key_Return);
        QCOMPARE(desktop::script::messages().size(), 0);
        QCOMPARE(versionfixtures::filesOf(versions.run.path()), versionfixtures::changedSample());
    }

    // Without versions the window says so.
    void noVersionsYet() {
        testsupport::RunDirectory run;
        Collection c(run.path(), nullptr);
        c.load();
        VersionsWindow window(c);
        QCOMPARE(testsupport::child<QLabel>(window, QStringLiteral("hint"))->text(),
                 QStringLiteral("还没有保存的版本。"));
        QCOMPARE(window.versions()->rowCount(), 0);
        QVERIFY(!button(window, "restoreButton")->isEnabled());
    }

    // 恢复 asks once; a no changes nothing, a yes restores and closes the
    // window with a word.
    void restoreAfterOneQuestion() {
        TwoVersions versions;
        Collection c(versions.run.path(), nullptr);
        c.load();
        VersionsWindow window(c);
        QSignalSpy restored(&window, &VersionsWindow::restored);
        versionList(window)->setCurrentIndex(window.versions()->index(1));
        const QString time = window.versions()->timeText(1);
        desktop::script::queueAnswer(false);
        button(window, "restoreButton")->click();
        QCOMPARE(versionfixtures::filesOf(versions.run.path()), versionfixtures::changedSample());
        QCOMPARE(restored.count(), 0);

        desktop::script::queueAnswer(true);
        button(window, "restoreButton")->click();
        QCOMPARE(versionfixtures::filesOf(versions.run.path()), versionfixtures::sample());
        QCOMPARE(restored.count(), 1);
        QCOMPARE(window.result(), int(QDialog::Accepted));
        const auto& messages = desktop::script::messages();
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[1].text,
                 QStringLiteral(
                     "恢复到 %1 的版本吗？\r\n现在的内容会先保存为一个版本，恢复后也可以撤销。")
                     .arg(time));
        QCOMPARE(messages[2].text, QStringLiteral("已恢复到 %1 的版本。").arg(time));
        QCOMPARE(c.history()->undoText(), QStringLiteral("恢复以前的版本"));
    }

    // A restore that takes a while shows its progress after half a second;
    // 取消 puts everything back and says nothing more.
    void progressAndCancel() {
        TwoVersions versions;
        Collection c(versions.run.path(), nullptr);
        c.load();
        StepProgress::setDelay(100);
        VersionStore::setStepHook([](const char* step) {
            if (std::strcmp(step, "stage picture") == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return true;
        });
        VersionsWindow window(c);
        window.show();
        versionList(window)->setCurrentIndex(window.versions()->index(1));
        bool sawProgress = false;
        QString line;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* progress = window.findChild<QDialog*>(QStringLiteral("restoreProgress"));
            if (!progress || !progress->isVisible() || sawProgress)
                return;
            sawProgress = true;
            line = testsupport::child<QLabel>(*progress, QStringLiteral("progressText"))->text();
            testsupport::child<QPushButton>(*progress, QStringLiteral("cancel"))->click();
        });
        poll.start(20);
        desktop::script::queueAnswer(true);
        button(window, "restoreButton")->click();
        QVERIFY(sawProgress);
        QVERIFY2(line.startsWith(QStringLiteral("正在恢复以前的版本…")), qPrintable(line));
        QCOMPARE(versionfixtures::filesOf(versions.run.path()), versionfixtures::changedSample());
        QCOMPARE(desktop::script::messages().size(), 1); // the question only
        QVERIFY(window.isVisible());
        QCOMPARE(c.history()->count(), 0);
    }

    // A restore that cannot finish says why; the window stays.
    void aFailedRestoreSaysWhy() {
        TwoVersions versions;
        Collection c(versions.run.path(), nullptr);
        c.load();
        VersionStore::setStepHook(
            [](const char* step) { return std::strcmp(step, "stage settings") != 0; });
        VersionsWindow window(c);
        window.show();
        versionList(window)->setCurrentIndex(window.versions()->index(1));
        desktop::script::queueAnswer(true);
        button(window, "restoreButton")->click();
        QCOMPARE(desktop::script::messages().size(), 2);
        QCOMPARE(desktop::script::messages()[1].text,
                 QStringLiteral("无法恢复：文件“%1”不能写入：磁盘空间不足。\r\n一切保持原样。")
                     .arg(QDir::toNativeSeparators(versions.run.file("save.ini"))));
        QCOMPARE(versionfixtures::filesOf(versions.run.path()), versionfixtures::changedSample());
        QVERIFY(window.isVisible());
    }
};

QTEST_MAIN(TestVersionsWindow)
#include "test_versionswindow.moc"
