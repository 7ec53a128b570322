#include "capture.h"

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

} // namespace

void PreviewPanel::captureImage() {
    waitProcessingEvents();
    // Without a page view the frame shows no page: nothing to store.
    const QImage frame = m_pageView ? GrabClipFrame(m_livePageFrame) : QImage();
    const QByteArray name = m_book.selectedName();
    const QString shownName = gbk::toUnicode(name);
    if (StoreCapture(name, frame)) {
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

QImage GrabClipFrame(QWidget* frame) {
    return frame->grab().toImage();
}

bool StoreCapture(const QByteArray& name, const QImage& frame) {
    const QByteArray bmp = BmpFileImage(frame, CaptureSize);
    paths::createCacheFolder();
    const auto path = CachedImagePath(name);
    // Only a write that succeeded counts as saved.
    return !bmp.isEmpty() && path && ReplaceFileAtomically(*path, bmp) && paths::isFile(*path);
}

void PreviewPanel::onImageAction() {
    hideAdjustButtons();
    if (m_imageAction == ImageAction::Save)
        captureImage();
    else
        deleteImage();
}
