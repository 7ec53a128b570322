#include "recordpackages.h"

#include "core/collection/collection.h"
#include "core/files/paths.h"
#include "core/formats/ziparchive.h"
#include "desktop/desktop.h"
#include "packages/packageprogress.h"
#include "text/fileerrors.h"
#include "text/gbktext.h"

#include <QDir>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace {

desktop::FileDialog packageDialog(desktop::FileDialog::Kind kind, const QString& title) {
    desktop::FileDialog dialog;
    dialog.kind = kind;
    dialog.title = title;
    dialog.filters = {{QStringLiteral("压缩文件（*.zip）"), QStringLiteral("*.zip")}};
    return dialog;
}

// A path as the system code page sees it: what GBK cannot hold reads as "?".
QString asSystemCodePage(const QString& path) {
    return gbk::toUnicode(gbk::fromUnicode(path));
}

// What to tell the user about an import that was taken back; empty when
// nothing is to be said (a cancel that put everything back).
QString importNotDoneMessage(const ChangeResult<RecordsImported>& result) {
    switch (result.status) {
    case ChangeError::Status::PicturesNotStored:
        return QStringLiteral("导入失败！\r\n*图片无法存入缓存文件夹：%1")
            .arg(fileErrorReason(result.error));
    case ChangeError::Status::NotAPackage:
        return QStringLiteral("非记录包文件,无法导入！");
    case ChangeError::Status::PackageNotRead:
        switch (result.done.archive) {
        case ArchiveResult::EntryTooLarge:
            return QStringLiteral("导入失败！\r\n*记录包中的文件过大（超过%1 MB）")
                .arg(MaxEntryBytes / (1024 * 1024));
        case ArchiveResult::NoRoom:
            return QStringLiteral("导入失败！\r\n*磁盘空间不足，无法解开记录包");
        case ArchiveResult::BadArguments:
            return QStringLiteral("参数错误！");
        default:
            return QStringLiteral("导入失败！\r\n*文件名暂不特殊字符或韩语");
        }
    default:
        return result.message();
    }
}

} // namespace

QString packagePathFor(const QString& chosen) {
    QString path = chosen;
    if (path.endsWith(QStringLiteral(".zip"), Qt::CaseSensitive))
        path.chop(4);
    return path + QStringLiteral(".zip");
}

RecordPackages::RecordPackages(Collection& collection, QWidget* window)
    : QObject(window), m_collection(&collection), m_window(window),
      m_exportDialog(packageDialog(desktop::FileDialog::Save, QStringLiteral("导出记录包"))),
      m_importDialog(packageDialog(desktop::FileDialog::Open, QStringLiteral("导入记录包"))) {}

void RecordPackages::ExportRecordPackage() {
    const QString chosen = m_exportDialog.choose(m_window);
    if (chosen.isEmpty() || !m_collection)
        return;

    const QString target = packagePathFor(asSystemCodePage(chosen));
    PackageProgress progress(m_window);
    progress.setStage(QStringLiteral("正在导出记录包"), QStringLiteral("个文件"));
    const ChangeResult result = m_collection->exportPackage(
        target, [&](qint64 done, qint64 total) { return progress.update(done, total); });
    progress.finish();
    // Cancelled: the unfinished archive is gone, a package that was there
    // stays as it was, and nothing more is said.
    if (result.status == ChangeError::Status::Cancelled)
        return;

    if (result.ok())
        desktop::information(QStringLiteral("导出成功！"));
    else if (result.done.archive == ArchiveResult::BadArguments)
        desktop::information(QStringLiteral("参数错误！"));
    else if (!result.done.unfitNames.isEmpty())
        desktop::informationWithDetails(QStringLiteral("导出失败！\r\n*文件名暂不特殊字符或韩语"),
                                        result.done.unfitNames.join(QStringLiteral("\r\n")));
    else
        desktop::information(QStringLiteral("导出失败！\r\n*文件名暂不特殊字符或韩语"));
}

void RecordPackages::ImportRecordPackage() {
    const QString chosen = m_importDialog.choose(m_window);
    if (chosen.isEmpty())
        return;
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
    if (!m_collection)
        return;

    // The collection unpacks and imports it; the window shows how far it is.
    // The window may be closed or destroyed meanwhile, which ends the import
    // as a cancel does.
    const QPointer<RecordPackages> self(this);
    const QPointer<QWidget> window(m_window);
    const bool wasShown = window && window->isVisible();
    PackageProgress progress(m_window);
    std::optional<Collection::ImportStage> shown;
    const ChangeResult imported = m_collection->importPackageFile(
        chosen, [&](Collection::ImportStage stage, qint64 done, qint64 total) {
            const auto windowGone = [&] {
                return !self || (wasShown && !(window && window->isVisible()));
            };
            if (windowGone())
                return false;
            if (stage != shown) {
                shown = stage;
                if (stage == Collection::ImportStage::Unpacking)
                    progress.setStage(QStringLiteral("正在解包记录包"), QStringLiteral("个文件"));
                else if (stage == Collection::ImportStage::Reading)
                    progress.setStage(QStringLiteral("正在导入记录"), QStringLiteral("条记录"));
                else
                    progress.setStage(QStringLiteral("正在放入图片"), QStringLiteral("个文件"));
            }
            // Pending input runs meanwhile, and may close the window.
            return progress.update(done, total) && !windowGone();
        });
    progress.finish();
    if (!self)
        return;
    emit recordsImported();
    // Cancelled: nothing has reached the cache folder or the book.
    if (!imported.ok()) {
        const QString message = importNotDoneMessage(imported);
        if (!message.isEmpty())
            desktop::information(message);
        return;
    }
    desktop::information(QStringLiteral("导入成功！"));
}
