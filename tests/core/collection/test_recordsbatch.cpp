// Changes of many records at once: one rewrite of the data file, one step,
// and all or nothing.

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "support/filesizelimit.h"
#include "support/testsupport.h"

#include <QDir>
#include <QTest>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Status = ChangeError::Status;

class TestRecordsBatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QTemporaryDir m_run;
    const QByteArray m_data = g("甲|u1\r\n乙|u2\r\n丙|u3\r\n甲|u4\r\n丁|u5\r\n");

    QString images() const { return m_run.path() + "/images"; }

private slots:
    void initTestCase() { qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + "/share")); }

    void init() {
        QVERIFY(writeBytes(m_run.path() + "/AvatarDate.vrk", m_data));
        QDir(images()).removeRecursively();
        for (const char* name : {"甲", "乙", "丙", "丁"})
            QVERIFY(writeBytes(images() + "/" + QString::fromUtf8(name) + ".jpg", name));
    }

    // Removing four records rewrites the data file once; a picture goes
    // with the last record of its name only.
    void oneRewrite() {
        Collection c(m_run.path(), nullptr);
        c.load();
        int rewrites = 0;
        c.setBeforeRewrite([&] { ++rewrites; });
        c.select(2);
        const ChangeResult removed = c.removeRecords({4, 0, 2, 2, 1});
        QVERIFY(removed.ok());
        QCOMPARE(rewrites, 1);
        QCOMPARE(readBytes(c.dataFile()), g("甲|u4\r\n"));
        QCOMPARE(c.book().selectedIndex(), -1);
        QCOMPARE(QDir(images()).entryList(QDir::Files), QStringList{QStringLiteral("甲.jpg")});
        QCOMPARE(c.history()->count(), 1);

        QVERIFY(c.editAddresses({{0, "n1"}}).ok());
        QCOMPARE(rewrites, 2);
        QCOMPARE(c.history()->undoText(), QStringLiteral("修改地址"));
        QVERIFY(c.undo().ok());
        QVERIFY(c.undo().ok());
        QCOMPARE(rewrites, 2); // undo writes the file without the hook, once a step
        QCOMPARE(readBytes(c.dataFile()), m_data);
        QCOMPARE(c.book().selectedIndex(), 2);
        QCOMPARE(QDir(images()).entryList(QDir::Files).size(), 4);
    }

    // A row outside the book, or a data file that cannot be written, changes
    // nothing: not the book, the file, the pictures or the history.
    void allOrNothing() {
        Collection c(m_run.path(), nullptr);
        c.load();
        c.select(1);
        const QList<Record> records = c.book().records();
        const auto unchanged = [&] {
            QCOMPARE(c.book().records(), records);
            QCOMPARE(c.book().selectedIndex(), 1);
            QCOMPARE(readBytes(c.dataFile()), m_data);
            QCOMPARE(QDir(images()).entryList(QDir::Files).size(), 4);
            QCOMPARE(c.history()->count(), 0);
        };
        QCOMPARE(c.removeRecords({1, 5}).status, Status::OutOfRange);
        QCOMPARE(c.removeRecords({-1}).status, Status::OutOfRange);
        QCOMPARE(c.editAddresses({{0, "x"}, {5, "y"}}).status, Status::OutOfRange);
        QVERIFY(c.removeRecords({}).ok());
        unchanged();
        {
            testsupport::FileSizeLimit full(8);
            QCOMPARE(c.removeRecords({0, 1}).status, Status::DataFileNotSaved);
            QCOMPARE(c.editAddresses({{1, "x"}}).status, Status::DataFileNotSaved);
        }
        unchanged();
    }
};

QTEST_GUILESS_MAIN(TestRecordsBatch)
#include "test_recordsbatch.moc"
