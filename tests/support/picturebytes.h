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

// A TIFF of 2 x 1 pixels, 8-bit RGB, uncompressed, one strip: red, then
// green (a format the toolkit here cannot write).
inline QByteArray smallTiff() {
    return QByteArray::fromHex("49492a00080000000a0000010300010000000200000001010300010000000100"
                               "0000020103000300000086000000030103000100000001000000060103000100"
                               "00000200000011010400010000008c0000001501030001000000030000001601"
                               "030001000000010000001701040001000000060000001c010300010000000100"
                               "000000000000080008000800ff000000ff00");
}

} // namespace testsupport
