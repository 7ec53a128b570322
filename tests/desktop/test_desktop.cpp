/*
 * Addresses and folder paths go through the two shell openers while a scripted desktop stands in
 * for the real one, and the tests compare what it recorded as opened and as said. Data tables
 * supply most cases, with an empty expected string meaning that nothing may open. Where the
 * desktop itself is to fail, the failure is armed just before the call it should hit. Lists are
 * compared whole or by size, so leftovers from an earlier case would break the next one.
 */
#include "desktop/desktop.h"
#include "support/testsupport.h"

#include <QDir>
#include <QTest>

using testsupport::writeBytes;

// The shell openers: what may be handed to the desktop, and what is said
// when it cannot take it.
class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each data row, not just once per test function.
    void init() { desktop::script::enable(); }
    void cleanup() { desktop::script::disable(); }

    void onlyWebAddressesOpen_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("opened"); // "" for nothing
        QTest::newRow("http") << "http://h/a?b=1"
                              << "http://h/a?b=1";
        QTest::newRow("https") << "https://h/a"
                               << "https://h/a";
        // The scheme is matched without regard to case, but the address is passed on as written.
        QTest::newRow("scheme in capitals") << "HTTPS://h/a"
                                            << "HTTPS://h/a";
        QTest::newRow("no scheme") << "www.h.com/avatar/1.html"
                                   << "http://www.h.com/avatar/1.html";
        // A URL parser can take "h.com" before the colon for a scheme, since dots are legal there;
        // this row holds it to be a host with a port.
        QTest::newRow("no scheme, with port") << "h.com:8080/x"
                                              << "http://h.com:8080/x";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("program path") << "/usr/bin/x"
                                      << "";
        QTest::newRow("drive path") << "C:\\x.exe"
                                    << "";
        QTest::newRow("share path") << "\\\\server\\share\\x.exe"
                                    << "";
        QTest::newRow("other scheme") << "ftp://h/x"
                                      << "";
        QTest::newRow("mailto") << "mailto:a@h.com"
                                << "";
        QTest::newRow("empty") << ""
                               << "";
        // Three slashes leave the host empty, so a web scheme alone is not enough.
        QTest::newRow("http without host") << "http:///usr/bin/x"
                                           << "";
        QTest::newRow("animation of a short address") << ".swf"
                                                      << "";
        // Backslashes before the query as a browser reads them: slashes.
        QTest::newRow("backslashes in the path") << "http://h/a\\b?q=\\x"
                                                 << "http://h/a/b?q=\\x";
        // Once the backslash is a slash, the host ends at h.com and "@evil.com" is path. Left as
        // it was, "h.com\" could be read as user information and evil.com as the host.
        QTest::newRow("backslash that ends the host") << "h.com\\@evil.com"
                                                      << "http://h.com/@evil.com";
    }
    void onlyWebAddressesOpen() {
        QFETCH(QString, address);
        QFETCH(QString, opened);
        desktop::OpenWithShell(address);
        // An empty expectation becomes an empty list, not a list holding one empty string.
        QCOMPARE(desktop::script::opened(), opened.isEmpty() ? QStringList{} : QStringList{opened});
    }

    void whatCannotBeOpenedIsSaid_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("desktopFails");
        QTest::addColumn<QString>("message");
        // 10 characters of prefix and 131072 letters make 131082. No desktop failure is armed, so
        // the message must come from the length alone.
        QTest::newRow("longer than a command takes")
            << "http://h/?" + QString(128 * 1024, u'a') << false << "网址过长，无法打开。";
        QTest::newRow("no handler") << "http://h/a" << true << "无法打开网址。";
    }
    void whatCannotBeOpenedIsSaid() {
        QFETCH(QString, address);
        QFETCH(bool, desktopFails);
        QFETCH(QString, message);
        if (desktopFails)
            desktop::script::failNextOpen();
        desktop::OpenWithShell(address);
        QVERIFY(desktop::script::opened().isEmpty());
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].text, message);
        // The failure was the desktop's once, not for good.
        desktop::OpenWithShell(QStringLiteral("http://h/b"));
        // The list holds the second address alone, so the refused or failed first one left no
        // entry.
        QCOMPARE(desktop::script::opened(), QStringList{"http://h/b"});
    }

    // A folder that is not there (or not a folder), or that the desktop
    // cannot open for want of a file manager, is said.
    void aFolderThatCannotBeOpenedIsSaid_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("desktopFails");
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("a file") << "file.txt" << false;
        QTest::newRow("none") << "" << false;
        // The only row whose folder exists, so the message can come only from the armed failure.
        QTest::newRow("no file manager") << "images" << true;
    }
    void aFolderThatCannotBeOpenedIsSaid() {
        QFETCH(QString, folder);
        QFETCH(bool, desktopFails);
        testsupport::RunDirectory run;
        QVERIFY(QDir().mkpath(run.file("images")));
        QVERIFY(writeBytes(run.file("file.txt"), "x"));
        if (desktopFails)
            desktop::script::failNextOpen();
        // The "none" row passes a null string instead of a path inside the run directory.
        desktop::openFolderWithShell(folder.isEmpty() ? QString() : run.file(folder));
        QVERIFY(desktop::script::opened().isEmpty());
        QCOMPARE(desktop::script::messages().size(), 1);
        QCOMPARE(desktop::script::messages()[0].text, QStringLiteral("无法打开文件夹。"));
    }

    void foldersOpenOnlyWhenTheyExist() {
        testsupport::RunDirectory run;
        QVERIFY(QDir().mkpath(run.file("images")));
        QVERIFY(writeBytes(run.file("file.txt"), "x"));
        desktop::openFolderWithShell(run.file("missing"));
        desktop::openFolderWithShell(run.file("file.txt"));
        desktop::openFolderWithShell(QString());
        // Checked before the valid folder is opened, so an entry from any of the three refused
        // calls shows up here.
        QVERIFY(desktop::script::opened().isEmpty());
        desktop::openFolderWithShell(run.file("images"));
        // The desktop is given the absolute path as plain text, not a file: address.
        QCOMPARE(desktop::script::opened(), QStringList{QDir(run.file("images")).absolutePath()});
    }
};

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
