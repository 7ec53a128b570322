// Crash safety of the data files: a writer process is killed at random
// moments and the file must hold a whole version every time. Write failures
// (a full disk, simulated by a file size limit) must leave the old file whole.

#include "core/collection/recordbook.h"
#include "core/files/safefile.h"
#include "core/formats/imageconverter.h"
#include "core/storage/filestep.h"
#include "crashcontent.h"
#include "support/filesizelimit.h"
#include "support/killedwriter.h"
#include "support/lockedfolder.h"
#include "support/scratchmount.h"
#include "support/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

// Files of the folder other than `keep`.
QStringList strayFiles(const QString& folder, const QString& keep) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(keep);
    return names;
}

std::optional<QByteArray> runToStep(const QStringList& arguments) {
    return testsupport::runToStep(QStringLiteral(CRASHWRITER_PATH), arguments);
}

// Fills the file system of `path` with the file `path` until about `leave`
// bytes are free. (Filling it up and then freeing some would not do: btrfs
// may need free room to cut a file.)
void fillDisk(const QString& path, qint64 leave) {
    QFile filler(path);
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    for (int round = 0; round < 1000; ++round) {
        ::sync();
        struct statvfs disk {};
        QCOMPARE(::statvfs(QFile::encodeName(path).constData(), &disk), 0);
        const qint64 room = qint64(disk.f_bavail * disk.f_frsize) - leave;
        if (room < 16 * 1024)
            break;
        const QByteArray block(qsizetype(std::min<qint64>(room, 1024 * 1024)), 'f');
        if (filler.write(block) != block.size())
            break;
    }
    filler.close();
    ::sync();
}

} // namespace

