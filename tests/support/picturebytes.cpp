/*
 * Builds test pictures wholly in memory: a plain image is filled, then encoded through a buffer
 * into bytes.
 */
#include "support/picturebytes.h"

#include <QBuffer>

namespace testsupport {

QByteArray encodedImage(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QImage solidImage(QSize size, const QColor& colour) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so the fill must come before any use.
    image.fill(colour);
    return image;
}

QByteArray solidPicture(QSize size, const QColor& colour, const char* format, int quality) {
    return encodedImage(solidImage(size, colour), format, quality);
}

} // namespace testsupport
