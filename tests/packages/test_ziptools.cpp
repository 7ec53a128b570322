// Record packages exchanged with the ZIP tools people have: each tool builds
// a package from a folder that the import command then takes in, and each
// tool lists and unpacks a package that the export command wrote.

#include "core/collection/recordbook.h"
#include "support/guisupport.h"
#include "support/zipfixtures.h"
#include "windows/mainwindow.h"

#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <dirent.h>
#include <sys/stat.h>

using testsupport::g;
using testsupport::readBytes;
using testsupport::writeBytes;

namespace {

const QString Question =
    QStringLiteral("若导入图片已存在，则会被覆盖，同名记录图片指向同一缓存图，是否继续导入？");
const QString ExportDone = QStringLiteral("导出成功！");
const QString ImportDone = QStringLiteral("导入成功！");

// A package's content: the record file and pictures with Chinese names, one
// of them (乗, 81 5C in GBK) with a trail byte that is a backslash.
const QByteArray Records = g("纸娃娃|http://a/1\r\n乗|http://a/2\r\n红色 外套|http://a/3\r\n");
const QMap<QString, QByteArray> Pictures = {
    {"纸娃娃.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(6000, 'z')},
    {"乗.jpg", "BM" + QByteArray(9000, '\x33')},
    {"红色 外套.jpg", QByteArray("\xFF\xD8\xFF\xE1", 4) + QByteArray(3000, 'r')},
};

QStringList shownTexts() {
    QStringList texts;
    for (const auto& m : desktop::script::messages())
        texts << m.text;
    return texts;
}

QStringList bookNames(const MainWindow& w) {
    QStringList names;
    for (const Record& r : w.book().records())
        names << gbk::toUnicode(r.name);
    return names;
}

QString findTool(const QStringList& candidates) {
    for (const QString& name : candidates) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return QString();
}

struct ToolRun {
    int exitCode = -1;
    QByteArray output; // standard output and error
};

// Runs a tool in `folder` under a UTF-8 locale, as on a desktop. In the
// arguments "@" stands for the package, "%" for the folder to unpack into and
// an argument "#" for `option`.
ToolRun runTool(const QString& program, const QStringList& arguments, const QString& folder,
                const QString& package, const QString& unpackInto = QString(),
                const QStringList& option = {}) {
    QStringList args;
    for (QString a : arguments) {
        if (a == "#")
            args << option;
        else
            args << a.replace('@', package).replace('%', unpackInto);
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("PYTHONIOENCODING", "utf-8");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    ToolRun run;
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.output = process.readAll();
    return run;
}

// Every entry below `root` by the bytes of its name, read as `encoding`:
// relative path -> bytes, "<dir>" for folders.
QMap<QString, QByteArray> treeAs(const QString& root, const QByteArray& encoding,
                                 const QByteArray& rawRoot = {}, const QString& prefix = {}) {
    QMap<QString, QByteArray> all;
    const QByteArray here = rawRoot.isEmpty() ? QFile::encodeName(root) : rawRoot;
    DIR* dir = ::opendir(here.constData());
    if (!dir)
        return all;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        const QString name =
            prefix + (encoding == "GBK" ? gbk::toUnicode(raw) : QString::fromUtf8(raw));
        const QByteArray path = here + '/' + raw;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            all.insert(name, "<dir>");
            all.insert(treeAs(root, encoding, path, name + '/'));
        } else {
            QFile file;
            all.insert(name, file.open(::fopen(path.constData(), "rb"), QIODevice::ReadOnly,
                                       QFileDevice::AutoCloseHandle)
                                 ? file.readAll()
                                 : "<unreadable>");
        }
    }
    ::closedir(dir);
    return all;
}

// One row per tool. In the arguments "@" stands for the package, "%" for the
// folder the tool unpacks into, "#" for the option that tells the reader the
// names are GBK.
void toolRows() {
    QTest::addColumn<QStringList>("packer"); // program names, the first found is used
    QTest::addColumn<QStringList>("pack");   // run in the folder to pack
    QTest::addColumn<QStringList>("reader");
    QTest::addColumn<QStringList>("gbkOption");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("unpack");
    QTest::addColumn<QByteArray>("namesOut"); // how the reader hands names back
    // Why the reader may lack `gbkOption`; a reader that lacks it then runs
    // without it and is expected to get the names wrong. Empty: it must
    // take the option.
    QTest::addColumn<QString>("withoutOption");
    QTest::addColumn<QString>("debianPackage");

    // zip writes the bytes of the file names (UTF-8 here) with neither the
    // UTF-8 flag nor a Unicode Path field, on a Unix host. -O is a patch that
    // some distributions carry and Debian's unzip 6.0 does not.
    QTest::newRow("Info-ZIP zip/unzip")
        << QStringList{"zip"} << QStringList{"-q", "-r", "@", "."} << QStringList{"unzip"}
        << QStringList{"-O", "GBK"} << QStringList{"#", "-l", "@"}
        << QStringList{"#", "-q", "@", "-d", "%"} << QByteArray("UTF-8")
        << QString("this unzip has no -O: it reads the names of entries made on MS-DOS hosts "
                   "as code page 437/850, which turns GBK names into other bytes and splits "
                   "乗 at its trail byte 0x5C, and nothing tells it they are GBK")
        << "zip, unzip";
    // 7-Zip sets the UTF-8 flag on names that are not ASCII. Reading, it
    // applies no code page on Linux (-mcp=936 changes nothing): it hands the
    // stored bytes back as they are, so the names come out as GBK bytes.
    QTest::newRow("7-Zip") << QStringList{"7z", "7zz"}
                           << QStringList{"a", "-tzip", "-bd", "-bso0", "@", "."}
                           << QStringList{"7z", "7zz"} << QStringList{}
                           << QStringList{"l", "-slt", "@"}
                           << QStringList{"x", "-bd", "-bso0", "-o%", "@"} << QByteArray("GBK")
                           << QString() << "p7zip-full or 7zip";
    // bsdtar writes the archive as to a pipe: data descriptors, "./" before
    // every name, an entry "./", and the UTF-8 flag.
    QTest::newRow("bsdtar") << QStringList{"bsdtar"} << QStringList{"-a", "-cf", "@", "."}
                            << QStringList{"bsdtar"} << QStringList{"--options", "hdrcharset=GBK"}
                            << QStringList{"#", "-tf", "@"}
                            << QStringList{"#", "-xf", "@", "-C", "%"} << QByteArray("UTF-8")
                            << QString() << "libarchive-tools";
    // Python's zipfile sets the UTF-8 flag on names that are not ASCII.
    QTest::newRow("Python zipfile")
        << QStringList{"python3"} << QStringList{"-m", "zipfile", "-c", "@", "."}
        << QStringList{"python3"} << QStringList{"--metadata-encoding", "gbk"}
        << QStringList{"-m", "zipfile", "#", "-l", "@"}
        << QStringList{"-m", "zipfile", "#", "-e", "@", "%"} << QByteArray("UTF-8") << QString()
        << "python3";
}

// Removes a folder tree by the bytes of its names: a tool may write names
// that are not UTF-8, which QDir cannot remove.
void removeTree(const QByteArray& path) {
    if (DIR* dir = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray child = path + '/' + name;
            struct stat st {};
            if (::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(child);
            else
                ::unlink(child.constData());
        }
        ::closedir(dir);
    }
    ::rmdir(path.constData());
}

} // namespace

