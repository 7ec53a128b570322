#pragma once

// Picture files for tests: an image's bytes in a format of the toolkit's.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace testsupport {

// The bytes of `image` saved as `format` ("BMP", "JPEG", "PNG"), at
// `quality` where the format has one (-1: the format's default).
QByteArray encodedImage(const QImage& image, const char* format, int quality = -1);

// A picture of `size` all in `colour`, 32-bit RGB.
QImage solidImage(QSize size, const QColor& colour);

// The bytes of that picture saved as `format`.
QByteArray solidPicture(QSize size, const QColor& colour, const char* format, int quality = -1);

} // namespace testsupport
