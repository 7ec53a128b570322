#include "headerpicture.h"

#include "popups.h"
#include "preview/picturebox.h"
#include "text/paths.h"
#include "windows/desktop.h"
#include "windows/mainwindow.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

#include <filesystem>
#include <string>

namespace {

std::filesystem::path nativePath(const QString& path) {
    const QByteArray utf8 = path.toUtf8();
    return std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                         static_cast<size_t>(utf8.size()));
}

bool existsOrDangles(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A name beside `target` that nothing uses yet.
QString scratchNameBeside(const QString& target) {
    for (int n = 0;; ++n) {
        const QString candidate =
            target + QStringLiteral(".new") + (n ? QString::number(n) : QString());
        if (!existsOrDangles(candidate))
            return candidate;
    }
}

} // namespace

QByteArray BuiltInHeaderPicture() {
    return paths::readWholeFile(QStringLiteral(":/pictures/banner.jpg"));
}

bool MoveFileIntoPlace(const QString& source, const QString& target) {
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (!from.isFile())
        return false;
    if (to.exists() && from.canonicalFilePath() == to.canonicalFilePath())
        return true; // already in place: keep it

    // Step one: the chosen file leaves its folder. QFile::rename copies and
    // deletes across file systems, and drops its copy when the source
    // cannot be removed.
    const QString scratch = scratchNameBeside(target);
    if (!QFile::rename(source, scratch))
        return false;

    // Step two: one rename replaces the old file, so it is never missing.
    std::error_code error;
    std::filesystem::rename(nativePath(scratch), nativePath(target), error);
    if (!error)
        return true;

    // Put the chosen file back; should even that fail, it stays under the
    // scratch name rather than being lost.
    QFile::rename(scratch, source);
    return false;
}

void LoadHeaderPicture(MainWindow& window) {
    const QString title = paths::headerPicture();
    window.图片框3->setPictureData(paths::isFile(title) ? paths::readWholeFile(title)
                                                        : BuiltInHeaderPicture());
}

void ShowHeaderMenu(MainWindow& window, const QPoint& globalPos) {
    window.actionChangeHeader->setEnabled(true);
    window.actionRestoreHeader->setEnabled(paths::isFile(paths::headerPicture()));
    PopUpMenu(window.menuHeader, globalPos);
}

void ChangeHeaderPicture(MainWindow& window) {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Open;
    dialog.title = QStringLiteral("请选择一张573*80的JPG图片");
    dialog.filters = {{QStringLiteral("JPG图片（*.jpg）"), QStringLiteral("*.jpg")}};
    dialog.initialPath = window.通用对话框4;
    const QString chosen = desktop::chooseFile(&window, dialog);
    if (chosen.isEmpty())
        return;
    window.通用对话框4 = chosen;

    const QString title = paths::headerPicture();
    if (MoveFileIntoPlace(chosen, title)) {
        window.图片框3->setPictureData(paths::readWholeFile(title));
        desktop::information(QStringLiteral("更换成功！"));
    } else {
        desktop::information(QStringLiteral("更换失败！"));
    }
}

void RestoreHeaderPicture(MainWindow& window) {
    QFile::remove(paths::headerPicture());
    window.图片框3->setPictureData(BuiltInHeaderPicture());
    desktop::information(QStringLiteral("完成！"));
}