class TestZipTools : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    void init() { desktop::script::enable(); }

    void importsWhatTheToolBuilds_data() { toolRows(); }
    void importsWhatTheToolBuilds() {
        QFETCH(QStringList, packer);
        QFETCH(QStringList, pack);
        QFETCH(QString, debianPackage);
        const QString tool = findTool(packer);
        if (tool.isEmpty())
            QSKIP(qPrintable(packer.join(" or ") + " is not installed (Debian: " + debianPackage +
                             ")"));

        QTemporaryDir work;
        const QString source = work.path() + "/收藏";
        QVERIFY(writeBytes(source + "/AvatarDate.vrk", Records));
        for (auto it = Pictures.begin(); it != Pictures.end(); ++it)
            QVERIFY(writeBytes(source + '/' + it.key(), it.value()));
        const QString package = work.path() + "/记录包.zip";
        const ToolRun packed = runTool(tool, pack, source, package);
        QVERIFY2(packed.exitCode == 0, packed.output.constData());

        testsupport::RunDirectory run;
        const QByteArray before = g("旧|http://old\r\n");
        writeBytes(run.file("AvatarDate.vrk"), before);
        MainWindow w;
        writeBytes(run.file("images/旧.jpg"), "old picture");
        desktop::script::queueFile(package);
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "导入记录包")->trigger();

        QCOMPARE(shownTexts(), (QStringList{Question, ImportDone}));
        QMap<QString, QByteArray> cache = Pictures;
        cache.insert("旧.jpg", "old picture");
        QCOMPARE(zipfixtures::tree(run.file("images")), cache);
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), before + Records);
        QCOMPARE(bookNames(w), (QStringList{"纸娃娃", "乗", "红色 外套", "旧"}));
        QVERIFY(!QFileInfo::exists(run.file("test")));
    }

    // zip stores the bytes of file names as they are, on a Unix host, with
    // neither the UTF-8 flag nor a Unicode Path field. Files whose names are
    // GBK bytes (as a tool that keeps the bytes unpacks a package) thus go in
    // as GBK; 猫 (C3 A8) and 图 (CD BC) are valid UTF-8 as well.
    void importsGbkNamesThatZipStoresAsTheyAre() {
        const QString tool = findTool({"zip"});
        if (tool.isEmpty())
            QSKIP("zip is not installed (Debian: zip)");
        QTemporaryDir work;
        const QString source = work.path() + "/gbk";
        const auto cleanUp = qScopeGuard([&] { removeTree(QFile::encodeName(source)); });
        const QByteArray records = g("猫|http://a/1\r\n图|http://a/2\r\n乗|http://a/3\r\n");
        const QMap<QString, QByteArray> pictures = {
            {"猫.jpg", QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(2000, 'c')},
            {"图.jpg", "BM" + QByteArray(3000, '\x21')},
            {"乗.jpg", QByteArray("\xFF\xD8\xFF\xE1", 4) + QByteArray(1000, 'n')},
        };
        QVERIFY(writeBytes(source + "/AvatarDate.vrk", records));
        for (auto it = pictures.begin(); it != pictures.end(); ++it) {
            const QByteArray path = QFile::encodeName(source) + '/' + gbk::fromUnicode(it.key());
            FILE* file = ::fopen(path.constData(), "wb");
            QVERIFY(file);
            const size_t written =
                ::fwrite(it.value().constData(), 1, size_t(it.value().size()), file);
            QVERIFY(::fclose(file) == 0 && written == size_t(it.value().size()));
        }
        const QString package = work.path() + "/记录包.zip";
        const ToolRun packed = runTool(tool, {"-q", "-r", "@", "."}, source, package);
        QVERIFY2(packed.exitCode == 0, packed.output.constData());
        QVERIFY(zipfixtures::namesOf(package).contains(g("猫.jpg")));

        testsupport::RunDirectory run;
        MainWindow w;
        desktop::script::queueFile(package);
        desktop::script::queueAnswer(true);
        testsupport::menuItem(w, "导入记录包")->trigger();

        QCOMPARE(shownTexts(), (QStringList{Question, ImportDone}));
        QCOMPARE(zipfixtures::tree(run.file("images")), pictures);
        QCOMPARE(readBytes(run.file("AvatarDate.vrk")), records);
        QCOMPARE(bookNames(w), (QStringList{"猫", "图", "乗"}));
    }

    void readsWhatTheProgramWrites_data() { toolRows(); }
    void readsWhatTheProgramWrites() {
        QFETCH(QStringList, reader);
        QFETCH(QStringList, gbkOption);
        QFETCH(QStringList, list);
        QFETCH(QStringList, unpack);
        QFETCH(QByteArray, namesOut);
        QFETCH(QString, withoutOption);
        QFETCH(QString, debianPackage);
        const QString tool = findTool(reader);
        if (tool.isEmpty())
            QSKIP(qPrintable(reader.join(" or ") + " is not installed (Debian: " + debianPackage +
                             ")"));

        QTemporaryDir work;
        const QString into = work.path() + "/解开";
        const auto cleanUp = qScopeGuard([&] { removeTree(QFile::encodeName(into)); });
        const QString package = work.path() + "/记录包.zip";
        {
            testsupport::RunDirectory run;
            writeBytes(run.file("AvatarDate.vrk"), Records);
            MainWindow w;
            for (auto it = Pictures.begin(); it != Pictures.end(); ++it)
                writeBytes(run.file("images/" + it.key()), it.value());
            writeBytes(run.file("images/旧图/纸娃娃.jpg"), "in a sub-folder");
            desktop::script::queueFile(work.path() + "/记录包");
            testsupport::menuItem(w, "导出记录包")->trigger();
            QCOMPARE(shownTexts(), QStringList{ExportDone});
        }
        QMap<QString, QByteArray> expected = Pictures;
        expected.insert("AvatarDate.vrk", Records);
        expected.insert("旧图", "<dir>");
        expected.insert("旧图/纸娃娃.jpg", "in a sub-folder");

        QStringList option = gbkOption;
        ToolRun listed = runTool(tool, list, work.path(), package, {}, option);
        if (listed.exitCode != 0 && !withoutOption.isEmpty()) {
            qWarning("%s refuses \"%s\":\n%s", qPrintable(QFileInfo(tool).fileName()),
                     qPrintable(gbkOption.join(' ')), listed.output.left(200).constData());
            option.clear();
            listed = runTool(tool, list, work.path(), package);
        }
        const bool expectWrongNames = option != gbkOption;
        QCOMPARE(listed.exitCode, 0);
        const QString listing =
            namesOut == "GBK" ? gbk::toUnicode(listed.output) : QString::fromUtf8(listed.output);
        QStringList missing;
        for (auto it = expected.begin(); it != expected.end(); ++it)
            if (!listing.contains(it.key()))
                missing << it.key();
        if (expectWrongNames)
            QEXPECT_FAIL("", qPrintable(withoutOption), Continue);
        QVERIFY2(missing.isEmpty(),
                 qPrintable("missing from the listing: " + missing.join(", ") + "\n" + listing));

        QVERIFY(QDir().mkpath(into));
        const ToolRun unpacked = runTool(tool, unpack, work.path(), package, into, option);
        if (expectWrongNames)
            QEXPECT_FAIL("", qPrintable(withoutOption), Continue);
        QCOMPARE(treeAs(into, namesOut), expected);
        if (!expectWrongNames)
            QVERIFY2(unpacked.exitCode == 0, unpacked.output.constData());
    }
};

QTEST_MAIN(TestZipTools)
#include "test_ziptools.moc"
