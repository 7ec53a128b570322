#include "core/formats/pictureprint.h"

#include "core/formats/imageconverter.h"
#include "core/formats/picturedecode.h"

#include <QImage>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

constexpr int Block = 8;
constexpr int MaxSide = 1 << 15;

// One colour for each 8 x 8 block of a picture: red, green and blue, each
// 0..255, rows top down.
struct Blocks {
    int width = 0;
    int height = 0;
    std::vector<float> rgb; // 3 a block

    bool empty() const { return width <= 0 || height <= 0; }
};

qint32 le32(const uchar* at) {
    return qFromLittleEndian<qint32>(at);
}

quint16 le16(const uchar* at) {
    return qFromLittleEndian<quint16>(at);
}

// The blocks of a picture `width` x `height` whose row y starts at
// `rowOf(y)`, `step` bytes a pixel, red at `red`, green at 1 and blue at
// `blue` in each. As a JPEG encoder does, a picture whose sides are no
// multiple of 8 is first made up to one with copies of its last row and
// column, so that its blocks are what a JPEG of it shows.
template <typename RowOf>
Blocks blocksOf(int width, int height, int step, int red, int blue, RowOf rowOf) {
    Blocks blocks;
    blocks.width = (width + Block - 1) / Block;
    blocks.height = (height + Block - 1) / Block;
    std::vector<quint32> sums(size_t(blocks.width) * blocks.height * 3, 0);
    for (int y = 0; y < blocks.height * Block; ++y) {
        const uchar* row = rowOf(std::min(y, height - 1));
        quint32* sum = &sums[size_t(y / Block) * blocks.width * 3];
        for (int x = 0; x < width; x += Block, sum += 3) {
            const int end = std::min(x + Block, width);
            quint32 r = 0, g = 0, b = 0;
            for (const uchar* pixel = row + qsizetype(x) * step;
                 pixel < row + qsizetype(end) * step; pixel += step) {
                r += pixel[red];
                g += pixel[1];
                b += pixel[blue];
            }
            if (const int missing = x + Block - end) {
                const uchar* last = row + qsizetype(width - 1) * step;
                r += quint32(missing) * last[red];
                g += quint32(missing) * last[1];
                b += quint32(missing) * last[blue];
            }
            sum[0] += r;
            sum[1] += g;
            sum[2] += b;
        }
    }
    blocks.rgb.resize(sums.size());
    for (size_t i = 0; i < sums.size(); ++i)
        blocks.rgb[i] = float(sums[i]) / float(Block * Block);
    return blocks;
}

// The blocks of an uncompressed 24- or 32-bit BMP file, read straight from
// its bytes (the captures). Empty for any other BMP.
Blocks bmpBlocks(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    if (size < 54 || !bytes.startsWith("BM"))
        return {};
    const qint64 offset = quint32(le32(data + 10));
    const qint32 headerSize = le32(data + 14);
    if (headerSize < 40)
        return {};
    const qint32 width = le32(data + 18);
    const qint32 signedHeight = le32(data + 22);
    const int bits = le16(data + 28);
    const qint32 compression = le32(data + 30);
    if (compression != 0 || (bits != 24 && bits != 32) || width <= 0 || width > MaxSide ||
        signedHeight == 0 || signedHeight == std::numeric_limits<qint32>::min() ||
        std::abs(signedHeight) > MaxSide)
        return {};
    const int height = std::abs(signedHeight);
    const bool bottomUp = signedHeight > 0;
    const qint64 stride = (qint64(width) * bits + 31) / 32 * 4;
    if (offset < 54 || offset + stride * height > size)
        return {};
    return blocksOf(width, height, bits / 8, 2, 0, [&](int y) {
        return data + offset + stride * (bottomUp ? height - 1 - y : y);
    });
}

// The blocks of a decoded picture.
Blocks imageBlocks(const QImage& decoded) {
    if (decoded.isNull())
        return {};
    const QImage image = decoded.convertToFormat(QImage::Format_RGB888);
    return blocksOf(image.width(), image.height(), 3, 0, 2,
                    [&](int y) { return image.constScanLine(y); });
}

// A JPEG decoded at an eighth of its size: each pixel is the colour of one
// block, and the decoder does little more than read the file.
Blocks jpegBlocks(const QByteArray& bytes) {
    const QImage small = decodeJpegEighth(bytes);
    if (small.isNull())
        return {};
    Blocks blocks;
    blocks.width = small.width();
    blocks.height = small.height();
    blocks.rgb.reserve(size_t(blocks.width) * blocks.height * 3);
    for (int y = 0; y < small.height(); ++y) {
        const uchar* line = small.constScanLine(y);
        for (int x = 0; x < small.width() * 3; ++x)
            blocks.rgb.push_back(float(line[x]));
    }
    return blocks;
}

