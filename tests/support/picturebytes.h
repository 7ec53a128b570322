#pragma once

// Picture files for tests: an image's bytes in a format of the toolkit's.

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace testsupport {

// The bytes of `image` saved as `format` ("BMP", "JPEG", "PNG"), at
// `quality` where the format has one.
inline QByteArray encodedImage(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

} // namespace testsupport
