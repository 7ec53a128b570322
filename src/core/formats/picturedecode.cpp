/*
 * Turns picture bytes into a QImage, with the decoder chosen by the leading bytes. decodePicture
 * asks pictureKind, passes the data to Qt's reader or to the TIFF or PCX decoder, and then shrinks
 * a result that is still larger than the box. The only state shared between calls is an atomic
 * count of those made on the main thread.
 */
#include "core/formats/picturedecode.h"

#include "core/formats/imageconverter.h"
#include "core/formats/pcx.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThread>

#include <atomic>

namespace {

// Relaxed order is enough, as no other data depends on this count.
std::atomic<quint64> mainThreadDecodes{0};

// `size` shrunk, keeping its proportions, to fit inside `box`; unchanged
// when it fits already or no box is given.
QSize fitted(QSize size, QSize box) {
    if (!box.isValid() || box.isEmpty() || size.isEmpty())
        return size;
    if (size.width() <= box.width() && size.height() <= box.height())
        return size;
    // A very flat picture can round to nothing: 10000 x 10 in a 100 x 100 box gives 100 x 0, which
    // is raised to 100 x 1.
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage readWithQt(const QByteArray& data, const char* format, QSize box) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(false);
    // Only JPEG is scaled while decoding. If the size cannot be told beforehand, the picture is
    // read in full and decodePicture shrinks it.
    if (box.isValid() && format == QByteArrayView("jpeg")) {
        const QSize natural = reader.size();
        if (natural.isValid()) {
            const QSize target = fitted(natural, box);
            if (target != natural)
                reader.setScaledSize(target);
        }
    }
    return reader.read();
}

} // namespace

QImage decodePicture(const QByteArray& bytes, QSize maxSize) {
    // Counted before decoding, so bytes that turn out unreadable count too. Without an application
    // object nothing is counted.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && QThread::currentThread() == app->thread())
        mainThreadDecodes.fetch_add(1, std::memory_order_relaxed);
    QImage image;
    switch (pictureKind(bytes)) {
    case PictureKind::Bmp:
        image = readWithQt(bytes, "bmp", maxSize);
        break;
    case PictureKind::Jpeg:
        image = readWithQt(bytes, "jpeg", maxSize);
        break;
    case PictureKind::Png:
        image = readWithQt(bytes, "png", maxSize);
        break;
    case PictureKind::Gif:
        image = readWithQt(bytes, "gif", maxSize); // the first frame
        break;
    case PictureKind::Tiff:
        image = decodeTiffImage(bytes);
        break;
    case PictureKind::Icon:
        // The ICO reader takes both icons and cursors.
        image = readWithQt(bytes, "ico", maxSize);
        break;
    case PictureKind::Pcx:
        image = decodePcx(bytes);
        break;
    case PictureKind::None:
        break;
    }
    if (image.isNull())
        return {};
    // A JPEG already scaled by the reader normally fits and skips this second pass. The target has
    // the right proportions, so the aspect ratio is not worked out again.
    const QSize target = fitted(image.size(), maxSize);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Empty or very short data matches nothing and ends as None.
PictureKind pictureKind(const QByteArray& data) {
    if (data.startsWith("BM"))
        return PictureKind::Bmp;
    if (data.startsWith("\xFF\xD8\xFF"))
        return PictureKind::Jpeg;
    if (data.startsWith("\x89PNG\r\n\x1A\n"))
        return PictureKind::Png;
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return PictureKind::Gif;
    // The lengths are given because these signatures contain NUL bytes. The forms with "+" are
    // BigTIFF.
    if (data.startsWith(QByteArrayView("II*\0", 4)) ||
        data.startsWith(QByteArrayView("MM\0*", 4)) ||
        data.startsWith(QByteArrayView("II+\0", 4)) || data.startsWith(QByteArrayView("MM\0+", 4)))
        return PictureKind::Tiff;
    // Icons have type 1, cursors type 2.
    if (data.startsWith(QByteArrayView("\0\0\1\0", 4)) ||
        data.startsWith(QByteArrayView("\0\0\2\0", 4)))
        return PictureKind::Icon;
    // None of the signatures above starts with 0x0A, so a PCX file cannot be caught by them.
    if (looksLikePcx(data))
        return PictureKind::Pcx;
    return PictureKind::None;
}

quint64 picturesDecodedOnMainThread() {
    return mainThreadDecodes.load(std::memory_order_relaxed);
}