// Averages `plane` (width x height values) over a grid of `columns` x `rows`
// equal parts, each value weighted by how much of it lies in the part.
std::vector<float> gridOf(const std::vector<float>& plane, int width, int height, int columns,
                          int rows) {
    // The share of source position `i` (of `from`) in target part `j` (of `to`).
    const auto weights = [](int from, int to) {
        std::vector<float> w(size_t(from) * to, 0.0f);
        for (int j = 0; j < to; ++j) {
            const double start = double(j) * from / to;
            const double end = double(j + 1) * from / to;
            for (int i = int(start); i < from && i < end; ++i) {
                const double overlap = std::min(end, double(i + 1)) - std::max(start, double(i));
                if (overlap > 0)
                    w[size_t(j) * from + i] = float(overlap / (end - start));
            }
        }
        return w;
    };
    const std::vector<float> across = weights(width, columns);
    const std::vector<float> down = weights(height, rows);
    std::vector<float> narrowed(size_t(columns) * height, 0.0f);
    for (int y = 0; y < height; ++y)
        for (int j = 0; j < columns; ++j) {
            float sum = 0;
            for (int x = 0; x < width; ++x)
                sum += across[size_t(j) * width + x] * plane[size_t(y) * width + x];
            narrowed[size_t(y) * columns + j] = sum;
        }
    std::vector<float> grid(size_t(columns) * rows, 0.0f);
    for (int k = 0; k < rows; ++k)
        for (int j = 0; j < columns; ++j) {
            float sum = 0;
            for (int y = 0; y < height; ++y)
                sum += down[size_t(k) * height + y] * narrowed[size_t(y) * columns + j];
            grid[size_t(k) * columns + j] = sum;
        }
    return grid;
}

quint8 level(float value) {
    return quint8(std::clamp(std::lround(value), 0L, 255L));
}

PicturePrint printOf(const Blocks& blocks) {
    const size_t count = size_t(blocks.width) * blocks.height;
    std::vector<float> y(count), cb(count), cr(count);
    for (size_t i = 0; i < count; ++i) {
        const float r = blocks.rgb[i * 3], g = blocks.rgb[i * 3 + 1], b = blocks.rgb[i * 3 + 2];
        y[i] = 0.299f * r + 0.587f * g + 0.114f * b;
        cb[i] = 128.0f - 0.168736f * r - 0.331264f * g + 0.5f * b;
        cr[i] = 128.0f + 0.5f * r - 0.418688f * g - 0.081312f * b;
    }
    using P = PicturePrint;
    PicturePrint print;
    const std::vector<float> bright = gridOf(y, blocks.width, blocks.height, P::Columns, P::Rows);
    int sum = 0;
    for (size_t i = 0; i < bright.size(); ++i) {
        print.brightness[i] = level(bright[i]);
        sum += print.brightness[i];
    }
    print.meanBrightness = sum / int(bright.size());
    const std::vector<float> blue =
        gridOf(cb, blocks.width, blocks.height, P::ColourColumns, P::ColourRows);
    const std::vector<float> red =
        gridOf(cr, blocks.width, blocks.height, P::ColourColumns, P::ColourRows);
    for (size_t i = 0; i < blue.size(); ++i) {
        print.colour[i] = level(blue[i]);
        print.colour[blue.size() + i] = level(red[i]);
    }
    const auto summarise = [&](const quint8* grid, int columns, int rows, int plane) {
        const int across = columns / P::SummaryColumns, down = rows / P::SummaryRows;
        for (int k = 0; k < P::SummaryRows; ++k)
            for (int j = 0; j < P::SummaryColumns; ++j) {
                int sum = 0;
                for (int y = k * down; y < (k + 1) * down; ++y)
                    for (int x = j * across; x < (j + 1) * across; ++x)
                        sum += grid[y * columns + x];
                print.summary[size_t(plane * P::SummaryColumns * P::SummaryRows +
                                     k * P::SummaryColumns + j)] =
                    level(float(sum) / float(across * down));
            }
    };
    summarise(print.brightness.data(), P::Columns, P::Rows, 0);
    summarise(print.colour.data(), P::ColourColumns, P::ColourRows, 1);
    summarise(print.colour.data() + blue.size(), P::ColourColumns, P::ColourRows, 2);
    return print;
}

// The largest difference of two grids' parts, stopping once it is above
// `tolerance`.
template <size_t N>
bool within(const std::array<quint8, N>& a, const std::array<quint8, N>& b, int tolerance) {
    for (size_t i = 0; i < N; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

} // namespace

std::optional<PicturePrint> printPicture(const QByteArray& bytes) {
    Blocks blocks;
    if (bytes.startsWith("BM"))
        blocks = bmpBlocks(bytes);
    else if (bytes.startsWith("\xFF\xD8\xFF"))
        blocks = jpegBlocks(bytes);
    if (blocks.empty())
        blocks = imageBlocks(decodePicture(bytes));
    if (blocks.empty())
        return std::nullopt;
    return printOf(blocks);
}

bool picturesLookAlike(const PicturePrint& a, const PicturePrint& b) {
    using P = PicturePrint;
    // The means and the summary are rounded: a level more.
    return std::abs(a.meanBrightness - b.meanBrightness) <= P::BrightnessTolerance + 1 &&
           within(a.summary, b.summary, std::max(P::BrightnessTolerance, P::ColourTolerance) + 1) &&
           within(a.brightness, b.brightness, P::BrightnessTolerance) &&
           within(a.colour, b.colour, P::ColourTolerance);
}
