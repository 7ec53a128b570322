#include "capture.h"

#include "core/collection/collection.h"
#include "core/collection/recordbook.h"
#include "core/files/paths.h"
#include "core/formats/bmpfile.h"
#include "desktop/desktop.h"
#include "desktop/picturedelete.h"
#include "preview/previewpanel.h"
#include "text/gbktext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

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
    const QImage frame = m_pageView ? grabClipFrame(m_livePageFrame, m_pageView) : QImage();
    // A frame of one colour is most likely a page still loading: the user
    // says whether it is wanted, and Cancel keeps the capture pending.
    if (isSingleColour(frame) && !desktop::askOkCancel(singleColourQuestionText())) {
        PanelState next = m_state;
        next.capturePending = true;
        apply(next);
        return;
    }
    const QByteArray name = m_record ? m_record->name : QByteArray();
    const QString shownName = gbk::toUnicode(name);
    if (storeCapture(m_collection, name, frame)) {
        desktop::information(QStringLiteral("图片") + shownName + QStringLiteral("保存成功。"));
        applyCaptureSaved();
    } else {
        desktop::information(QStringLiteral("图片") + shownName + QStringLiteral("保存失败。"));
    }
}

void PreviewPanel::deleteImage() {
    const QByteArray name = m_record ? m_record->name : QByteArray();
    // A picture that was not there counts as deleted.
    desktop::deletePictureAsked(
        gbk::toUnicode(name), [&] { return m_collection.deletePicture(name).ok(); },
        [this] { applyCachedImageDeleted(); });
}

namespace {

// The smallest number of pixels that comes to whole device pixels at
// `scale` (2 at 1.5, 4 at 1.25); 0 when none up to 16 does.
int wholeDevicePixels(qreal scale) {
    for (int n = 1; n <= 16; ++n) {
        const qreal device = n * scale;
        if (qAbs(device - qRound(device)) < 1e-6)
            return n;
    }
    return 0;
}

// Copies into `out` at `to` the pixels of `grab` (at its device pixel ratio)
// of the `size` pixels from its own pixel `from`: for each, the device pixel
// in its middle.
void takeMiddles(const QImage& grab, QPoint from, QSize size, QImage& out, QPoint to) {
    const qreal scale = grab.devicePixelRatio();
    const QImage device = grab.convertToFormat(QImage::Format_RGB32);
    const auto middle = [scale](int pixel, int last) {
        return std::clamp(int((pixel + 0.5) * scale), 0, last);
    };
    for (int y = 0; y < size.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(
            device.constScanLine(middle(from.y() + y, device.height() - 1)));
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(to.y() + y));
        for (int x = 0; x < size.width(); ++x)
            target[to.x() + x] = source[middle(from.x() + x, device.width() - 1)];
    }
}

} // namespace

QImage grabClipFrame(QWidget* frame, QWidget* pageView) {
    const QImage whole = frame->grab().toImage();
    if (whole.isNull() || whole.devicePixelRatio() == 1)
        return whole;
    // The frame's grab has the page placed by the frame, half a device pixel
    // off at an odd offset on a screen scaled by 1.5: the page is taken from
    // a grab of the view that starts on a device pixel of its own instead.
    QImage out(frame->size(), QImage::Format_RGB32);
    takeMiddles(whole, {}, frame->size(), out, {});
    if (!pageView)
        return out;
    const QRect shown =
        QRect(pageView->mapFrom(frame, QPoint(0, 0)), frame->size()) & pageView->rect();
    if (shown.isEmpty())
        return out;
    const int step = wholeDevicePixels(whole.devicePixelRatio());
    QRect taken = pageView->rect();
    if (step > 0)
        taken = QRect(QPoint(shown.left() / step * step, shown.top() / step * step),
                      shown.bottomRight());
    const QImage page = pageView->grab(taken).toImage();
    takeMiddles(page, shown.topLeft() - taken.topLeft(), shown.size(), out,
                pageView->mapTo(frame, shown.topLeft()));
    return out;
}

bool isSingleColour(const QImage& frame) {
    if (frame.isNull())
        return false;
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
    const qsizetype pixels = qsizetype(rgb.width()) * rgb.height();
    // The median of each channel: when 99.5 % of the pixels lie near one
    // colour, that colour's channels lie near the medians.
    int counts[3][256] = {};
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            ++counts[0][qRed(line[x])];
            ++counts[1][qGreen(line[x])];
            ++counts[2][qBlue(line[x])];
        }
    }
    int median[3] = {};
    for (int c = 0; c < 3; ++c) {
        qsizetype below = 0;
        while (median[c] < 255 && (below + counts[c][median[c]]) * 2 <= pixels)
            below += counts[c][median[c]++];
    }
    constexpr int Tolerance = 6;
    const auto near = [](int value, int centre) { return std::abs(value - centre) <= Tolerance; };
    qsizetype close = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            close += near(qRed(line[x]), median[0]) && near(qGreen(line[x]), median[1]) &&
                     near(qBlue(line[x]), median[2]);
    }
    return close * 1000 >= pixels * 995;
}

QString singleColourQuestionText() {
    return QStringLiteral("图片为单一颜色，可能尚未加载完成，是否仍然保存？");
}

bool storeCapture(Collection& collection, const QByteArray& name, const QImage& frame) {
    // Only a write that succeeded counts as saved; an empty image is none.
    return collection.saveCapture(name, bmpFileImage(frame, CaptureSize)).ok();
}

void PreviewPanel::onImageAction() {
    hideAdjustButtons();
    if (m_state.action == ImageAction::Save)
        captureImage();
    else
        deleteImage();
}
