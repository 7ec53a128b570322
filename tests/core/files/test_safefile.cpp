#include "core/files/safefile.h"
#include "support/createdentries.h"
#include "support/filesizelimit.h"
#include "support/lockedfolder.h"
#include "support/testsupport.h"
#include "support/writefailures.h"

#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

ino_t inodeOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// scratchBase of a file name's bytes, as bytes.
std::optional<QByteArray> scratchBaseOf(const QByteArray& name) {
    const std::optional<std::string_view> base =
        scratchBase(std::string_view(name.constData(), size_t(name.size())));
    if (!base)
        return std::nullopt;
    return QByteArray(base->data(), qsizetype(base->size()));
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// A piece of new content: bytes, or a range of an open file.
ContentPiece bytes(const QByteArray& data) {
    return {data, -1, 0, 0};
}
ContentPiece range(int fd, qint64 offset, qint64 length) {
    return {{}, fd, offset, length};
}

} // namespace

class TestSafeFile : public QObject {
    Q_OBJECT
private slots:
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

    // A large old file is let go apart: what it held never shows under the
    // file's name again, and its second name goes soon after.
    void replacedLargeFileGoesApart() {
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        const QByteArray old(qsizetype(ReleasedApartBytes), 'o');
        QVERIFY(writeBytes(file, old));
        QVERIFY(replaceFileAtomically(file, "new|2\r\n"));
        QCOMPARE(readBytes(file), QByteArray("new|2\r\n"));
        QTRY_COMPARE(QDir(run.path()).entryList(QDir::Files | QDir::Hidden),
                     QStringList{"AvatarDate.vrk"});
        // The other way round: the small file is freed at once.
        QVERIFY(replaceFileAtomically(file, old));
        QCOMPARE(QDir(run.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"AvatarDate.vrk"});
        QCOMPARE(readBytes(file), old);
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

    // Bytes after a 0x1A are the user's as long as they are not a whole
    // journal header of an in-place rewrite: settling leaves the file and its
    // content alone, even with the journal's tag or a header that does not
    // check out.
    void settlingNeverMistakesBytesForAJournal_data() {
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
    void settlingNeverMistakesBytesForAJournal() {
        QFETCH(QByteArray, tail);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        const QByteArray content = "a|1\r\n" + tail;
        QVERIFY(writeBytes(file, content));
        QCOMPARE(settleInterruptedRewrite(file, content), content);
        QCOMPARE(readBytes(file), content);
    }

    // Each writer fails with errno telling why, and leaves the file as it was.
    void writeFailureSetsErrno_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("situation");
        for (const QString& situation : testsupport::writeFailureSituations())
            for (const char* operation : {"replace atomically", "replace content",
                                          "replace content from pieces", "replace by a writer"})
                QTest::addRow("%s, %s", operation, qPrintable(situation))
                    << QString::fromLatin1(operation) << situation;
    }
    void writeFailureSetsErrno() {
        QFETCH(QString, operation);
        QFETCH(QString, situation);
        testsupport::RunDirectory run;
        testsupport::WriteFailure failure(run, situation, "old|1\r\n");
        if (!failure.skipped().isEmpty())
            QSKIP(qPrintable(failure.skipped()));
        const QByteArray content(100, 'n');
        const auto [written, error] = failure.attempt([&](const QString& file) {
            if (operation == "replace atomically")
                return replaceFileAtomically(file, content);
            if (operation == "replace content")
                return replaceFileContent(file, content);
            if (operation == "replace content from pieces")
                return replaceFileContent(
                    file, FileContent{bytes(content.left(10)), bytes(content.mid(10))});
            return replaceFileAtomically(
                file, ContentWriter([&](int fd) { return writeAll(fd, content); }));
        });
        QVERIFY(!written);
        QCOMPARE(error, testsupport::expectedWriteError(situation, operation.contains("content")));
        QVERIFY(failure.leftAsItWas());
    }

    // New content in pieces: bytes, ranges of another file, and ranges of
    // the file being replaced itself, in place too.
    void replaceFromPieces_data() {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("beside") << false;
        QTest::newRow("in place") << true;
    }
    void replaceFromPieces() {
        QFETCH(bool, inPlace);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        const QString other = run.file("other");
        QVERIFY(writeBytes(file, "a|1\r\nb|2\r\nc|3\r\n"));
        QVERIFY(writeBytes(other, QByteArray(200000, 'x') + "y|4\r\n"));
        const FileDescriptor old(::open(QFile::encodeName(file).constData(), O_RDONLY));
        const FileDescriptor source(::open(QFile::encodeName(other).constData(), O_RDONLY));
        QVERIFY(old.valid() && source.valid());
        std::optional<testsupport::LockedFolder> locked;
        if (inPlace && !locked.emplace(run.path()).ok())
            QSKIP("the folder cannot be locked here");
        // c, then a new line, then a (the file's own), then y (the other's).
        const FileContent content{range(old.get(), 10, 5), bytes("n|0\r\n"), range(old.get(), 0, 5),
                                  range(source.get(), 200000, 5)};
        QVERIFY(replaceFileContent(file, content));
        QCOMPARE(readBytes(file), QByteArray("c|3\r\nn|0\r\na|1\r\ny|4\r\n"));
        QCOMPARE(entries(run.path()), (QStringList{"AvatarDate.vrk", "other"}));
        if (!inPlace) {
            // A range that runs past the end of its file (the file shrank):
            // nothing changes.
            const QByteArray before = readBytes(file);
            errno = 0;
            QVERIFY(!replaceFileAtomically(file, FileContent{range(source.get(), 200000, 6)}));
            QCOMPARE(errno, EIO);
            QCOMPARE(readBytes(file), before);
            QCOMPARE(entries(run.path()), (QStringList{"AvatarDate.vrk", "other"}));
        }
    }

    // A writer that fails leaves the old file and no scratch file, with its
    // errno.
    void failingWriterChangesNothing() {
        testsupport::RunDirectory run;
        const QString file = run.file("save.ini");
        QVERIFY(writeBytes(file, "old"));
        errno = 0;
        QVERIFY(!replaceFileAtomically(file, ContentWriter([](int fd) {
                                           writeAll(fd, "half");
                                           errno = ENOSPC;
                                           return false;
                                       })));
        QCOMPARE(errno, ENOSPC);
        QCOMPARE(readBytes(file), QByteArray("old"));
        QCOMPARE(entries(run.path()), QStringList{"save.ini"});
    }

    // A rewrite in place that stopped halfway is finished when its journal
    // is whole and dropped when it is not, by whoever reads the file next.
    void interruptedRewriteIsSettled_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("cut");
        QTest::addColumn<QByteArray>("settled");
        QTest::newRow("journal written") << 1 << 0 << QByteArray("b|2\r\nc|3\r\n");
        QTest::newRow("head half written") << 3 << 0 << QByteArray("b|2\r\nc|3\r\n");
        QTest::newRow("journal cut short") << 1 << 1 << QByteArray("a|1\r\n");
    }
    void interruptedRewriteIsSettled() {
        QFETCH(int, limit);
        QFETCH(int, cut);
        QFETCH(QByteArray, settled);
        testsupport::RunDirectory run;
        const QString file = run.file("AvatarDate.vrk");
        QVERIFY(writeBytes(file, "a|1\r\n"));
        {
            testsupport::LockedFolder locked(run.path());
            if (!locked.ok())
                QSKIP("the folder cannot be locked here");
            // A disk that fills up as the head is written stops the rewrite
            // there, and the write that would take it back: the file is as
            // a kill would leave it.
            std::optional<testsupport::FileSizeLimit> full;
            setInPlaceStepHook([&](const char* step) {
                if (qstrcmp(step, "head") == 0 && !full)
                    full.emplace(rlim_t(limit));
            });
            QVERIFY(!replaceFileContent(file, "b|2\r\nc|3\r\n"));
            setInPlaceStepHook({});
        }
        QByteArray left = readBytes(file);
        QVERIFY(left.contains('\x1a'));
        left.chop(cut);
        QVERIFY(writeBytes(file, left));
        QCOMPARE(settleInterruptedRewrite(file, left), settled);
        QCOMPARE(readBytes(file), settled);
        QCOMPARE(settleInterruptedRewrite(file, settled), settled);
    }

