/*
 * Decodes PCX bytes into a QImage. The header is checked first, then the pixel data is expanded
 * into one buffer, and that buffer is turned into indexed or RGB32 pixels. A row in the buffer
 * holds its planes one after another, each bytesPerLine long. The loops that build the image have
 * no bounds tests of their own: they rely on the checks of header length, picture size and line
 * length made before them.
 */
#include "core/formats/pcx.h"

#include <QColor>

#include <algorithm>
#include <vector>

namespace {
constexpr int HeaderSize = 128;
constexpr int PaletteSize = 769; // 0x0C then 256 RGB triples
constexpr qint64 MaxSide = 16384;
constexpr qint64 MaxPixels = 64LL * 1024 * 1024;

// Little-endian, 0..65535. The casts stop a byte from 0x80 up from being sign-extended where char
// is signed. The caller must know that at + 1 lies inside the data.
int word(const QByteArray& data, int at) {
    return quint8(data[at]) | (quint8(data[at + 1]) << 8);
}

// Unpacks the pixel data into exactly `size` bytes; false when the data runs
// out first.
bool unpack(const QByteArray& data, bool rle, qint64 size, std::vector<quint8>& out) {
    out.resize(size_t(size));
    const auto* in = reinterpret_cast<const quint8*>(data.constData());
    qint64 pos = HeaderSize;
    const qint64 end = data.size();
    qint64 filled = 0;
    if (!rle) {
        if (end - pos < size)
            return false;
        std::copy(in + pos, in + pos + size, out.begin());
        return true;
    }
    while (filled < size) {
        if (pos >= end)
            return false;
        quint8 byte = in[pos++];
        qint64 count = 1;
        // Two set top bits mark a run whose length is in the low six: 0xC5 0x20 gives five bytes
        // of 0x20, while 0x41 stands for itself. A run of length 0 adds nothing but still uses up
        // input, so the loop ends. Runs may cross from one row into the next.
        if ((byte & 0xC0) == 0xC0) {
            count = byte & 0x3F;
            if (pos >= end)
                return false;
            byte = in[pos++];
        }
        // A run may go past the last line; the excess is dropped.
        count = std::min(count, size - filled);
        std::fill_n(out.begin() + filled, count, byte);
        filled += count;
    }
    return true;
}
} // namespace

// The length test also covers the later header reads in decodePcx, which take their offsets for
// granted.
bool looksLikePcx(const QByteArray& data) {
    if (data.size() < HeaderSize || quint8(data[0]) != 0x0A)
        return false;
    const int version = quint8(data[1]);
    const int encoding = quint8(data[2]);
    return (version == 0 || (version >= 2 && version <= 5)) && encoding <= 1;
}

QImage decodePcx(const QByteArray& data) {
    if (!looksLikePcx(data))
        return {};
    const bool rle = data[2] == 1;
    const int bits = quint8(data[3]);
    const int xMin = word(data, 4), yMin = word(data, 6);
    const int xMax = word(data, 8), yMax = word(data, 10);
    const int planes = quint8(data[65]);
    const qint64 bytesPerLine = word(data, 66);
    if (xMax < xMin || yMax < yMin)
        return {};
    // Both bounds are inclusive: 0 to 639 is a width of 640. The sides are limited before their
    // product is: 16384 x 16384 passes the side limit but has four times the pixels allowed.
    const qint64 width = qint64(xMax) - xMin + 1;
    const qint64 height = qint64(yMax) - yMin + 1;
    if (width > MaxSide || height > MaxSide || width * height > MaxPixels)
        return {};

    enum { Mono, Paletted, TrueColour } kind;
    if (bits == 8 && planes == 1)
        kind = Paletted;
    else if (bits == 8 && planes == 3)
        kind = TrueColour;
    else if (bits == 1 && planes >= 1 && planes <= 4)
        kind = Mono;
    else
        return {};
    // Lines may be padded but not too short: at 1 bit, a width of 10 needs at least 2 bytes. This
    // keeps every x below within its plane.
    if (bytesPerLine * 8 < width * bits)
        return {};

    // Each coded byte pair gives at most 63 bytes: a header that claims more
    // than the data can hold is refused before anything is allocated.
    const qint64 lineBytes = bytesPerLine * planes;
    const qint64 total = lineBytes * height;
    // A palette at the end is counted in as well, so this is only an upper limit: 1000 bytes can
    // give at most 63000. unpack still has to notice when coded data ends early.
    const qint64 payload = data.size() - HeaderSize;
    if (rle ? total > payload * 63 : total > payload)
        return {};
    std::vector<quint8> pixels;
    if (!unpack(data, rle, total, pixels))
        return {};

    if (kind == Paletted) {
        QImage image(int(width), int(height), QImage::Format_Indexed8);
        if (image.isNull())
            return {};
        QList<QRgb> colours(256);
        // The palette is found from the end of the file, so it takes at least 128 + 769 = 897
        // bytes to have one. Without the marker byte, each index is used as its own grey level.
        const qint64 paletteAt = data.size() - PaletteSize;
        if (paletteAt >= HeaderSize && quint8(data[paletteAt]) == 0x0C) {
            const auto* p = reinterpret_cast<const quint8*>(data.constData()) + paletteAt + 1;
            for (int i = 0; i < 256; ++i)
                colours[i] = qRgb(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        } else {
            for (int i = 0; i < 256; ++i)
                colours[i] = qRgb(i, i, i);
        }
        image.setColorTable(colours);
        // Only width bytes are copied, which leaves out the padding of the PCX line.
        for (qint64 y = 0; y < height; ++y)
            std::copy_n(pixels.begin() + y * lineBytes, width, image.scanLine(int(y)));
        return image;
    }

    QImage image(int(width), int(height), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    if (kind == TrueColour) {
        for (qint64 y = 0; y < height; ++y) {
            // With 100 bytes per line, the row's red starts at 0, green at 100 and blue at 200.
            const quint8* red = pixels.data() + y * lineBytes;
            const quint8* green = red + bytesPerLine;
            const quint8* blue = green + bytesPerLine;
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
            for (qint64 x = 0; x < width; ++x)
                line[x] = qRgb(red[x], green[x], blue[x]);
        }
        return image;
    }

    // 1 bit per plane: one plane is black and white, more planes index the
    // header's 16 colours.
    QRgb colours[16];
    for (int i = 0; i < 16; ++i) {
        // The 16 colours are in header bytes 16 to 63.
        const int at = 16 + 3 * i;
        colours[i] = qRgb(quint8(data[at]), quint8(data[at + 1]), quint8(data[at + 2]));
    }
    if (planes == 1) {
        colours[0] = qRgb(0, 0, 0);
        colours[1] = qRgb(255, 255, 255);
    }
    for (qint64 y = 0; y < height; ++y) {
        const quint8* row = pixels.data() + y * lineBytes;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (qint64 x = 0; x < width; ++x) {
            int index = 0;
            for (int plane = 0; plane < planes; ++plane) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted by 5. Plane
                // n supplies bit n of the index, so planes holding 1, 0, 1, 0 give colour 5. At
                // most four planes keep the index below 16.
                const quint8 byte = row[plane * bytesPerLine + x / 8];
                index |= ((byte >> (7 - x % 8)) & 1) << plane;
            }
            line[x] = colours[index];
        }
    }
    return image;
}
