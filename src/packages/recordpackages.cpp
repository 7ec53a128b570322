#include "recordpackages.h"

#include "core/collection.h"
#include "core/paths.h"
#include "core/ziparchive.h"
#include "desktop/desktop.h"
#include "packages/packageprogress.h"
#include "core/recordbook.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PackageRecordFile = QStringLiteral("AvatarDate.vrk");

QList<std::pair<QString, QString>> packageFilters() {
    return {{QStringLiteral("压缩文件（*.zip）"), QStringLiteral("*.zip")}};
}

// A path as the system code page sees it: what GBK cannot hold reads as "?".
QString asSystemCodePage(const QString& path) {
    return gbk::toUnicode(gbk::fromUnicode(path));
}

} // namespace

QString PackagePathFor(const QString& chosen) {
    QString path = chosen;
    if (path.endsWith(QStringLiteral(".zip"), Qt::CaseSensitive))
        path.chop(4);
    return path + QStringLiteral(".zip");
}

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Restores errno when it leaves scope, for clean-up after a failure.
class KeepErrno {
public:
    KeepErrno() : m_saved(errno) {}
    ~KeepErrno() { errno = m_saved; }

private:
    int m_saved;
};

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Copies the regular file `from` over `to` through a scratch file beside
// `to`, synced before it takes `to`'s place, so `to` is either as it was or
// complete. False with errno set to the cause.
bool copyOver(const QString& from, const QString& to) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return false;
    }
    QByteArray scratch;
    int out = -1;
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        scratch = native(ScratchNameBeside(to));
        out =
            ::open(scratch.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
        if (out < 0 && errno != EEXIST && errno != EINTR)
            break;
    }
    if (out < 0) {
        KeepErrno keep;
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !writeAll(out, buffer.data(), n))) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    ok = ok && (::fsync(out) == 0 || errno == EINVAL);
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(scratch.constData(), native(to).constData()) == 0;
    KeepErrno keep;
    ::close(in);
    if (!ok)
        ::unlink(scratch.constData());
    return ok;
}

// Moves a file over `to`; across file systems it is copied, synced and then
// removed. False with errno set to the cause, `from` and `to` as they were.
bool moveOver(const QString& from, const QString& to) {
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    if (!copyOver(from, to))
        return false;
    ::unlink(native(from).constData());
    return true;
}

// A second name for `from` at `to`: a hard link, or a synced copy where the
// file system makes none. False with errno set.
bool keepCopy(const QString& from, const QString& to) {
    if (::link(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP)
        return false;
    return copyOver(from, to);
}

} // namespace

PackagePictures::PackagePictures(const QString& cacheFolder, const QString& asideParent)
    : m_cache(cacheFolder), m_asideParent(asideParent) {}

PackagePictures::~PackagePictures() {
    if (m_open)
        rollBack();
}

