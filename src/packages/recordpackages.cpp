#include "recordpackages.h"

#include "desktop/desktop.h"
#include "packages/packageprogress.h"
#include "packages/ziparchive.h"
#include "recordbook/recordbook.h"
#include "text/gbktext.h"
#include "text/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>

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

int MovePackageFiles(const QString& fromFolder, const QString& toFolder, int limit) {
    const QStringList names =
        QDir(fromFolder)
            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    int moved = 0;
    int tried = 0;
    for (const QString& name : names) {
        if (name == PackageRecordFile)
            continue;
        if (tried++ >= limit)
            break;
        // rename() replaces a file of that name in the cache folder.
        const QByteArray from = QFile::encodeName(fromFolder + u'/' + name);
        const QByteArray to = QFile::encodeName(toFolder + u'/' + name);
        if (std::rename(from.constData(), to.constData()) == 0)
            ++moved;
    }
    return moved;
}

RecordPackages::RecordPackages(RecordBook& book, QWidget* window)
    : QObject(window), m_book(&book), m_window(window) {}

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

    MovePackageFiles(scratch.path(), paths::cacheFolder());

    QByteArray data;
    if (!ReadRecordFile(recordFile, &data))
        data.clear();
    const QList<Record> records = ParseRecordFile(data);

    // Pending input runs other handlers between records; the window may be
    // closed or destroyed meanwhile. Every line is appended whole, so
    // stopping between records leaves the data file sound.
    const QPointer<RecordPackages> self(this);
    const QPointer<QWidget> window(m_window);
    const bool wasShown = window && window->isVisible();
    int k = 0;
    progress.setStage(QStringLiteral("正在导入记录"), QStringLiteral("条记录"));
    const qint64 total = records.size();
    for (const Record& record : records) {
        if (!m_book)
            return;
        m_book->insert(std::min(k, m_book->count()), record.name, record.address);
        ++k;
        AppendRecordLine(record.name, record.address);
        desktop::processPendingInput();
        if (!self || !m_book || (wasShown && (!window || !window->isVisible())))
            return;
        if (!progress.update(k, total)) {
            // Cancelled between records: those added so far stay, in the
            // book and in the data file; no success message.
            progress.finish();
            emit recordsImported();
            return;
        }
    }
    progress.finish();
    emit recordsImported();
    desktop::information(QStringLiteral("导入成功！"));
}
