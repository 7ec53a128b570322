/*
 * Builds a whole uncompressed 24-bit BMP in one byte array. bmpFileImage brings the picture to the
 * wanted size and to RGB888, sets the header fields at their fixed offsets through put16 and
 * put32, then copies the rows from last to first, swapping red and blue.
 */
#include "core/formats/bmpfile.h"

#include <QtEndian>

namespace {
constexpr int FileHeaderSize = 14;
constexpr int InfoHeaderSize = 40;

void put16(QByteArray& data, qsizetype at, quint16 value) {
    qToLittleEndian(value, data.data() + at);
}
void put32(QByteArray& data, qsizetype at, quint32 value) {
    qToLittleEndian(value, data.data() + at);
}
} // namespace

QByteArray bmpFileImage(const QImage& image, QSize size) {
    if (size.isEmpty() || image.isNull())
        return QByteArray();
    QImage pixels = image.size() == size
                        ? image
                        : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pixels = pixels.convertToFormat(QImage::Format_RGB888);

    // Rounds a row up to a multiple of 4: at width 5, 15 bytes of pixels become (15 + 3) / 4 * 4 =
    // 16.
    const qsizetype rowBytes = (qsizetype(size.width()) * 3 + 3) / 4 * 4;
    const qsizetype pixelBytes = rowBytes * size.height();
    const qsizetype offset = FileHeaderSize + InfoHeaderSize;
    // The zero fill matters: header fields not set below and the padding at the end of each row
    // are left as they are here.
    QByteArray data(offset + pixelBytes, '\0');

    data[0] = 'B';
    data[1] = 'M';
    put32(data, 2, quint32(data.size()));
    put32(data, 10, quint32(offset));
    put32(data, 14, InfoHeaderSize);
    put32(data, 18, quint32(size.width()));
    put32(data, 22, quint32(size.height())); // positive: bottom row first
    put16(data, 26, 1);                      // planes
    put16(data, 28, 24);                     // bits per pixel
    put32(data, 34, quint32(pixelBytes));
    // Compression, resolutions and colour counts stay 0.

    char* out = data.data() + offset;
    for (int y = size.height() - 1; y >= 0; --y, out += rowBytes) {
        const uchar* in = pixels.constScanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            out[x * 3 + 0] = char(in[x * 3 + 2]);
            out[x * 3 + 1] = char(in[x * 3 + 1]);
            out[x * 3 + 2] = char(in[x * 3 + 0]);
        }
    }
    return data;
}
