#pragma once

// The image converter behind the import of a local picture: decodes a picture
// file by its content and writes it as a baseline JFIF JPEG file.

#include <QByteArray>
#include <QImage>
#include <QString>

// How a conversion ended. The numbers are the codes the user is shown for a
// failed import ("错误代码:-3。").
enum class Conversion : int {
    Written = 1,
    SourceMissing = -1,
    NotDecoded = -3,
    WriteFailed = -4,
    InvalidArguments = -7,
};
constexpr int conversionCode(Conversion result) {
    return static_cast<int>(result);
}

// How the JPEG is written.
struct JpegOptions {
    bool greyscale = false;     // one colour component instead of three
    int quality = 100;          // 1..100
    bool optimiseCoding = true; // optimised Huffman tables
    int smoothing = 0;          // 0..100
};

namespace converter {
// Pictures with more pixels than this are not decoded.
constexpr long long MaxPixels = 64LL * 1024 * 1024;
} // namespace converter

// Converts `source` into a JPEG file at `target`. Readers are tried in this order, by content: JPEG
// (grey or colour), BMP (24 bits per pixel only), TIFF, PNG, PCX (8 or 24 bits per pixel), Photo CD
// (the 768 x 512 base image of files of at least 1 MiB). GIF is never decoded. The JPEG is
// baseline, JFIF, three colour components (one when `greyscale`), at the source's own size; an
// option out of its range is InvalidArguments. The target is replaced as a whole through a
// temporary file in its folder: on any failure an existing target stays as it was.
Conversion convertImageToJpeg(const QString& source, const QString& target,
                              const JpegOptions& options = {});

// Decodes TIFF data (any layout the TIFF library reads, on white where it is
// transparent) as the import reads it. A null image when it cannot.
QImage decodeTiffImage(const QByteArray& data);

// Decodes JPEG data as the import reads it, at an eighth of its size: one
// pixel for each 8 x 8 block (its mean colour), which costs little more than
// reading the file. A null image when it cannot.
QImage decodeJpegEighth(const QByteArray& data);