    // A write lands where a chain of links ends, as long as the system
    // itself would follow it.
    void linkTargetFollowsChains_data() {
        QTest::addColumn<int>("links");
        QTest::addColumn<bool>("followed");
        QTest::newRow("no link") << 0 << true;
        QTest::newRow("one") << 1 << true;
        QTest::newRow("as many as the system follows") << MaxLinkDepth << true;
        QTest::newRow("one more") << MaxLinkDepth + 1 << false;
    }
    void linkTargetFollowsChains() {
        QFETCH(int, links);
        QFETCH(bool, followed);
        testsupport::RunDirectory run;
        const QString real = run.file("real");
        QString path = real;
        for (int i = 0; i < links; ++i) {
            const QString link = run.file(QStringLiteral("link%1").arg(i));
            QVERIFY(QFile::link(path, link));
            path = link;
        }
        QCOMPARE(linkTarget(path), followed ? real : path);
        // A loop ends nowhere.
        QVERIFY(QFile::link(run.file("loop-b"), run.file("loop-a")));
        QVERIFY(QFile::link(run.file("loop-a"), run.file("loop-b")));
        QCOMPARE(linkTarget(run.file("loop-a")), run.file("loop-a"));
    }

    // The identity tells a changed file from the same one, by the path or
    // through its links; a rename keeps the file.
    void identityTellsFilesApart() {
        testsupport::RunDirectory run;
        const QString file = run.file("a");
        QVERIFY(writeBytes(file, "one"));
        QVERIFY(QFile::link("a", run.file("link")));
        const FileIdentity before = identityOf(file, Links::NotFollowed);
        QVERIFY(before.exists);
        QCOMPARE(identityOf(run.file("link"), Links::Follow), before);
        QVERIFY(!identityOf(run.file("link"), Links::NotFollowed).sameFile(before));
        QVERIFY(!identityOf(run.file("missing"), Links::Follow).exists);
        QVERIFY(QFile::rename(file, run.file("b")));
        QVERIFY(identityOf(run.file("b"), Links::NotFollowed).sameFile(before));
        QCOMPARE(identityOf(run.file("b"), Links::NotFollowed), before);
        {
            QFile same(run.file("b"));
            QVERIFY(same.open(QIODevice::WriteOnly | QIODevice::Append));
            same.write("!");
        }
        const FileIdentity after = identityOf(run.file("b"), Links::NotFollowed);
        QVERIFY(after.sameFile(before));
        QVERIFY(!(after == before));
        const FileDescriptor fd(::open(QFile::encodeName(run.file("b")).constData(), O_RDONLY));
        QCOMPARE(identityOf(fd.get()), after);
    }

