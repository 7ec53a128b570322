#include "headerpicture.h"

#include "desktop/desktop.h"
#include "text/paths.h"

#include <QFile>
#include <QFileInfo>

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

HeaderPicture::HeaderPicture(QWidget* parent) : PictureBox(parent) {
    setObjectName(QStringLiteral("headerPicture"));
    setPlacement(PictureBox::Placement::TopLeft);
    setBackground(QColor(192, 192, 192));
    connect(this, &PictureBox::rightButtonPressed, this, &HeaderPicture::menuRequested);
}

bool HeaderPicture::hasOwnPicture() const {
    return paths::isFile(paths::headerPicture());
}

void HeaderPicture::LoadHeaderPicture() {
    const QString title = paths::headerPicture();
    setPictureData(paths::isFile(title) ? paths::readWholeFile(title) : BuiltInHeaderPicture());
}

void HeaderPicture::ChangeHeaderPicture() {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Open;
    dialog.title = QStringLiteral("请选择一张573*80的JPG图片");
    dialog.filters = {{QStringLiteral("JPG图片（*.jpg）"), QStringLiteral("*.jpg")}};
    dialog.initialPath = m_lastPath;
    const QString chosen = desktop::chooseFile(window(), dialog);
    if (chosen.isEmpty())
        return;
    m_lastPath = chosen;

    const QString title = paths::headerPicture();
    if (MoveFileIntoPlace(chosen, title)) {
        setPictureData(paths::readWholeFile(title));
        desktop::information(QStringLiteral("更换成功！"));
    } else {
        desktop::information(QStringLiteral("更换失败！"));
    }
}

void HeaderPicture::RestoreHeaderPicture() {
    QFile::remove(paths::headerPicture());
    setPictureData(BuiltInHeaderPicture());
    desktop::information(QStringLiteral("完成！"));
}
