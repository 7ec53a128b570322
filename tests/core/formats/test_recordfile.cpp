#include "core/formats/recordfile.h"
#include "support/createdentries.h"
#include "support/filesizelimit.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"

#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;
using Records = QList<Record>;

ino_t inodeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// scratchBase of a file name's bytes, as bytes.
std::optional<QByteArray> scratchBaseOf(const QByteArray& name) {
    const std::optional<std::string_view> base =
        scratchBase(std::string_view(name.constData(), size_t(name.size())));
    if (!base)
        return std::nullopt;
    return QByteArray(base->data(), qsizetype(base->size()));
}

// A file that cannot be written to for its lifetime: read-only, or for
// root, whom permissions do not stop, immutable.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path) : m_path(path) {
        m_ok = geteuid() == 0 ? testsupport::setImmutableFlag(path, true)
                              : QFile::setPermissions(path, QFileDevice::ReadOwner);
    }
    ~ReadOnlyFile() {
        if (m_ok && geteuid() == 0)
            testsupport::setImmutableFlag(m_path, false);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
};

char* toString(const Record& record) {
    return QTest::toString(record.name + '|' + record.address);
}

class TestRecordFile : public QObject {
    Q_OBJECT
private slots:
    void readingRules_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<Records>("expected");
        QTest::newRow("empty file") << QByteArray() << Records{};
        QTest::newRow("crlf") << QByteArray("abc|u1\r\nd|u2\r\n")
                              << Records{{"abc", "u1"}, {"d", "u2"}};
        QTest::newRow("lf only, last line unterminated")
            << QByteArray("a|1\nb|2") << Records{{"a", "1"}, {"b", "2"}};
        QTest::newRow("no bar") << QByteArray("abc\r\n") << Records{{"", "abc"}};
        QTest::newRow("leading bar") << QByteArray("|abc\r\n") << Records{{"", "abc"}};
        QTest::newRow("trailing bar") << QByteArray("abc|\r\n") << Records{{"abc", ""}};
        QTest::newRow("two bars") << QByteArray("a|b|c\r\n") << Records{{"a", "b|c"}};
        QTest::newRow("empty lines skipped")
            << QByteArray("\r\na|1\r\n\r\n\nb|2\r\n") << Records{{"a", "1"}, {"b", "2"}};
        QTest::newRow("only one CR dropped") << QByteArray("a|1\r\r\n") << Records{{"a", "1\r"}};
        QTest::newRow("inner CR stays") << QByteArray("a\rb|1\n") << Records{{"a\rb", "1"}};
        QTest::newRow("spaces kept") << QByteArray(" a | b \r\n") << Records{{" a ", " b "}};
        QTest::newRow("0x1A in third line") << QByteArray("a|1\r\nb|2\r\nc|3\x1Ax|y\r\nd|4\r\n")
                                            << Records{{"a", "1"}, {"b", "2"}, {"c", "3"}};
        QTest::newRow("NUL ends data") << QByteArray("a|1\r\n\0b|2\r\n", 12) << Records{{"a", "1"}};
        QTest::newRow("0x1A right after a line break")
            << QByteArray("a|1\r\n\x1A") << Records{{"a", "1"}};
        // The end of the data ends the last line as LF would: one CR before
        // it is dropped too.
        QTest::newRow("last line ends in CR")
            << QByteArray("a|1\r\nb|2\r") << Records{{"a", "1"}, {"b", "2"}};
        QTest::newRow("last line ends in two CRs")
            << QByteArray("a|1\r\nb|2\r\r") << Records{{"a", "1"}, {"b", "2\r"}};
        QTest::newRow("a lone CR") << QByteArray("\r") << Records{};
        QTest::newRow("CR before 0x1A") << QByteArray("a|1\r\x1A\nb|2\r\n") << Records{{"a", "1"}};
        QTest::newRow("CR before NUL") << QByteArray("a|1\r\0b|2\r\n", 10) << Records{{"a", "1"}};
        QTest::newRow("0x1A without a line end") << QByteArray("a|1\x1A") << Records{{"a", "1"}};
        QTest::newRow("NUL without a line end") << QByteArray("a|1\0", 4) << Records{{"a", "1"}};
        QTest::newRow("NUL inside the first line")
            << QByteArray("ab\0|1\r\n", 7) << Records{{"", "ab"}};
        // The second byte of 0x81 0x7C is no "|".
        QTest::newRow("trail byte 7C")
            << QByteArray("\x81\x7Cn|addr\r\n") << Records{{"\x81\x7Cn", "addr"}};
        QTest::newRow("gbk") << (g("纸娃娃|http://h/avatar/1") + "\r\n")
                             << Records{{g("纸娃娃"), "http://h/avatar/1"}};
    }
    void readingRules() {
        QFETCH(QByteArray, file);
        QFETCH(Records, expected);
        QCOMPARE(parseRecordFile(file), expected);
        // The loader's index and ParseRecordLine cut lines alike.
        Records byLine;
        forEachRecordLine(file, [&](qsizetype offset, qsizetype length) {
            byLine.append(ParseRecordLine(file.mid(offset, length)));
            return true;
        });
        QCOMPARE(byLine, expected);
    }

    void recordLineIsByteExact() {
        QCOMPARE(recordLine("n", "u"), QByteArray("n|u\r\n"));
        QCOMPARE(recordLine("abc", "u1") + recordLine("d", "u2"), QByteArray("abc|u1\r\nd|u2\r\n"));
        QCOMPARE(recordLine("", "abc"), QByteArray("|abc\r\n"));
    }

    void replaceIsAtomicAndExact() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(replaceFileAtomically(file, "abc|u1\r\nd|u2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("abc|u1\r\nd|u2\r\n"));
        QVERIFY(replaceFileAtomically(file, QByteArray()));
        QCOMPARE(QFileInfo(file).size(), 0);
        QCOMPARE(QDir(run.path()).entryList(QDir::Files), QStringList{"AvatarDate.vrk"});
    }

    void failedReplaceKeepsTheOldFile() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, "old|1\r\n"));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        QVERIFY(!replaceFileAtomically(file, "new|2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("old|1\r\n"));
    }

    // A folder that takes no new files has no room for the temporary file:
    // the content then goes into the existing file itself.
    void replaceInAFolderThatTakesNoNewFiles_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("longer") << QByteArray("a|1\r\n") << QByteArray("b|2\r\nc|3\r\na|1\r\n");
        QTest::newRow("shorter") << QByteArray("b|2\r\nc|3\r\na|1\r\n") << QByteArray("c|3\r\n");
        QTest::newRow("empty book") << QByteArray("a|1\r\n") << QByteArray();
        QTest::newRow("same size") << QByteArray("a|1\r\nb|2\r\n") << QByteArray("b|2\r\na|1\r\n");
        QTest::newRow("old file with bytes after a 0x1A")
            << QByteArray("a|1\r\n\x1Ax|y\r\n") << QByteArray("b|2\r\n");
        QTest::newRow("from an empty file") << QByteArray() << QByteArray("b|2\r\n");
    }
    void replaceInAFolderThatTakesNoNewFiles() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, before));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        QVERIFY(!replaceFileAtomically(file, after));
        QVERIFY(replaceFileContent(file, after));
        QCOMPARE(readBytes(file), after);
        QCOMPARE(QDir(run.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"AvatarDate.vrk"});
    }

    // Writing in place is for an existing, writable file only.
    void replaceInPlaceNeedsAWritableFile() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        const QString missing = run.file("missing.vrk");
        QVERIFY(writeBytes(file, "old|1\r\n"));
        QFile::setPermissions(file, QFileDevice::ReadOwner);
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        QVERIFY(!replaceFileContent(missing, "new|2\r\n"));
        QVERIFY(!QFileInfo::exists(missing));
        if (QFile(file).open(QIODevice::ReadWrite))
            QSKIP("running with rights that ignore file permissions");
        QVERIFY(!replaceFileContent(file, "new|2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("old|1\r\n"));
    }

    // Where a temporary file can be made, the replacement stays atomic: a
    // new file takes the old one's place in one rename.
    void replaceContentIsAtomicWhereItCanBe() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, "old|1\r\n"));
        const ino_t before = inodeOf(file);
        QVERIFY(replaceFileContent(file, "new|2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("new|2\r\n"));
        QVERIFY(inodeOf(file) != before);
        QCOMPARE(QDir(run.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"AvatarDate.vrk"});
    }

    // The scratch file of a replacement is the target's name, the program's
    // tag and 6 letters, so that start-up can tell it from the user's files.
    // A name too long for that is cut at a character, never left unwritable.
    void replaceWritesThroughATaggedScratchFile_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("data file") << "AvatarDate.vrk";
        QTest::newRow("picture") << QString::fromUtf8("纸娃娃.jpg");
        QTest::newRow("longest name, 3-byte characters") << QString::fromUtf8("纸").repeated(85);
        QTest::newRow("long name, 4-byte characters") << QString::fromUtf8("😀").repeated(60);
        QTest::newRow("long name, mixed") << "ab" + QString::fromUtf8("纸").repeated(80) + ".jpg";
    }
    void replaceWritesThroughATaggedScratchFile() {
        QFETCH(QString, name);
        testsupport::RunDirectory run;
        const QString file = run.file(name);
        QVERIFY(writeBytes(file, "old|1\r\n"));
        bool replaced = false;
        const std::optional<QStringList> created = testsupport::createdEntries(
            run.path(), [&] { replaced = replaceFileAtomically(file, "new|2\r\n"); });
        if (!created)
            QSKIP("the folder cannot be watched here");
        QVERIFY(replaced);
        QCOMPARE(created->size(), 1);
        const QByteArray scratch = QFile::encodeName(created->first());
        QVERIFY(scratch.size() <= NAME_MAX);
        const std::optional<QByteArray> base = scratchBaseOf(scratch);
        QVERIFY2(base, scratch.constData());
        const QByteArray kept = *base;
        QVERIFY(QFile::encodeName(name).startsWith(kept));
        QCOMPARE(QFile::encodeName(QFile::decodeName(kept)), kept); // cut at a character
        if (QFile::encodeName(name).size() + 16 <= NAME_MAX)
            QCOMPARE(QFile::decodeName(kept), name);
        QCOMPARE(readBytes(file), QByteArray("new|2\r\n"));
        QCOMPARE(QDir(run.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // Only names that end in the tag and exactly 6 letters are scratch names.
    void scratchNames_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<bool>("scratch");
        QTest::newRow("tagged") << QByteArray("save.ini.corvanel-FCCqTU") << QByteArray("save.ini")
                                << true;
        QTest::newRow("tagged folder")
            << QByteArray("import.corvanel-AbCdEf") << QByteArray("import") << true;
        QTest::newRow("tag twice") << QByteArray("a.corvanel-AbCdEf.corvanel-GhIjKl")
                                   << QByteArray("a.corvanel-AbCdEf") << true;
        QTest::newRow("untagged") << QByteArray("save.ini.FCCqTU") << QByteArray() << false;
        QTest::newRow("backup") << QByteArray("AvatarDate.vrk.backup") << QByteArray() << false;
        QTest::newRow("old folder name") << QByteArray("import-AbCdEf") << QByteArray() << false;
        QTest::newRow("5 letters")
            << QByteArray("save.ini.corvanel-FCCqT") << QByteArray() << false;
        QTest::newRow("7 letters")
            << QByteArray("save.ini.corvanel-FCCqTUx") << QByteArray() << false;
        QTest::newRow("digit") << QByteArray("save.ini.corvanel-FCCq1U") << QByteArray() << false;
        QTest::newRow("nothing before the tag")
            << QByteArray(".corvanel-AbCdEf") << QByteArray() << false;
        QTest::newRow("tag alone") << QByteArray(".corvanel-") << QByteArray() << false;
    }
    void scratchNames() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, base);
        QFETCH(bool, scratch);
        const std::optional<QByteArray> found = scratchBaseOf(name);
        QCOMPARE(bool(found), scratch);
        if (found)
            QCOMPARE(*found, base);
        const QString made = scratchNameBeside("/some/folder/" + QString::fromLatin1(name));
        QVERIFY(made.startsWith("/some/folder/" + QString::fromLatin1(name) + ".corvanel-"));
        QCOMPARE(scratchBaseOf(QFile::encodeName(made.mid(13))).value_or("<none>"), name);
    }

    // The new file gets the permissions the old one had; a new file gets
    // those of any new file (0666 less the umask).
    void replacedFileKeepsItsPermissions_data() {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("expected");
        QTest::newRow("0640 under umask 077") << true << 0640 << 077 << 0640;
        QTest::newRow("0604 under umask 022") << true << 0604 << 022 << 0604;
        QTest::newRow("0755") << true << 0755 << 022 << 0755;
        QTest::newRow("new file, umask 022") << false << 0 << 022 << 0644;
        QTest::newRow("new file, umask 027") << false << 0 << 027 << 0640;
    }
    void replacedFileKeepsItsPermissions() {
        QFETCH(bool, existing);
        QFETCH(int, mode);
        QFETCH(int, mask);
        QFETCH(int, expected);
        testsupport::RunDirectory run;
        const QString file = run.file("save.ini");
        const QByteArray name = QFile::encodeName(file);
        if (existing) {
            QVERIFY(writeBytes(file, "old"));
            QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        }
        const mode_t saved = ::umask(mode_t(mask));
        const bool replaced = replaceFileAtomically(file, "new");
        ::umask(saved);
        QVERIFY(replaced);
        struct stat status {};
        QCOMPARE(::stat(name.constData(), &status), 0);
        QCOMPARE(int(status.st_mode & 07777), expected);
        QCOMPARE(readBytes(file), QByteArray("new"));
    }

    // A symbolic link stays a link; the file it points to is replaced, with
    // its scratch file beside it.
    void replaceThroughASymbolicLink() {
        testsupport::RunDirectory run;
        const QString real = run.file("elsewhere/real.vrk");
        QVERIFY(writeBytes(real, "old|1\r\n"));
        const QString link = run.file("AvatarDate.vrk");
        QVERIFY(QFile::link("elsewhere/real.vrk", link));
        QVERIFY(replaceFileAtomically(link, "new|2\r\n"));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(readBytes(real), QByteArray("new|2\r\n"));
        QCOMPARE(QDir(run.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"AvatarDate.vrk", "elsewhere"}));
        QCOMPARE(QDir(run.file("elsewhere")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"real.vrk"});
        // A link to a file not there yet makes that file.
        QVERIFY(QFile::link("elsewhere/new.ini", run.file("save.ini")));
        QVERIFY(replaceFileAtomically(run.file("save.ini"), "[Web]\r\n"));
        QVERIFY(QFileInfo(run.file("save.ini")).isSymLink());
        QCOMPARE(readBytes(run.file("elsewhere/new.ini")), QByteArray("[Web]\r\n"));
    }

    void appendAddsOneLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("missing file") << QByteArray() << QByteArray("n|u\r\n");
        QTest::newRow("ends with crlf") << QByteArray("a|1\r\n") << QByteArray("a|1\r\nn|u\r\n");
        QTest::newRow("ends with lf") << QByteArray("a|1\n") << QByteArray("a|1\nn|u\r\n");
        QTest::newRow("no final break") << QByteArray("a|1") << QByteArray("a|1\r\nn|u\r\n");
        // The CR is half of the line break: LF completes it, so that the
        // last line keeps no CR of its own.
        QTest::newRow("ends with CR") << QByteArray("a|1\r") << QByteArray("a|1\r\nn|u\r\n");
        QTest::newRow("ends with two CRs")
            << QByteArray("a|1\r\r") << QByteArray("a|1\r\r\nn|u\r\n");
        // The data ends at the first NUL or 0x1A: a line behind it would never
        // be read, so the new line goes in front of it and the rest stays.
        QTest::newRow("ends with 0x1A")
            << QByteArray("a|1\r\n\x1a") << QByteArray("a|1\r\nn|u\r\n\x1a");
        QTest::newRow("CR before 0x1A")
            << QByteArray("a|1\r\x1a") << QByteArray("a|1\r\nn|u\r\n\x1a");
        QTest::newRow("lines behind 0x1A") << QByteArray("a|1\x1a"
                                                         "b|2\r\n")
                                           << QByteArray("a|1\r\nn|u\r\n\x1a"
                                                         "b|2\r\n");
        QTest::newRow("NUL first") << QByteArray("\0junk", 5) << QByteArray("n|u\r\n\0junk", 10);
    }
    void appendAddsOneLine() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        if (!before.isEmpty())
            QVERIFY(writeBytes(file, before));
        QVERIFY(appendRecordLineToFile(file, "n", "u"));
        QCOMPARE(readBytes(file), after);
        // Every record read before is read alike, and the new one follows.
        QCOMPARE(parseRecordFile(readBytes(file)), (parseRecordFile(before) + Records{{"n", "u"}}));
    }

    // Appends remember how far the file is free of NUL and 0x1A; a file
    // changed by anything else (another size or time) is searched again.
    void appendLooksAgainAfterTheFileChanged() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, "a|1\r\n"));
        QVERIFY(appendRecordLineToFile(file, "b", "2"));
        QFile same(file); // the same file, written again by someone else
        QVERIFY(same.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(same.write("a|1\x1a\r\n"), 6);
        same.close();
        QVERIFY(appendRecordLineToFile(file, "c", "3"));
        QCOMPARE(readBytes(file), QByteArray("a|1\r\nc|3\r\n\x1a\r\n"));
        QCOMPARE(parseRecordFile(readBytes(file)), (Records{{"a", "1"}, {"c", "3"}}));
    }

    // Each write that fails says why in errno, whatever it cleaned up after.
    void writeFailureSetsErrno_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("expected");
        const int denied = geteuid() == 0 ? EPERM : EACCES; // root meets the immutable flag
        const QStringList operations{"replace atomically", "replace content", "append"};
        const QList<std::pair<QString, QList<int>>> situations{
            {"read-only file", {denied, denied, denied}},
            {"read-only folder, no file yet", {denied, denied, denied}},
            {"full disk", {EFBIG, EFBIG, EFBIG}},
            {"full disk, folder read-only", {denied, EFBIG, EFBIG}},
            {"folder in the way", {EISDIR, EISDIR, EISDIR}},
            {"file in the path", {ENOTDIR, ENOTDIR, ENOTDIR}}};
        for (const auto& [situation, expected] : situations)
            for (int i = 0; i < operations.size(); ++i)
                QTest::addRow("%s, %s", qPrintable(operations[i]), qPrintable(situation))
                    << operations[i] << situation << expected[i];
    }
    void writeFailureSetsErrno() {
        QFETCH(QString, operation);
        QFETCH(QString, situation);
        QFETCH(int, expected);
        testsupport::RunDirectory run;
        QString file = run.file("AvatarDate.vrk");
        const QByteArray old = "old|1\r\n";
        if (situation == "folder in the way") {
            QVERIFY(QDir().mkdir(file));
        } else if (situation == "file in the path") {
            QVERIFY(writeBytes(run.file("plain"), old));
            file = run.file("plain/AvatarDate.vrk");
        } else if (situation != "read-only folder, no file yet") {
            QVERIFY(writeBytes(file, old));
        }
        std::optional<ReadOnlyFile> readOnly;
        if (situation == "read-only file" && !readOnly.emplace(file).ok())
            QSKIP("the file cannot be made read-only here");
        std::optional<testsupport::LockedFolder> locked;
        if (situation.contains("folder") && situation != "folder in the way" &&
            !locked.emplace(run.path()).ok())
            QSKIP("the folder cannot be locked here");
        if (readOnly && QFile(file).open(QIODevice::ReadWrite))
            QSKIP("running with rights that ignore file permissions");
        std::optional<testsupport::FileSizeLimit> full;
        if (situation.startsWith("full disk"))
            full.emplace(old.size() + 1);
        const QByteArray content(100, 'n');
        errno = 0;
        bool written = true;
        if (operation == "replace atomically")
            written = replaceFileAtomically(file, content);
        else if (operation == "replace content")
            written = replaceFileContent(file, content);
        else
            written = appendRecordLineToFile(file, "n", content);
        const int error = errno;
        full.reset();
        QVERIFY(!written);
        QCOMPARE(error, expected);
        if (situation.startsWith("full") || situation.startsWith("read-only file"))
            QCOMPARE(readBytes(file), old);
        if (situation == "read-only folder, no file yet")
            QVERIFY(!QFileInfo::exists(file));
    }

    // Bytes after a 0x1A are the user's as long as they are not a whole
    // journal header of an in-place rewrite: reading leaves the file and its
    // content alone, even with the journal's tag or a header that does not
    // check out.
    void readingNeverMistakesBytesForAJournal_data() {
        QTest::addColumn<QByteArray>("tail");
        // A real journal, left by a rewrite whose head write failed.
        const QByteArray journal = [] {
            testsupport::RunDirectory run;
            const QString file = run.file("j.vrk");
            writeBytes(file, "a|1\r\n");
            testsupport::LockedFolder locked(run.path());
            std::optional<testsupport::FileSizeLimit> full;
            setInPlaceStepHook([&full](const char* step) {
                if (qstrcmp(step, "head") == 0)
                    full.emplace(1);
            });
            replaceFileContent(file, "b|2\r\n");
            setInPlaceStepHook({});
            full.reset();
            return readBytes(file).mid(5);
        }();
        QVERIFY(journal.startsWith('\x1a') && journal.endsWith("b|2\r\n"));
        const qsizetype header = journal.size() - 5;
        const auto flipped = [&journal](qsizetype at) {
            QByteArray bytes = journal;
            bytes[at] = char(bytes[at] ^ 1);
            return bytes;
        };
        QTest::newRow("text") << QByteArray("\x1A"
                                            "x|y\r\n");
        QTest::newRow("0x1A alone") << QByteArray("\x1A");
        QTest::newRow("tag alone") << journal.left(header - 3 * 8 - 2 * 32);
        QTest::newRow("header cut short") << journal.left(header - 1);
        QTest::newRow("old size changed") << flipped(header - 2 * 32 - 2 * 8);
        QTest::newRow("header checksum off") << flipped(header - 1);
        QTest::newRow("journal at another place") << QByteArray("\x1A") + journal;
    }
    void readingNeverMistakesBytesForAJournal() {
        QFETCH(QByteArray, tail);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        const QByteArray content = "a|1\r\n" + tail;
        QVERIFY(writeBytes(file, content));
        const std::optional<IndexedRecordFile> read = readIndexedRecordFile(file);
        QVERIFY(read);
        QCOMPARE(read->data, content);
        QCOMPARE(readBytes(file), content);
    }

    void readOfMissingFileCreatesNothing() {
        testsupport::RunDirectory run;
        QByteArray data;
        QVERIFY(!readRecordFile(run.file("AvatarDate.vrk"), &data));
        QVERIFY(!QFileInfo::exists(run.file("AvatarDate.vrk")));
    }
};

QTEST_GUILESS_MAIN(TestRecordFile)
#include "test_recordfile.moc"