class TestHardening : public QObject {
    Q_OBJECT
private:
    QRandomGenerator m_random{QRandomGenerator::global()->generate()};

private slots:
    // Every kill leaves either the old or the new content, byte for byte.
    // What a kill leaves beside the file is a tagged scratch file, which the
    // next start removes.
    void killedRewrite_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kills");
        QTest::newRow("data file") << "replace"
                                   << "AvatarDate.vrk" << 200;
        // The book's own lines, gathered from where they lie.
        QTest::newRow("data file, from the book") << "book"
                                                  << "AvatarDate.vrk" << 200;
        // The old file keeps a second name until the new one is in place.
        QTest::newRow("large data file") << "large"
                                         << "AvatarDate.vrk" << 100;
        QTest::newRow("save.ini") << "ini"
                                  << "save.ini" << 60;
        QTest::newRow("cached picture") << "replace"
                                        << "images/n.jpg" << 60;
        // In a run directory that takes no new files the data file is
        // written in place; the next read finishes what a kill cut short.
        QTest::newRow("data file, in place") << "rewrite"
                                             << "AvatarDate.vrk" << 100;
    }
    void killedRewrite() {
        QFETCH(QString, mode);
        QFETCH(QString, name);
        QFETCH(int, kills);
        testsupport::RunDirectory run;
        const bool ini = mode == "ini";
        const QString file = run.file(name);
        const bool large = mode == "large";
        const QByteArray versions[2] = {ini     ? crashcontent::iniFile(false)
                                        : large ? crashcontent::largeFile(false)
                                                : crashcontent::oldFile(),
                                        ini     ? crashcontent::iniFile(true)
                                        : large ? crashcontent::largeFile(true)
                                                : crashcontent::newFile()};
        QVERIFY(writeBytes(file, versions[0]));
        const bool inPlace = mode == "rewrite";
        std::optional<testsupport::LockedFolder> locked;
        if (inPlace && !locked.emplace(run.path()).ok())
            QSKIP("the run directory cannot be locked here");
        int seen[2] = {0, 0};
        for (int kill = 0; kill < kills; ++kill) {
            testsupport::runAndKill(QStringLiteral(CRASHWRITER_PATH), {mode, file}, m_random,
                                    ini       ? 50000
                                    : inPlace ? 300000
                                    : large   ? 200000
                                              : 30000);
            if (QTest::currentTestFailed())
                return;
            if (inPlace)
                QVERIFY(readIndexedRecordFile(file));
            const QByteArray now = readBytes(file);
            const int version = now == versions[0] ? 0 : now == versions[1] ? 1 : -1;
            QVERIFY2(version >= 0,
                     qPrintable(QStringLiteral("kill %1 left %2 bytes, neither version")
                                    .arg(kill)
                                    .arg(now.size())));
            ++seen[version];
        }
        // The kills landed while the loop was replacing the file.
        QVERIFY(seen[0] > 0 && seen[1] > 0);
        const QFileInfo info(file);
        const QStringList strays = strayFiles(info.path(), info.fileName());
        qInfo("old content %d times, new content %d times, %lld scratch files left", seen[0],
              seen[1], qlonglong(strays.size()));
        for (const QString& stray : strays) {
            const QByteArray bytes = QFile::encodeName(stray);
            const std::optional<std::string_view> base =
                scratchBase(std::string_view(bytes.constData(), size_t(bytes.size())));
            QVERIFY2(base && *base == QFile::encodeName(info.fileName()).toStdString(),
                     qPrintable(stray));
        }
        const QByteArray last = readBytes(file);
        claimRunDirectory(run.path(), recoverInterruptedStep);
        QCOMPARE(strayFiles(info.path(), info.fileName()), QStringList());
        QCOMPARE(readBytes(file), last);
    }

    // A kill at each step of an in-place rewrite: the file reads as the old
    // or the new book at once, except while the head is being written; the
    // next read then settles it on exactly the old or the new content, and
    // never on the old one once the new one has been seen. For the first
    // stop inside the head, the settling read is killed at each of its
    // steps too, and the read after that still gives the new content.
    void killAtEveryStepOfAnInPlaceRewrite_data() {
        QTest::addColumn<QByteArray>("kind");
        for (const char* kind : {"shorter", "longer", "same size", "to empty", "from empty"})
            QTest::newRow(kind) << QByteArray(kind);
    }
    void killAtEveryStepOfAnInPlaceRewrite() {
        QFETCH(QByteArray, kind);
        testsupport::RunDirectory run;
        const QString file = paths::dataFile();
        const auto [old, fresh] = crashcontent::inPlaceCase(kind);
        const QList<Record> oldBook = parseRecordFile(old), newBook = parseRecordFile(fresh);
        QVERIFY(writeBytes(file, old));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the run directory cannot be locked here");
        bool newSeen = false;
        std::optional<QByteArray> insideHead;
        QStringList steps;
        for (int stop = 0;; ++stop) {
            QVERIFY(writeBytes(file, old));
            const std::optional<QByteArray> step =
                runToStep({"inplace", file, QString::fromLatin1(kind), QString::number(stop)});
            if (!step) {
                QCOMPARE(readBytes(file), fresh);
                break;
            }
            steps += QString::fromLatin1(*step);
            const QByteArray left = readBytes(file);
            const QList<Record> raw = parseRecordFile(left);
            const bool spliced = raw != oldBook && raw != newBook;
            QVERIFY2(!spliced || *step == "head",
                     qPrintable(QStringLiteral("stopped before step %1 (%2): neither book")
                                    .arg(stop)
                                    .arg(QString::fromLatin1(*step))));
            if (spliced && !insideHead)
                insideHead = left;
            const std::optional<IndexedRecordFile> read = readIndexedRecordFile(file);
            QVERIFY(read);
            const bool isNew = read->data == fresh;
            QVERIFY2(isNew || read->data == old, qPrintable(QStringLiteral("step %1").arg(stop)));
            QVERIFY2(isNew || !newSeen, qPrintable(QStringLiteral("step %1: old again").arg(stop)));
            newSeen = newSeen || isNew;
            QCOMPARE(readBytes(file), read->data);
            QCOMPARE(strayFiles(run.path(), "AvatarDate.vrk"), QStringList());
        }
        qInfo() << "steps:" << steps.join(", ");
        QVERIFY(newSeen);
        if (!insideHead)
            return;
        int recoverySteps = 0;
        for (;; ++recoverySteps) {
            QVERIFY(writeBytes(file, *insideHead));
            if (!runToStep({"recover", file, QString::number(recoverySteps)}))
                break;
            const std::optional<IndexedRecordFile> read = readIndexedRecordFile(file);
            QVERIFY(read);
            QCOMPARE(read->data, fresh);
            QCOMPARE(readBytes(file), fresh);
        }
        QVERIFY(recoverySteps > 0);
    }

    // A disk that fills up while the head is being written (a file size
    // limit lowered at the second piece): the rewrite fails with that cause
    // and the old head is put back. When putting it back fails as well, the
    // journal stays, and the next read gives the new content, also where
    // the file cannot be changed (it then stays as it is).
    void inPlaceWriteFailsHalfway_data() {
        QTest::addColumn<bool>("roomToPutBack");
        QTest::newRow("old head put back") << true;
        QTest::newRow("putting back fails too") << false;
    }
    void inPlaceWriteFailsHalfway() {
        QFETCH(bool, roomToPutBack);
        testsupport::RunDirectory run;
        const QString file = paths::dataFile();
        const auto [old, fresh] = crashcontent::inPlaceCase("shorter");
        QVERIFY(writeBytes(file, old));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the run directory cannot be locked here");
        std::optional<testsupport::FileSizeLimit> full;
        int headPieces = 0;
        setInPlaceStepHook([&](const char* step) {
            if (qstrcmp(step, "head") == 0 && ++headPieces == 2)
                full.emplace(1000);
            if (qstrcmp(step, "restore") == 0 && roomToPutBack)
                full.reset();
        });
        errno = 0;
        const bool written = replaceFileContent(file, fresh);
        const int error = errno;
        setInPlaceStepHook({});
        full.reset();
        QVERIFY(!written);
        QCOMPARE(error, EFBIG);
        QVERIFY(headPieces >= 2);
        if (roomToPutBack) {
            QCOMPARE(readBytes(file), old);
            return;
        }
        const QByteArray left = readBytes(file);
        QVERIFY(left != old && left != fresh);
        QVERIFY(testsupport::setImmutableFlag(file, true));
        std::optional<IndexedRecordFile> read = readIndexedRecordFile(file);
        QVERIFY(testsupport::setImmutableFlag(file, false));
        QVERIFY(read);
        QCOMPARE(read->data, fresh);
        QCOMPARE(readBytes(file), left);
        read = readIndexedRecordFile(file);
        QVERIFY(read);
        QCOMPARE(read->data, fresh);
        QCOMPARE(readBytes(file), fresh);
    }

    // An in-place rewrite that the disk cannot hold, the new content and
    // the journal beside it, is refused before anything changes; with room
    // again it goes through. On btrfs, where even a rewrite of the same size
    // needs free blocks, a write that would run out halfway (room for its
    // first 2 MiB piece, not for the rest) is refused too.
    void inPlaceRewriteNeedsRoom_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("leave");
        QTest::newRow("tmpfs, longer") << "tmpfs" << QByteArray("longer") << 100 * 1024;
        QTest::newRow("btrfs, same size") << "btrfs" << QByteArray("same size") << 100 * 1024;
        QTest::newRow("btrfs, large, same size")
            << "btrfs" << QByteArray("large, same size") << 2560 * 1024;
    }
    void inPlaceRewriteNeedsRoom() {
        QFETCH(QString, type);
        QFETCH(QByteArray, kind);
        QFETCH(int, leave);
        const testsupport::ScratchMount mount(type,
                                              type == "tmpfs" ? 1024 * 1024 : 48 * 1024 * 1024);
        if (!mount.ok())
            QSKIP(qPrintable(QStringLiteral("no %1 to try: %2").arg(type, mount.why())));
        const QString folder = mount.path() + "/run";
        const QString file = folder + "/AvatarDate.vrk";
        const auto [old, fresh] = crashcontent::inPlaceCase(kind);
        QVERIFY(writeBytes(file, old));
        testsupport::LockedFolder locked(folder);
        if (!locked.ok())
            QSKIP("the folder cannot be locked here");
        fillDisk(mount.path() + "/filler", leave);
        if (QTest::currentTestFailed())
            return;
        errno = 0;
        QVERIFY(!replaceFileContent(file, fresh));
        QCOMPARE(errno, ENOSPC);
        QCOMPARE(readBytes(file), old);
        QVERIFY(QFile::remove(mount.path() + "/filler"));
        ::sync();
        QVERIFY(replaceFileContent(file, fresh));
        QCOMPARE(readBytes(file), fresh);
    }

    // A kill in the middle of an append leaves every earlier record intact
    // and at most the last one partial; the next append still gets a record
    // of its own.
    void killedAppend() {
        testsupport::RunDirectory run;
        const QString file = paths::dataFile();
        const int before = 3;
        QByteArray start;
        for (int i = 0; i < before; ++i)
            start += recordLine(crashcontent::appended(i).name, crashcontent::appended(i).address);
        const Record last{gbk::fromUtf8("最后"), "http://h/last"};
        int partial = 0;
        for (int kill = 0; kill < 80; ++kill) {
            QVERIFY(writeBytes(file, start));
            testsupport::runAndKill(QStringLiteral(CRASHWRITER_PATH),
                                    {"append", file, QString::number(before)}, m_random, 30000);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(appendRecordLineToFile(file, last.name, last.address));
            const QList<Record> records = parseRecordFile(readBytes(file));
            QVERIFY(records.size() >= before + 1);
            QCOMPARE(records.last(), last);
            const qsizetype written = records.size() - 1;
            for (int i = 0; i + 1 < written; ++i)
                QCOMPARE(records[i], crashcontent::appended(i));
            const Record& tail = records[written - 1];
            const Record whole = crashcontent::appended(int(written - 1));
            if (tail != whole) {
                ++partial;
                QVERIFY(recordLine(whole.name, whole.address)
                            .startsWith(recordLine(tail.name, tail.address).chopped(2)));
            }
        }
        qInfo("%d of 80 kills cut a line", partial);
    }

    // A full disk (writes beyond a size limit fail) leaves the old file whole
    // and no temporary file behind.
    void writeFailureKeepsOldFile_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<int>("limit");
        QTest::newRow("replace, large new content") << "replace" << 1000 << 640000 << 4096;
        QTest::newRow("replace, small new content") << "replace" << 10 << 10 << 4;
        QTest::newRow("replace, old file above the limit") << "replace" << 8192 << 6000 << 4096;
        QTest::newRow("rewrite of a book, large") << "book" << 1000 << 640000 << 4096;
        QTest::newRow("rewrite of a book, just over the limit") << "book" << 10 << 4200 << 4096;
        QTest::newRow("append crossing the limit") << "append" << 3000 << 2000 << 4096;
        QTest::newRow("append, small line") << "append" << 10 << 10 << 12;
        QTest::newRow("append at the limit") << "append" << 4096 << 100 << 4096;
    }
    void writeFailureKeepsOldFile() {
        QFETCH(QString, operation);
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        QFETCH(int, limit);
        testsupport::RunDirectory run;
        const QString file = paths::dataFile();
        const QByteArray old =
            crashcontent::fileBytes(crashcontent::book('a', oldSize)).left(oldSize);
        QVERIFY(writeBytes(file, old));
        RecordBook book;
        if (operation == "book")
            crashcontent::loadPieced(
                book, crashcontent::fileBytes(crashcontent::book('n', newSize)).left(newSize));
        bool written = true;
        {
            testsupport::FileSizeLimit full(limit);
            if (operation == "replace")
                written = replaceFileAtomically(file, QByteArray(newSize, 'n'));
            else if (operation == "book")
                written = RewriteRecordFile(book, file);
            else
                written = appendRecordLineToFile(file, "n", QByteArray(newSize - 4, 'u'));
        }
        QVERIFY(!written);
        QCOMPARE(readBytes(file), old);
        QCOMPARE(strayFiles(run.path(), "AvatarDate.vrk"), QStringList());
    }

    // The same for save.ini and for a converted picture replacing a cached
    // one: the write fails and the old file stays.
    void settingsWriteFailureKeepsOldFile() {
        testsupport::RunDirectory run;
        const QByteArray old = crashcontent::iniFile(false);
        QVERIFY(writeBytes(paths::settingsFile(), old));
        {
            testsupport::FileSizeLimit full(old.size() - 100);
            QVERIFY(!writeIniValue(paths::settingsFile(), "Web", "top", "1234.5"));
        }
        QCOMPARE(readBytes(paths::settingsFile()), old);
        QCOMPARE(strayFiles(run.path(), "save.ini"), QStringList());
    }
    void converterWriteFailureKeepsOldPicture() {
        testsupport::RunDirectory run;
        // A 24-bit BMP of 64 x 64 pixels, all one colour.
        QByteArray bmp("BM", 2);
        auto le = [&bmp](quint32 value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                bmp += char((value >> (8 * i)) & 0xFF);
        };
        const int side = 64, pixelBytes = side * side * 3;
        le(54 + pixelBytes, 4), le(0, 4), le(54, 4), le(40, 4), le(side, 4), le(side, 4);
        le(1, 2), le(24, 2), le(0, 4), le(pixelBytes, 4);
        bmp += QByteArray(16, '\0'); // resolutions and colour counts
        bmp += QByteArray(pixelBytes, '\x5a');
        const QString source = run.file("source.bmp");
        QVERIFY(writeBytes(source, bmp));
        const QString target = run.file("images/n.jpg");
        const QByteArray old = QByteArray(8192, 'o'); // above the limit below
        QVERIFY(writeBytes(target, old));
        Conversion result = Conversion::Written;
        {
            testsupport::FileSizeLimit full(300);
            result = convertImageToJpeg(source, target);
        }
        QCOMPARE(result, Conversion::WriteFailed);
        QCOMPARE(readBytes(target), old);
        QCOMPARE(strayFiles(run.file("images"), "n.jpg"), QStringList());
    }

    // A run directory that takes no new files, with a writable data file:
    // every rewrite (delete, edit, move) reaches the file in place.
    void rewriteInARunDirectoryThatTakesNoNewFiles() {
        testsupport::RunDirectory run;
        QVERIFY(writeBytes(paths::dataFile(), "a|1\r\nb|2\r\nc|3\r\n"));
        RecordBook book;
        LoadRecordBook(book);
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the run directory cannot be locked here");
        book.remove(1);
        RewriteRecordFile(book);
        QCOMPARE(readBytes(paths::dataFile()), QByteArray("a|1\r\nc|3\r\n"));
        book.setName(0, "edited");
        book.insert(0, "c", "3");
        book.remove(2);
        RewriteRecordFile(book);
        QCOMPARE(readBytes(paths::dataFile()), QByteArray("c|3\r\nedited|1\r\n"));
        book.append("longer", QByteArray(5000, 'u'));
        RewriteRecordFile(book);
        QCOMPARE(parseRecordFile(readBytes(paths::dataFile())), book.records());
        QCOMPARE(strayFiles(run.path(), "AvatarDate.vrk"), QStringList());
    }

    // Written in place, a content that does not fit on the disk leaves the
    // old content whole.
    void inPlaceWriteFailureKeepsOldFile() {
        testsupport::RunDirectory run;
        const QByteArray old = crashcontent::fileBytes(crashcontent::book('a', 1000)).left(1000);
        QVERIFY(writeBytes(paths::dataFile(), old));
        testsupport::LockedFolder locked(run.path());
        if (!locked.ok())
            QSKIP("the run directory cannot be locked here");
        const auto [written, error] = testsupport::onFullDisk(
            4096, [] { return replaceFileContent(paths::dataFile(), QByteArray(640000, 'n')); });
        QVERIFY(!written);
        QCOMPARE(error, EFBIG);
        QCOMPARE(readBytes(paths::dataFile()), old);
    }

    // What a run that ended abruptly left behind goes at the next start,
    // and nothing else: only names with the program's scratch tag go, so the
    // user's own files and folders stay whatever they are called, as do
    // untagged leftovers of earlier versions, symbolic links and the data.
    void leftoversGoAtTheNextStart() {
        testsupport::RunDirectory run;
        QTemporaryDir outside;
        QVERIFY(writeBytes(outside.filePath("kept.jpg"), "outside"));
        const QStringList leftovers{"import.corvanel-AbCdEf/a.jpg",
                                    "import.corvanel-zzzzzz/sub/b.jpg",
                                    "AvatarDate.vrk.corvanel-QwErTy",
                                    "save.ini.corvanel-FCCqTU",
                                    "title.jpg.corvanel-KlMnOp",
                                    "images/n.jpg.corvanel-AbCdEf",
                                    "images/纸娃娃.jpg.corvanel-XyZzYx",
                                    "kept-images.corvanel-AbCdEf/纸娃娃.jpg",
                                    "AvatarDate.vrk.corvanel-journal.corvanel-XyZaBc"};
        const QStringList kept{"AvatarDate.vrk",
                               "save.ini",
                               "title.jpg",
                               "images/a.jpg",
                               "images/n.jpg.AbCdEf",
                               "images/n.jpg.corvanel-AbCdE",
                               "images/import.corvanel-AbCdEf/a.jpg",
                               "AvatarDate.vrk.backup",
                               "save.ini.backup",
                               "title.jpg.new",
                               "import-photos/holiday.jpg",
                               "import-photos/more/2.jpg",
                               "import-AbCdEf/a.jpg",
                               "import-zzzzzz/sub/b.jpg",
                               "import-notes",
                               "import.corvanel-AbCdE1/a.jpg",
                               "import.corvanel-XyZaBc.zip",
                               "AvatarDate.vrk.QwErTy",
                               "save.ini.FCCqTU",
                               "title.jpg.AbCdEf",
                               "AvatarDate.vrk.bak",
                               "AvatarDate.vrk.corvanel-QwErTyU",
                               "AvatarDate.vrk.corvanel-QwEr1y",
                               "notes.txt.corvanel-AbCdEf",
                               "corvanel-AbCdEf",
                               "kept-images-AbCdEf/a.jpg",
                               "AvatarDate.vrk.corvanel-journal"};
        for (const QString& name : leftovers + kept)
            QVERIFY(writeBytes(run.file(name), name.toUtf8()));
        QVERIFY(QDir().mkdir(run.file("import.corvanel-QqQqQq")));
        // Links that carry a leftover's name are not followed or removed.
        QVERIFY(QFile::link(outside.path(), run.file("import.corvanel-LnKdIr")));
        QVERIFY(
            QFile::link(outside.filePath("kept.jpg"), run.file("AvatarDate.vrk.corvanel-LnKfIl")));
        QVERIFY(
            QFile::link(outside.filePath("kept.jpg"), run.file("images/n.jpg.corvanel-LnKfIl")));
        // At the next start the prefetch's helper thread removes them.
        RecordBook book;
        prefetchRecordBook();
        LoadRecordBook(book);
        QCOMPARE(book.records(), (QList<Record>{{"", "AvatarDate.vrk"}}));
        for (const QString& name : leftovers)
            QTRY_VERIFY2(!QFileInfo::exists(run.file(name)), qPrintable(name));
        QTRY_VERIFY(!QFileInfo::exists(run.file("import.corvanel-QqQqQq")));
        QVERIFY(!QFileInfo::exists(run.file("import.corvanel-AbCdEf")));
        for (const QString& name : kept)
            QCOMPARE(readBytes(run.file(name)), name.toUtf8());
        QVERIFY(QFileInfo(run.file("import.corvanel-LnKdIr")).isSymLink());
        QVERIFY(QFileInfo(run.file("AvatarDate.vrk.corvanel-LnKfIl")).isSymLink());
        QVERIFY(QFileInfo(run.file("images/n.jpg.corvanel-LnKfIl")).isSymLink());
        QCOMPARE(readBytes(outside.filePath("kept.jpg")), QByteArray("outside"));

        // While another running copy of the program holds a share of the
        // folder, what looks left over may be its work in progress.
        for (const QString& name : leftovers)
            QVERIFY(writeBytes(run.file(name), name.toUtf8()));
        const int other = ::open(QFile::encodeName(run.path()).constData(), O_RDONLY);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_SH), 0);
        claimRunDirectory(run.path(), recoverInterruptedStep);
        ::close(other);
        for (const QString& name : leftovers)
            QVERIFY2(QFileInfo::exists(run.file(name)), qPrintable(name));
    }

    void appendToFullDevice() { QVERIFY(!appendRecordLineToFile("/dev/full", "n", "u")); }

    // The book keeps its changes when the file cannot be written; the next
    // rewrite that succeeds stores them all.
    void bookGoesOnAfterWriteFailure() {
        testsupport::RunDirectory run;
        const QByteArray old = "a|1\r\nb|2\r\n";
        QVERIFY(writeBytes(paths::dataFile(), old));
        RecordBook book;
        LoadRecordBook(book);
        QCOMPARE(book.count(), 2);
        {
            testsupport::FileSizeLimit full(4);
            book.append("c", "3");
            AppendRecordLine("c", "3");
            QCOMPARE(readBytes(paths::dataFile()), old);
            book.remove(0);
            RewriteRecordFile(book);
            QCOMPARE(readBytes(paths::dataFile()), old);
        }
        QCOMPARE(book.records(), (QList<Record>{{"b", "2"}, {"c", "3"}}));
        RewriteRecordFile(book);
        QCOMPARE(readBytes(paths::dataFile()), QByteArray("b|2\r\nc|3\r\n"));
    }
};

QTEST_MAIN(TestHardening)
#include "test_hardening.moc"