    // New files, copies and renames never take a name that is there.
    void newFilesNeverReplace() {
        testsupport::RunDirectory run;
        QVERIFY(writeNewFile(run.file("new"), "content"));
        QCOMPARE(modeOf(run.file("new")) & 0777, mode_t(0600));
        errno = 0;
        QVERIFY(!writeNewFile(run.file("new"), "other"));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(readBytes(run.file("new")), QByteArray("content"));

        QVERIFY(writeBytes(run.file("source"), QByteArray(300000, 's')));
        QCOMPARE(::chmod(QFile::encodeName(run.file("source")).constData(), 0640), 0);
        QVERIFY(copyFileAs(run.file("source"), run.file("copy")));
        QCOMPARE(readBytes(run.file("copy")), QByteArray(300000, 's'));
        QCOMPARE(modeOf(run.file("copy")) & 0777, mode_t(0640));
        errno = 0;
        QVERIFY(!copyFileAs(run.file("source"), run.file("new")));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(readBytes(run.file("new")), QByteArray("content"));
        // A link is no file to copy.
        QVERIFY(QFile::link("source", run.file("link")));
        errno = 0;
        QVERIFY(!copyFileAs(run.file("link"), run.file("copy2")));
        QVERIFY(errno == ELOOP || errno == EINVAL);

        errno = 0;
        QVERIFY(!renameToFree(run.file("copy"), run.file("new")));
        QCOMPARE(errno, EEXIST);
        QVERIFY(renameToFree(run.file("copy"), run.file("moved")));
        QCOMPARE(entries(run.path()), (QStringList{"link", "moved", "new", "source"}));
    }

