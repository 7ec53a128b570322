#include "desktop/desktop.h"
#include "preview/bmpfile.h"
#include "preview/previewpanel.h"
#include "recordbook/recordbook.h"
#include "text/gbktext.h"
#include "text/paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QPushButton>

namespace {
const QSize CaptureSize(352, 252);

// Lets pending messages run until the millisecond count has passed start + 1,
// so the place of the hidden adjust buttons is repainted first.
void waitProcessingEvents() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() <= 1)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// The clip frame's own rendering (never the screen's pixels, so nothing that
// lies over it is taken) as a 352 x 252 BMP file image.
QByteArray CaptureFrame(QWidget* frame) {
    return BmpFileImage(frame->grab().toImage(), CaptureSize);
}

} // namespace

void PreviewPanel::captureImage() {
    waitProcessingEvents();
    // Without a page view the frame shows no page: nothing to store.
    const QByteArray bmp = m_pageView ? CaptureFrame(m_livePageFrame) : QByteArray();
    paths::createCacheFolder();

    const QByteArray name = m_book.selectedName();
    const QString shownName = gbk::toUnicode(name);
    const auto path = CachedImagePath(name);
    // Written through a temporary file: a failed write leaves no half file,
    // and only a write that succeeded counts as saved.
    const bool saved =
        !bmp.isEmpty() && path && ReplaceFileAtomically(*path, bmp) && paths::isFile(*path);
    if (saved) {
        desktop::information(QStringLiteral("图片") + shownName + QStringLiteral("保存成功。"));
        applyCaptureSaved();
    } else {
        desktop::information(QStringLiteral("图片") + shownName + QStringLiteral("保存失败。"));
    }
}

void PreviewPanel::deleteImage() {
    const QByteArray name = m_book.selectedName();
    const QString shownName = gbk::toUnicode(name);
    if (!desktop::askOkCancel(QStringLiteral("确定删除") + shownName + QStringLiteral("图片么？")))
        return;
    const auto path = CachedImagePath(name);
    if (path)
        QFile::remove(*path); // a missing file is no error
    if (!path || paths::isFile(*path)) {
        desktop::information(QStringLiteral("图片") + shownName + QStringLiteral("删除失败。"));
        return;
    }
    applyCachedImageDeleted();
    desktop::information(QStringLiteral("图片") + shownName + QStringLiteral("删除成功。"));
}

void PreviewPanel::onImageAction() {
    hideAdjustButtons();
    if (m_imageAction == ImageAction::Save)
        captureImage();
    else
        deleteImage();
}
