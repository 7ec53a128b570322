#include "pictureimport.h"

#include "preview/imageconverter.h"
#include "preview/previewpanel.h"
#include "text/paths.h"
#include "windows/desktop.h"
#include "windows/mainwindow.h"

void ImportLocalPicture(MainWindow& window) {
    desktop::FileDialog dialog;
    dialog.kind = desktop::FileDialog::Open;
    dialog.title = QStringLiteral("请选择一张小于352*252的图片");
    dialog.filters = {
        {QStringLiteral("JPG图像（*.jpg）"), QStringLiteral("*.jpg")},
        {QStringLiteral("GIF图像（*.gif）"), QStringLiteral("*.gif")},
        {QStringLiteral("PNG图像（*.png）"), QStringLiteral("*.png")},
        {QStringLiteral("BMP图像（*.bmp）"), QStringLiteral("*.bmp")},
    };
    dialog.initialPath = window.通用对话框1;
    const QString source = desktop::chooseFile(&window, dialog);
    if (source.isEmpty())
        return;
    window.通用对话框1 = source;
    ImportPictureFile(window, source);
}

void ImportPictureFile(MainWindow& window, const QString& source) {
    // A name that cannot name a file in the cache folder cannot be written.
    const std::optional<QString> target = CachedImagePath(window.book.selectedName());
    int code = converter::WriteFailed;
    if (target) {
        // As the capture does: a cache folder removed while the program runs
        // comes back rather than failing every import.
        paths::createCacheFolder();
        code = ConvertImageToJpeg(source, *target, false, 100, true, 0);
    }
    if (code == converter::Written) {
        ApplyPictureImported(window, paths::readWholeFile(*target));
        return;
    }
    desktop::information(QStringLiteral("错误代码:") + QString::number(code) +
                         QStringLiteral("。"));
}