bool PackagePictures::moveIn(const QString& fromFolder, int limit) {
    QStringList names =
        QDir(fromFolder)
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    names.removeAll(PackageRecordFile);
    if (names.size() > limit)
        names.resize(limit);
    if (names.isEmpty())
        return true;
    // The cache folder may have been removed while the program runs.
    if (::mkdir(native(m_cache).constData(), 0777) != 0 && errno != EEXIST)
        return false;
    for (const QString& name : names) {
        const QString to = m_cache + u'/' + name;
        struct stat st {};
        const bool replacing = ::lstat(native(to).constData(), &st) == 0;
        if (replacing && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (replacing) {
            if (m_aside.isEmpty()) {
                const QString aside =
                    ScratchNameBeside(m_asideParent + QStringLiteral("/replaced-images"));
                if (::mkdir(native(aside).constData(), 0700) != 0)
                    return false;
                m_aside = aside;
            }
            if (!keepCopy(to, m_aside + u'/' + name))
                return false;
        }
        if (!moveOver(fromFolder + u'/' + name, to)) {
            KeepErrno keep;
            if (replacing)
                ::unlink(native(m_aside + u'/' + name).constData());
            return false;
        }
        m_placed.push_back({name, replacing});
    }
    return true;
}

bool PackagePictures::rollBack() {
    m_open = false;
    bool ok = true;
    for (auto it = m_placed.rbegin(); it != m_placed.rend(); ++it) {
        const QString to = m_cache + u'/' + it->name;
        if (it->replaced)
            ok = moveOver(m_aside + u'/' + it->name, to) && ok;
        else
            ::unlink(native(to).constData());
    }
    m_placed.clear();
    if (ok && !m_aside.isEmpty()) {
        QDir(m_aside).removeRecursively();
        m_aside.clear();
    }
    return ok;
}

void PackagePictures::commit() {
    m_open = false;
    m_placed.clear();
    if (!m_aside.isEmpty())
        QDir(m_aside).removeRecursively();
    m_aside.clear();
}

RecordPackages::RecordPackages(Collection& collection, QWidget* window)
    : QObject(window), m_collection(&collection), m_window(window) {}

void RecordPackages::ExportRecordPackage() {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Save;
    dialog.title = QStringLiteral("导出记录包");
    dialog.filters = packageFilters();
    dialog.initialPath = m_lastExportPath;
    const QString chosen = desktop::chooseFile(m_window, dialog);
    if (chosen.isEmpty())
        return;
    m_lastExportPath = chosen;

    const QString copy = paths::cacheFolder() + u'/' + PackageRecordFile;
    QFile::remove(copy);
    // Without a data file the package simply has no record file. A data file
    // that exists but does not get into the cache folder (a read-only cache
    // folder, a folder of that name in the way) would give a package that
    // cannot be imported: that export fails, and nothing is written.
    const bool copied = QFile::copy(paths::dataFile(), copy);
    const bool copyMissing =
        !copied && paths::isFile(paths::dataFile()) && QFileInfo(paths::cacheFolder()).isDir();
    const QString target = PackagePathFor(asSystemCodePage(chosen));
    PackageProgress progress(m_window);
    progress.setStage(QStringLiteral("正在导出记录包"), QStringLiteral("个文件"));
    bool stopped = false;
    const int result =
        copyMissing ? 0
                    : CompressFolder(paths::cacheFolder(), target, [&](qint64 done, qint64 total) {
                          stopped = !progress.update(done, total);
                          return !stopped;
                      });
    QFile::remove(copy);
    progress.finish();
    // Cancelled: the unfinished archive is gone, a package that was there
    // stays as it was, and nothing more is said.
    if (stopped)
        return;

    if (result == 1)
        desktop::information(QStringLiteral("导出成功！"));
    else if (result == 0)
        desktop::information(QStringLiteral("导出失败！\r\n*文件名暂不特殊字符或韩语"));
    else
        desktop::information(QStringLiteral("参数错误！"));
}

void RecordPackages::ImportRecordPackage() {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Open;
    dialog.title = QStringLiteral("导入记录包");
    dialog.filters = packageFilters();
    dialog.initialPath = m_lastImportPath;
    const QString chosen = desktop::chooseFile(m_window, dialog);
    if (chosen.isEmpty())
        return;
    m_lastImportPath = chosen;
    ImportRecordPackageFile(chosen);
}

void RecordPackages::ImportRecordPackageFile(const QString& chosen) {
    if (asSystemCodePage(chosen).contains(u'?')) {
        desktop::information(
            QStringLiteral("无法识别文件！\r\n*请检查文件名是否包含特殊字符或韩语"));
        return;
    }
    if (!desktop::askOkCancel(QStringLiteral(
            "若导入图片已存在，则会被覆盖，同名记录图片指向同一缓存图，是否继续导入？")))
        return;

    // A private scratch folder for each import, beside the cache folder so
    // that the moves stay on one volume; removed whatever the outcome. Named
    // with the scratch tag, so that the next start removes it after a crash.
    QTemporaryDir scratch(paths::runDirectory() + QStringLiteral("/import") +
                          QLatin1String(ScratchTag) + QStringLiteral("XXXXXX"));
    PackageProgress progress(m_window);
    progress.setStage(QStringLiteral("正在解包记录包"), QStringLiteral("个文件"));
    bool stopped = false;
    const int result = scratch.isValid()
                           ? ExtractArchive(chosen, scratch.path(),
                                            [&](qint64 done, qint64 total) {
                                                stopped = !progress.update(done, total);
                                                return !stopped;
                                            })
                           : 0;
    if (stopped)
        return; // cancelled: nothing has reached the cache folder or the book
    if (result != 1)
        progress.finish();
    if (result == 0) {
        desktop::information(QStringLiteral("导入失败！\r\n*文件名暂不特殊字符或韩语"));
        return;
    }
    if (result < 0) {
        desktop::information(QStringLiteral("参数错误！"));
        return;
    }
    const QString recordFile = scratch.path() + u'/' + PackageRecordFile;
    if (!paths::isFile(recordFile)) {
        progress.finish();
        desktop::information(QStringLiteral("非记录包文件,无法导入！"));
        return;
    }

    // Until the last record is in, everything can be taken back: the
    // replaced pictures wait aside, and the collection takes back the
    // records and the data file.
    PackagePictures pictures(paths::cacheFolder(), paths::runDirectory());
    const QPointer<RecordPackages> self(this);
    const QPointer<Collection> collection = m_collection;
    // Where the replaced pictures wait when they could not all be put back.
    const auto notPutBack = [&] {
        return QStringLiteral("被覆盖的图片无法放回，保存在“%1”")
            .arg(QDir::toNativeSeparators(pictures.asideFolder()));
    };
    // Puts the cache folder back as it was, then tells the user; also when
    // the user ended the import.
    const auto endImport = [&](const QString& message) {
        const bool restored = pictures.rollBack();
        progress.finish();
        if (self)
            emit recordsImported();
        if (!restored)
            desktop::information(message.isEmpty()
                                     ? notPutBack()
                                     : message + QStringLiteral("\r\n*") + notPutBack());
        else if (!message.isEmpty())
            desktop::information(message);
    };
    if (!pictures.moveIn(scratch.path())) {
        const int error = errno;
        endImport(QStringLiteral("导入失败！\r\n*图片无法存入缓存文件夹：%1")
                      .arg(FileErrorReason(error)));
        return;
    }

    QByteArray data;
    if (!ReadRecordFile(recordFile, &data))
        data.clear();
    const QList<Record> records = ParseRecordFile(data);
    if (!collection) {
        endImport(QString());
        return;
    }

    // Pending input runs other handlers between records; the window may be
    // closed or destroyed meanwhile, which ends the import as a cancel does.
    const QPointer<QWidget> window(m_window);
    const bool wasShown = window && window->isVisible();
    progress.setStage(QStringLiteral("正在导入记录"), QStringLiteral("条记录"));
    const ChangeResult imported = collection->importRecords(records, [&](int done, int total) {
        desktop::processPendingInput();
        // Cancelled between records, or the window went: everything goes
        // back as it was before the import, without a message.
        return self && collection && (!wasShown || (window && window->isVisible())) &&
               progress.update(done, total);
    });
    if (!imported.ok()) {
        endImport(imported.message());
        return;
    }
    pictures.commit();
    progress.finish();
    emit recordsImported();
    desktop::information(QStringLiteral("导入成功！"));
}
