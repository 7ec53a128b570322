#pragma once

// The image converter behind the import of a local picture: decodes a picture
// file by its content and writes it as a baseline JFIF JPEG file.

#include <QByteArray>
#include <QImage>
#include <QString>

namespace converter {
constexpr int Written = 1;
constexpr int SourceMissing = -1;
constexpr int NotDecoded = -3;
constexpr int WriteFailed = -4;
constexpr int InvalidArguments = -7;

// Pictures with more pixels than this are not decoded.
constexpr long long MaxPixels = 64LL * 1024 * 1024;
} // namespace converter

// Converts `source` into a JPEG file at `target` and gives a result code of
// namespace converter. Readers are tried in this order, by content: JPEG (grey
// or colour), BMP (24 bits per pixel only), TIFF, PNG, PCX (8 or 24 bits per
// pixel), Photo CD (the 768 x 512 base image of files of at least 1 MiB). GIF
// is never decoded. The JPEG is baseline, JFIF, three colour components (one
// when `greyscale`), at the source's own size. `quality` must lie in 1..100 and
// `smoothing` in 0..100. The target is replaced as a whole through a temporary
// file in its folder: on any failure an existing target stays as it was.
int convertImageToJpeg(const QString& source, const QString& target, bool greyscale, int quality,
                       bool optimiseCoding, int smoothing);

// Decodes TIFF data (any layout the TIFF library reads, on white where it is
// transparent) as the import reads it. A null image when it cannot.
QImage decodeTiffImage(const QByteArray& data);