    // A new file, a cache file or a copy that the disk cannot take leaves
    // nothing behind, and says why.
    void newFileThatCannotBeWrittenIsRemoved_data() {
        QTest::addColumn<QString>("operation");
        for (const char* operation : {"new file", "cache file", "copy"})
            QTest::newRow(operation) << QString::fromLatin1(operation);
    }
    void newFileThatCannotBeWrittenIsRemoved() {
        QFETCH(QString, operation);
        testsupport::RunDirectory run;
        const QByteArray content(300000, 'c');
        QVERIFY(writeBytes(run.file("source"), content));
        const QString target = run.file("target");
        const auto [written, error] = testsupport::onFullDisk(1000, [&] {
            return operation == "new file"     ? writeNewFile(target, content)
                   : operation == "cache file" ? replaceCacheFile(target, content)
                                               : copyFileAs(run.file("source"), target);
        });
        QVERIFY(!written);
        QCOMPARE(error, EFBIG);
        QCOMPARE(entries(run.path()), QStringList{"source"});
    }

    // A cache file is private and replaces what stands at its name, a link
    // too, never the file a link points to.
    void cacheFileReplacesItsOwnName() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(run.file("elsewhere"), "the user's"));
        QVERIFY(QFile::link("elsewhere", run.file("thumb.png")));
        QVERIFY(replaceCacheFile(run.file("thumb.png"), "png"));
        QVERIFY(!QFileInfo(run.file("thumb.png")).isSymLink());
        QCOMPARE(readBytes(run.file("thumb.png")), QByteArray("png"));
        QCOMPARE(modeOf(run.file("thumb.png")) & 0777, mode_t(0600));
        QCOMPARE(readBytes(run.file("elsewhere")), QByteArray("the user's"));
        QCOMPARE(entries(run.path()), (QStringList{"elsewhere", "thumb.png"}));
    }

    void moveIntoPlaceEdges() {
        testsupport::RunDirectory run;
        const QString target = run.file("title.jpg");
        // Files of the user's beside the target are left alone.
        QVERIFY(writeBytes(target + ".new", "busy"));
        QVERIFY(writeBytes(run.file("a.jpg"), "A"));
        QVERIFY(moveFileIntoPlace(run.file("a.jpg"), target));
        QCOMPARE(readBytes(target), QByteArray("A"));
        QCOMPARE(readBytes(target + ".new"), QByteArray("busy"));
        // A folder is not a file to move.
        QVERIFY(QDir().mkdir(run.file("d.jpg")));
        QVERIFY(!moveFileIntoPlace(run.file("d.jpg"), target));
        QVERIFY(QFileInfo(run.file("d.jpg")).isDir());
        QCOMPARE(readBytes(target), QByteArray("A"));
        QCOMPARE(entries(run.path()), (QStringList{"d.jpg", "title.jpg", "title.jpg.new"}));
        // Replacing the picture again leaves no scratch file behind.
        QVERIFY(writeBytes(run.file("b.jpg"), "B"));
        QVERIFY(moveFileIntoPlace(run.file("b.jpg"), target));
        QCOMPARE(readBytes(target), QByteArray("B"));
        QCOMPARE(entries(run.path()), (QStringList{"d.jpg", "title.jpg", "title.jpg.new"}));
        // Moving a file onto itself keeps it.
        QVERIFY(moveFileIntoPlace(target, target));
        QCOMPARE(readBytes(target), QByteArray("B"));
    }

    // A source that cannot leave its place (its folder takes no changes)
    // leaves both files as they were.
    void moveThatCannotRemoveTheSourceChangesNothing() {
        testsupport::RunDirectory run;
        const QString target = run.file("title.jpg");
        QVERIFY(writeBytes(target, "old"));
        QVERIFY(writeBytes(run.file("chosen/new.jpg"), "new"));
        testsupport::LockedFolder locked(run.file("chosen"));
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        QVERIFY(!moveFileIntoPlace(run.file("chosen/new.jpg"), target));
        locked.unlock();
        QCOMPARE(readBytes(target), QByteArray("old"));
        QCOMPARE(readBytes(run.file("chosen/new.jpg")), QByteArray("new"));
        QCOMPARE(entries(run.path()), (QStringList{"chosen", "title.jpg"}));
    }
};

QTEST_GUILESS_MAIN(TestSafeFile)
#include "test_safefile.moc"
