/*
 * Takes a picture file from disk as the cached picture of the record on show. importLocalPicture
 * asks for the file and hands its path to importPictureFile, which has the collection import it
 * under the record's name and then shows the stored bytes or reports an error code.
 * canTakePictureFile and pictureArea tell a caller whether and where a dropped file is taken;
 * importPictureFile does not consult them itself.
 */
#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "core/formats/imageconverter.h"
#include "desktop/desktop.h"
#include "preview/picturebox.h"
#include "preview/previewpanel.h"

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
    // Stored before the import runs, so even a file that fails to convert sets where the next
    // dialog starts.
    m_lastPicturePath = source;
    importPictureFile(source);
}

void PreviewPanel::importPictureFile(const QString& source) {
    const QByteArray name = m_record ? m_record->name : QByteArray();
    const ChangeResult result = m_collection.importPicture(name, source);
    if (result.ok()) {
        // Read back from the cache, not from `source`, so the box shows what was stored.
        applyPictureImported(m_collection.pictures().load(name).bytes);
        return;
    }
    // A failed conversion brings its own code; a name that cannot name a
    // file in the cache folder, or a picture there that cannot be kept, is a
    // failed write.
    const Conversion conversion = result.done.conversion;
    const int code =
        conversionCode(conversion != Conversion::Written ? conversion : Conversion::WriteFailed);
    desktop::information(QStringLiteral("错误代码:") + QString::number(code) +
                         QStringLiteral("。"));
}

bool PreviewPanel::canTakePictureFile() const {
    // shownRow() is also -1 after a book reset, until the next selection, so a drop is refused
    // then although m_record still holds a name.
    return shownRow() >= 0 && !m_state.capturePending;
}

QRect PreviewPanel::pictureArea() const {
    return m_imageBox->geometry();
}
