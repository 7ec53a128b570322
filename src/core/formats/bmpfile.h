#pragma once

// The BMP file image of a captured picture: a 14-byte file header and a
// 40-byte info header, then 24-bit pixels, bottom row first, each pixel as
// blue, green, red; rows padded to a multiple of 4 bytes.

#include <QByteArray>
#include <QImage>
#include <QSize>

// `image` as a BMP file image of `size` pixels; it is scaled first when its
// own size differs (a grab at a device pixel ratio other than 1).
// Empty for a null image or an empty size.
QByteArray bmpFileImage(const QImage& image, QSize size);
