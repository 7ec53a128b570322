#include "core/imageconverter.h"
#include "core/paths.h"
#include "desktop/desktop.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"
#include "recordbook/recordbook.h"

void PreviewPanel::importLocalPicture() {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Open;
    dialog.title = QStringLiteral("请选择一张小于352*252的图片");
    dialog.filters = {
        {QStringLiteral("JPG图像（*.jpg）"), QStringLiteral("*.jpg")},
        {QStringLiteral("GIF图像（*.gif）"), QStringLiteral("*.gif")},
        {QStringLiteral("PNG图像（*.png）"), QStringLiteral("*.png")},
        {QStringLiteral("BMP图像（*.bmp）"), QStringLiteral("*.bmp")},
    };
    dialog.initialPath = m_lastPicturePath;
    const QString source = desktop::chooseFile(window(), dialog);
    if (source.isEmpty())
        return;
    m_lastPicturePath = source;
    importPictureFile(source);
}

void PreviewPanel::importPictureFile(const QString& source) {
    // A name that cannot name a file in the cache folder cannot be written.
    const std::optional<QString> target = CachedImagePath(m_book.selectedName());
    int code = converter::WriteFailed;
    if (target) {
        // As the capture does: a cache folder removed while the program runs
        // comes back rather than failing every import.
        paths::createCacheFolder();
        code = ConvertImageToJpeg(source, *target, false, 100, true, 0);
    }
    if (code == converter::Written) {
        applyPictureImported(paths::readWholeFile(*target));
        return;
    }
    desktop::information(QStringLiteral("错误代码:") + QString::number(code) +
                         QStringLiteral("。"));
}

bool PreviewPanel::canTakePictureFile() const {
    return m_book.selectedIndex() >= 0 && !m_capturePending;
}

QRect PreviewPanel::pictureArea() const {
    return m_imageBox->geometry();
}
