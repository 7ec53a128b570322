/*
 * Turns a picture file of one of six formats into a JPEG, and decodes TIFF or JPEG data into a
 * QImage. Each reader checks its own signature and the size limits, then fills a Picture with rows
 * of three bytes a pixel; decodePicture tries the readers in turn, and writeJpeg encodes the
 * result in memory before the target is replaced. libjpeg and libpng report errors here by
 * longjmp, so the state of a decode or encode lives in a heap object made by an outer function,
 * which also releases the library's structures whether the inner one succeeded or jumped.
 */
#include "core/formats/imageconverter.h"

#include "core/files/safefile.h"
#include "core/formats/pcx.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>
#include <tiffio.h>

namespace {

// Larger source files are not read at all.
constexpr qint64 MaxSourceBytes = 512LL * 1024 * 1024;
// A progressive JPEG with more scans than this is taken as damaged.
constexpr int MaxJpegScans = 1000;
// Memory that libjpeg may use for whole-image buffers.
constexpr long JpegMemoryLimit = 1024L * 1024 * 1024;

// Decoded pixels. `first` is the top row; `stride` is negative for pictures
// stored bottom row first. `space` is JCS_RGB or JCS_EXT_BGR, three bytes a
// pixel. The rows live in `owned`, `image` or the source bytes.
struct Picture {
    int width = 0;
    int height = 0;
    J_COLOR_SPACE space = JCS_RGB;
    std::unique_ptr<unsigned char[]> owned;
    QImage image;
    // Points into `owned`, `image` or the source bytes. A BMP picture owns no pixels at all, so
    // the source data must outlive it.
    const unsigned char* first = nullptr;
    ptrdiff_t stride = 0;

    const unsigned char* row(int y) const { return first + y * stride; }
};

// Zero and negative sizes fail too, so a reader that passed this test can count on at least one
// row and one column.
bool fitsLimit(long long width, long long height) {
    return width > 0 && height > 0 && width * height <= converter::MaxPixels;
}

// Gives null instead of throwing when memory runs out; the callers test for it. The bytes are not
// initialised.
std::unique_ptr<unsigned char[]> allocate(size_t bytes) {
    return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes]);
}

// Gives `picture` its own top-down RGB rows of `width` x `height`.
void ownRows(Picture& picture, int width, int height) {
    // Called once the pixels in `owned` are packed to three bytes each. The buffer itself may be
    // larger, since several readers decode four bytes a pixel into it first.
    picture.width = width;
    picture.height = height;
    picture.space = JCS_RGB;
    picture.first = picture.owned.get();
    picture.stride = ptrdiff_t(width) * 3;
}

unsigned u16le(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
quint32 u32le(const unsigned char* p) {
    // Each byte is widened before the shift: a top byte of 0x80 or more, shifted by 24 as a plain
    // int, would run into the sign bit.
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char clampByte(double value) {
    return value <= 0 ? 0 : value >= 255 ? 255 : static_cast<unsigned char>(value + 0.5);
}

// --- libjpeg: errors jump back, nothing is printed --------------------------

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to the manager, and jpegErrorExit
    // casts it to the whole JpegError to reach `jump`.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr common) {
    longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
}

void jpegOutputNothing(j_common_ptr) {}

// Warnings about missing or damaged image data make the picture unusable.
void jpegMessage(j_common_ptr common, int level) {
    // Levels from 0 up are trace messages; only warnings, at -1, are looked at. Those not listed
    // below let the decode go on.
    if (level >= 0)
        return;
    switch (common->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        jpegErrorExit(common);
    default:
        break;
    }
}

void jpegProgress(j_common_ptr common) {
    // libjpeg calls this repeatedly while it works through the file, so the scan limit ends the
    // decode midway rather than after all scans are read. The flag is tested first because the
    // cast holds only for a decompressor.
    if (common->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > MaxJpegScans)
        jpegErrorExit(common);
}

void initJpegError(JpegError& error) {
    // Fills in every handler with its default, so the replacements have to come after it.
    jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegOutputNothing;
    error.manager.emit_message = jpegMessage;
}

// --- JPEG reader ------------------------------------------------------------

struct JpegDecode {
    jpeg_decompress_struct info{};
    JpegError error{};
    jpeg_progress_mgr progress{};
    unsigned scaleDenominator = 1; // decoded at 1/1, 1/2, 1/4 or 1/8 of its size
};

// Only trivially destructible locals here: errors longjmp back into it.
bool decodeJpeg(JpegDecode& d, const QByteArray& data, Picture& out) {
    // Any libjpeg error from here on comes back to this line with a non-zero value. Nothing is
    // released here; readJpegScaled does that.
    if (setjmp(d.error.jump))
        return false;
    // Clears the struct except for its error manager and client data, so the memory limit and the
    // progress monitor can be set only after this call.
    jpeg_create_decompress(&d.info);
    d.info.mem->max_memory_to_use = JpegMemoryLimit;
    d.info.progress = &d.progress;
    // Makes libjpeg read straight from `data`, which therefore has to stay unchanged until the
    // decode ends.
    jpeg_mem_src(&d.info, bytesOf(data), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.info, TRUE);
    if (!fitsLimit(d.info.image_width, d.info.image_height))
        return false;
    // Huffman coding spends at least one bit on every block of every
    // component: a header that claims more blocks than the file has bits lies.
    if (!d.info.arith_code) {
        // A 1600 x 1200 picture with chroma at half width and height has 200 x 150 + 2 x 100 x 75
        // = 45000 blocks, so a file under 5625 bytes is refused. Arithmetic coding is left out of
        // the test because it can spend less than a bit on a block.
        unsigned long long blocks = 0;
        for (int i = 0; i < d.info.num_components; ++i)
            blocks += static_cast<unsigned long long>(d.info.comp_info[i].width_in_blocks) *
                      d.info.comp_info[i].height_in_blocks;
        if (blocks > static_cast<unsigned long long>(data.size()) * 8)
            return false;
    }
    // Grey comes out as RGB as well, so that there are three bytes a pixel. libjpeg turns YCCK
    // only into CMYK, not into RGB, so both four-colour spaces come out as CMYK and are converted
    // by hand below.
    switch (d.info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        d.info.out_color_space = JCS_RGB;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        d.info.out_color_space = JCS_CMYK;
        break;
    default:
        return false;
    }
    // jpeg_read_header sets the scale back to its default, so it has to be chosen after that call.
    d.info.scale_num = 1;
    d.info.scale_denom = d.scaleDenominator;
    jpeg_start_decompress(&d.info);
    // The sizes after scaling, rounded up: at 1/8, a width of 1001 gives 126. The buffer and the
    // rows must go by these and not by image_width.
    const size_t width = d.info.output_width;
    const size_t height = d.info.output_height;
    const size_t components = d.info.output_components;
    out.owned = allocate(width * height * components);
    if (!out.owned)
        return false;
    while (d.info.output_scanline < height) {
        // jpeg_read_scanlines moves output_scanline on, so each pass of the loop points at the
        // next free row. A call that delivers no row ends the decode instead of looping for ever.
        JSAMPROW row = out.owned.get() + d.info.output_scanline * width * components;
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1)
            return false;
    }
    if (components == 4) {
        // Adobe writes CMYK inverted; convert in place to RGB.
        const bool inverted = d.info.saw_Adobe_marker;
        unsigned char* pixels = out.owned.get();
        for (size_t i = 0; i < width * height; ++i) {
            unsigned c = pixels[4 * i], m = pixels[4 * i + 1], y = pixels[4 * i + 2],
                     k = pixels[4 * i + 3];
            // After this step 255 means no ink in either case. With c = 128 and k = 128, red
            // becomes 128 * 128 / 255 = 64.
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            // Writing in place works because pixel i goes to 3 * i, never beyond its source at 4 *
            // i, and its four values were read beforehand.
            pixels[3 * i] = static_cast<unsigned char>(c * k / 255);
            pixels[3 * i + 1] = static_cast<unsigned char>(m * k / 255);
            pixels[3 * i + 2] = static_cast<unsigned char>(y * k / 255);
        }
    }
    ownRows(out, int(width), int(height));
    return true;
}

bool readJpegScaled(const QByteArray& data, Picture& out, unsigned scaleDenominator) {
    if (!data.startsWith("\xFF\xD8\xFF"))
        return false;
    // On the heap because locals changed after setjmp have no defined value after a longjmp, while
    // this object keeps its state.
    auto d = std::make_unique<JpegDecode>();
    d->scaleDenominator = scaleDenominator;
    initJpegError(d->error);
    // Has to be in place before decodeJpeg, since creating the decompressor can already report an
    // error.
    d->info.err = &d->error.manager;
    d->progress.progress_monitor = jpegProgress;
    const bool ok = decodeJpeg(*d, data, out);
    // Runs after success and after a jump alike, and frees the decoder at whatever stage it
    // stopped. The pixels are in `out.owned`, not in libjpeg's memory, so they stay.
    jpeg_destroy_decompress(&d->info);
    return ok;
}

bool readJpeg(const QByteArray& data, Picture& out) {
    return readJpegScaled(data, out, 1);
}

// --- BMP reader: 24 bits per pixel, uncompressed ----------------------------

bool readBmp(const QByteArray& data, Picture& out) {
    const qsizetype size = data.size();
    const unsigned char* p = bytesOf(data);
    // 26 bytes are the file header (14) and the smallest info header (12), which covers every
    // fixed offset read up to the 12-byte case; the longer header asks for 54.
    if (size < 26 || p[0] != 'B' || p[1] != 'M')
        return false;
    const quint32 offset = u32le(p + 10);
    const quint32 infoSize = u32le(p + 14);
    long long width = 0;
    long long height = 0;
    unsigned bits = 0;
    quint32 compression = 0;
    if (infoSize == 12) {
        width = u16le(p + 18);
        height = u16le(p + 20);
        bits = u16le(p + 24);
    } else if (infoSize >= 40 && size >= 54) {
        width = qint32(u32le(p + 18));
        height = qint32(u32le(p + 22));
        bits = u16le(p + 28);
        compression = u32le(p + 30);
    } else {
        return false;
    }
    if (bits != 24 || compression != 0)
        return false;
    // A negative height marks rows stored top row first. It is held in 64 bits, so even the lowest
    // 32-bit value can be negated.
    const bool topDown = height < 0;
    height = std::abs(height);
    if (!fitsLimit(width, height))
        return false;
    // At width 5 a row takes 16 bytes, 15 of them pixels; two such rows need 16 + 15 = 31 bytes.
    const long long stride = (width * 3 + 3) / 4 * 4;
    // The last row may lack its padding.
    const long long needed = (height - 1) * stride + width * 3;
    // The pixels may not start inside the headers. `offset > size` is tested before the
    // subtraction, so the remaining length is never negative.
    if (offset < 14 + qint64(infoSize) || offset > size || size - offset < needed)
        return false;
    out.width = int(width);
    out.height = int(height);
    out.space = JCS_EXT_BGR;
    // In a bottom-up file the top row comes last: with 3 rows of 16 bytes, `first` lies 32 bytes
    // past the offset and the stride is -16. The pixels are not copied, only pointed at.
    out.first = p + offset + (topDown ? 0 : (height - 1) * stride);
    out.stride = topDown ? stride : -stride;
    return true;
}

// --- TIFF reader ------------------------------------------------------------

struct MemoryFile {
    const unsigned char* data;
    toff_t size;
    toff_t position;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    // tiffSeek may have put the position past the end. Without this test the unsigned subtraction
    // below would wrap to a huge count.
    if (count <= 0 || file->position >= file->size)
        return 0;
    const toff_t n = std::min<toff_t>(toff_t(count), file->size - file->position);
    std::memcpy(buffer, file->data + file->position, size_t(n));
    file->position += n;
    return tmsize_t(n);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const toff_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->size : 0;
    // Refuses an offset whose sum with the base would wrap round. A position past the end is
    // accepted, and tiffRead then returns 0.
    if (offset > std::numeric_limits<toff_t>::max() - base)
        return toff_t(-1);
    file->position = base + offset;
    return file->position;
}
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->size;
}
int tiffMap(thandle_t handle, void** base, toff_t* size) {
    // Gives libtiff the whole file as mapped memory, so it can read without going through
    // tiffRead. The bytes belong to the caller's array, which is why tiffUnmap and tiffClose
    // release nothing.
    auto* file = static_cast<MemoryFile*>(handle);
    *base = const_cast<unsigned char*>(file->data);
    *size = file->size;
    return 1;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1; // handled: nothing is printed
}

bool readTiff(const QByteArray& data, Picture& out) {
    // The big-endian tags have a zero byte in the middle, where a plain literal would be taken to
    // end; hence the explicit length of 4.
    if (!data.startsWith("II*\0") && !data.startsWith(QByteArrayView("MM\0*", 4)) &&
        !data.startsWith("II+\0") && !data.startsWith(QByteArrayView("MM\0+", 4)))
        return false;
    // These handlers are global to the process. The initialiser of a static runs once, even when
    // several threads arrive together.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    Q_UNUSED(silenced);

    // libtiff keeps a pointer to this local, so every path must close the TIFF before the function
    // returns.
    MemoryFile file{bytesOf(data), toff_t(data.size()), 0};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Caps a single allocation inside libtiff at 256 MiB, so that a damaged header cannot ask for
    // more in one go.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 * 1024 * 1024);
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    TIFF* tiff = TIFFClientOpenExt("picture", "r", &file, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                   tiffSize, tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    char message[1024];
    // The size is checked before anything of that size is allocated. TIFFRGBAImageOK then tells
    // whether libtiff can turn this kind of file into RGBA.
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 && fitsLimit(width, height) &&
        TIFFRGBAImageOK(tiff, message)) {
        out.owned = allocate(size_t(width) * height * 4);
        // The final 1 stops at the first error, so a damaged file fails as a whole instead of
        // giving a partly filled picture.
        ok = out.owned && TIFFReadRGBAImageOriented(tiff, width, height,
                                                    reinterpret_cast<uint32_t*>(out.owned.get()),
                                                    ORIENTATION_TOPLEFT, 1) == 1;
    }
    TIFFClose(tiff);
    if (!ok)
        return false;
    // Premultiplied RGBA to RGB on white, in place.
    unsigned char* pixels = out.owned.get();
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        uint32_t value;
        std::memcpy(&value, pixels + 4 * i, 4);
        // The colours are already multiplied by alpha, so only the white share is added: at alpha
        // 128 a stored red of 128 gives 128 + 127 = 255, and a stored 0 gives 127. The minimum
        // catches colours larger than their alpha.
        const unsigned white = 255 - TIFFGetA(value);
        pixels[3 * i] = static_cast<unsigned char>(std::min(255u, TIFFGetR(value) + white));
        pixels[3 * i + 1] = static_cast<unsigned char>(std::min(255u, TIFFGetG(value) + white));
        pixels[3 * i + 2] = static_cast<unsigned char>(std::min(255u, TIFFGetB(value) + white));
    }
    ownRows(out, int(width), int(height));
    return true;
}

// --- PNG reader -------------------------------------------------------------

struct PngSource {
    jmp_buf jump;
    const unsigned char* data;
    size_t size;
    size_t position;
};

[[noreturn]] void pngError(png_structp png, png_const_charp) {
    // libpng requires that an error handler does not return. The error pointer is the PngSource
    // that readPng passed in when it created the read struct.
    longjmp(static_cast<PngSource*>(png_get_error_ptr(png))->jump, 1);
}
void pngWarning(png_structp, png_const_charp) {}

void pngRead(png_structp png, png_bytep buffer, size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // `position` never exceeds `size`, so the subtraction cannot wrap. A short file ends in
    // pngError, because libpng expects the full count from a read function.
    if (source->size - source->position < count)
        png_error(png, "truncated");
    std::memcpy(buffer, source->data + source->position, count);
    source->position += count;
}

// Only trivially destructible locals here: errors longjmp back into it.
bool decodePng(png_structp png, png_infop info, PngSource& source, Picture& out,
               std::unique_ptr<png_bytep[]>& rows) {
    // A longjmp does not reliably run destructors, so the row pointers are held by the caller,
    // which frees them normally after a jump.
    if (setjmp(source.jump))
        return false;
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (!fitsLimit(width, height))
        return false;
    // Deflate packs at most 1032 bytes into one: a header that claims more
    // pixel bytes than the file can hold lies.
    const unsigned long long rowBytes =
        (static_cast<unsigned long long>(width) * png_get_channels(png, info) *
             png_get_bit_depth(png, info) +
         7) /
            8 +
        1;
    // The extra byte a row is its filter type. A 1000 x 1000 picture in 8-bit RGB has 3001 bytes a
    // row and 3001000 in all, so its file must have at least 2908 bytes.
    if (rowBytes * height > static_cast<unsigned long long>(source.size) * 1032)
        return false;
    // Together these bring palette, grey, 16-bit and opaque pictures to 8-bit RGBA; one without
    // transparency gets alpha 255. They take effect at png_read_update_info, and the row size is
    // checked after that, before the buffer is allocated.
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        return false;
    out.owned = allocate(size_t(width) * height * 4);
    rows.reset(new (std::nothrow) png_bytep[height]);
    if (!out.owned || !rows)
        return false;
    // png_read_image takes a pointer for every row, since an interlaced picture comes in several
    // passes over the rows.
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = out.owned.get() + size_t(y) * width * 4;
    png_read_image(png, rows.get());
    // RGBA to RGB on white, in place.
    unsigned char* pixels = out.owned.get();
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        // Unlike the TIFF pixels these are not multiplied by alpha yet. A value of 200 at alpha
        // 128 gives (25600 + 32385 + 127) / 255 = 227; the 127 rounds to the nearest value.
        const unsigned alpha = pixels[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            pixels[3 * i + c] = static_cast<unsigned char>(
                (pixels[4 * i + c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    ownRows(out, int(width), int(height));
    return true;
}

bool readPng(const QByteArray& data, Picture& out) {
    if (data.size() < 8 || png_sig_cmp(bytesOf(data), 0, 8) != 0)
        return false;
    auto source = std::make_unique<PngSource>();
    source->data = bytesOf(data);
    source->size = size_t(data.size());
    // The signature test above consumed nothing, and libpng reads those eight bytes again from the
    // start.
    source->position = 0;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, source.get(), pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    std::unique_ptr<png_bytep[]> rows;
    const bool ok = info && decodePng(png, info, *source, out, rows);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ok;
}

// --- PCX reader: 8 or 24 bits per pixel ------------------------------------

bool readPcx(const QByteArray& data, Picture& out) {
    if (!looksLikePcx(data))
        return false;
    // Through quint8 because a plain char may be signed, which would make values from 128 up
    // negative.
    const int bits = quint8(data[3]);
    const int planes = quint8(data[65]);
    if (bits != 8 || (planes != 1 && planes != 3))
        return false;
    // Converting a null image gives a null image, so the one test below covers a failed decode and
    // a failed conversion. The image stays in `out` because `first` points into it.
    out.image = decodePcx(data).convertToFormat(QImage::Format_RGB888);
    if (out.image.isNull())
        return false;
    out.width = out.image.width();
    out.height = out.image.height();
    out.space = JCS_RGB;
    out.first = out.image.constBits();
    // QImage pads its rows to 4 bytes, so the stride can be larger than width * 3: 16 instead of
    // 15 at width 5.
    out.stride = out.image.bytesPerLine();
    return true;
}

// --- Photo CD reader: the base image ----------------------------------------

// The base image of an image pack: 768 x 512 YCC, stored as pairs of rows
// (two luma rows, then one row each of the two chroma planes at half width).
bool readPhotoCd(const QByteArray& data, Picture& out) {
    constexpr qsizetype MinSize = 1024 * 1024;
    constexpr qsizetype SignatureOffset = 0x800;
    constexpr qsizetype BaseOffset = 0x30000;
    constexpr int Width = 768;
    constexpr int Height = 512;
    // Two luma rows of 768 bytes and two chroma rows of 384 make 2304 bytes. The 256 pairs end at
    // byte 196608 + 2304 * 256 = 786432, within MinSize.
    constexpr qsizetype PairBytes = Width * 3;
    if (data.size() < MinSize || data.size() < BaseOffset + PairBytes * (Height / 2) ||
        data.mid(SignatureOffset, 7) != "PCD_IPI")
        return false;
    out.owned = allocate(size_t(Width) * Height * 3);
    if (!out.owned)
        return false;
    const unsigned char* base = bytesOf(data) + BaseOffset;
    for (int pair = 0; pair < Height / 2; ++pair) {
        const unsigned char* luma = base + pair * PairBytes;
        const unsigned char* c1 = luma + 2 * Width;
        const unsigned char* c2 = c1 + Width / 2;
        for (int line = 0; line < 2; ++line) {
            unsigned char* target = out.owned.get() + size_t(2 * pair + line) * Width * 3;
            for (int x = 0; x < Width; ++x) {
                // One chroma sample serves a block of 2 x 2 pixels: x / 2 across, and the same
                // chroma rows for both lines. With chroma at 156 and 137 both colour terms are 0,
                // and a luma of 100 gives a grey of 136. Bright luma exceeds 255 and is cut by
                // clampByte.
                const double l = 1.3584 * luma[line * Width + x];
                const double b = 2.2179 * (c1[x / 2] - 156);
                const double r = 1.8215 * (c2[x / 2] - 137);
                target[3 * x] = clampByte(l + r);
                target[3 * x + 1] = clampByte(l - 0.194 * b - 0.509 * r);
                target[3 * x + 2] = clampByte(l + b);
            }
        }
    }
    ownRows(out, Width, Height);
    return true;
}

bool decodePicture(const QByteArray& data, Picture& out) {
    // Refused before any reader sees it; readPhotoCd, for one, looks for its signature at 0x800
    // and not at the start of the data.
    if (data.startsWith("GIF8"))
        return false;
    using Reader = bool (*)(const QByteArray&, Picture&);
    for (Reader reader : {readJpeg, readBmp, readTiff, readPng, readPcx, readPhotoCd}) {
        // Drops whatever the reader before left behind, such as a buffer it allocated before it
        // failed.
        out = Picture{};
        if (reader(data, out))
            return true;
    }
    return false;
}

// --- JPEG writer ------------------------------------------------------------

struct FileSink {
    // Must stay first, as in JpegError: the sink functions cast `info->dest` back to FileSink.
    jpeg_destination_mgr manager;
    QIODevice* device;
    unsigned char buffer[64 * 1024];
};

void sinkInit(j_compress_ptr info) {
    auto* sink = reinterpret_cast<FileSink*>(info->dest);
    sink->manager.next_output_byte = sink->buffer;
    sink->manager.free_in_buffer = sizeof sink->buffer;
}
boolean sinkEmpty(j_compress_ptr info) {
    auto* sink = reinterpret_cast<FileSink*>(info->dest);
    // libjpeg calls this when the buffer is full and expects all of it to be written, whatever
    // free_in_buffer says. ERREXIT jumps back into encodeJpeg.
    if (sink->device->write(reinterpret_cast<const char*>(sink->buffer), sizeof sink->buffer) !=
        qint64(sizeof sink->buffer))
        ERREXIT(info, JERR_FILE_WRITE);
    sinkInit(info);
    return TRUE;
}
void sinkTerm(j_compress_ptr info) {
    auto* sink = reinterpret_cast<FileSink*>(info->dest);
    // Only the used part is left to write: with 60000 of 65536 bytes free, 5536 go out.
    const qint64 count = qint64(sizeof sink->buffer - sink->manager.free_in_buffer);
    if (sink->device->write(reinterpret_cast<const char*>(sink->buffer), count) != count)
        ERREXIT(info, JERR_FILE_WRITE);
}

struct JpegEncode {
    jpeg_compress_struct info{};
    JpegError error{};
    FileSink sink{};
};

// Only trivially destructible locals here: errors longjmp back into it.
bool encodeJpeg(JpegEncode& e, const Picture& picture, const JpegOptions& options) {
    const bool greyscale = options.greyscale;
    const int quality = options.quality;
    const bool optimiseCoding = options.optimiseCoding;
    const int smoothing = options.smoothing;
    if (setjmp(e.error.jump))
        return false;
    jpeg_create_compress(&e.info);
    e.sink.manager.init_destination = sinkInit;
    e.sink.manager.empty_output_buffer = sinkEmpty;
    e.sink.manager.term_destination = sinkTerm;
    // Creating the compressor clears the struct, so the destination can be attached only now.
    e.info.dest = &e.sink.manager;
    e.info.image_width = JDIMENSION(picture.width);
    e.info.image_height = JDIMENSION(picture.height);
    e.info.input_components = 3;
    e.info.in_color_space = picture.space;
    // Needs in_color_space to be set, and overwrites the output colour space, the quality and the
    // coding options, so those choices follow it.
    jpeg_set_defaults(&e.info);
    if (greyscale)
        jpeg_set_colorspace(&e.info, JCS_GRAYSCALE);
    jpeg_set_quality(&e.info, quality, TRUE);
    e.info.optimize_coding = optimiseCoding ? TRUE : FALSE;
    e.info.smoothing_factor = smoothing;
    jpeg_start_compress(&e.info, TRUE);
    JSAMPROW rows[16];
    while (e.info.next_scanline < e.info.image_height) {
        const int first = int(e.info.next_scanline);
        // Hands over up to 16 rows at a time: 100 rows go as six batches of 16 and one of 4.
        // sinkEmpty either returns TRUE or jumps, so libjpeg never stops partway through a batch.
        const int count = std::min(16, picture.height - first);
        for (int i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(picture.row(first + i));
        jpeg_write_scanlines(&e.info, rows, JDIMENSION(count));
    }
    // Calls sinkTerm to write the last part of the buffer, so a write error can still jump from
    // here.
    jpeg_finish_compress(&e.info);
    return true;
}

bool writeJpeg(const Picture& picture, QIODevice& device, const JpegOptions& options) {
    auto e = std::make_unique<JpegEncode>();
    initJpegError(e->error);
    e->info.err = &e->error.manager;
    e->sink.device = &device;
    const bool ok = encodeJpeg(*e, picture, options);
    jpeg_destroy_compress(&e->info);
    return ok;
}

} // namespace

Conversion convertImageToJpeg(const QString& source, const QString& target,
                              const JpegOptions& options) {
    const int quality = options.quality;
    const int smoothing = options.smoothing;
    // Checked before the file system is touched, so bad options are reported even when the source
    // is missing.
    if (quality < 1 || quality > 100 || smoothing < 0 || smoothing > 100)
        return Conversion::InvalidArguments;
    const QFileInfo sourceInfo(source);
    if (source.isEmpty() || !sourceInfo.isFile())
        return Conversion::SourceMissing;

    QFile file(source);
    // Tested before reading, to keep a huge file out of memory; the length is tested again
    // afterwards, since the file may have grown in between.
    if (sourceInfo.size() > MaxSourceBytes || !file.open(QIODevice::ReadOnly))
        return Conversion::NotDecoded;
    // Not read(MaxSourceBytes + 1): that reserves the whole limit up front.
    const QByteArray data = file.readAll();
    file.close();
    Picture picture;
    if (data.size() > MaxSourceBytes || !decodePicture(data, picture))
        return Conversion::NotDecoded;

    // The whole JPEG is built in memory first, so an encoding error leaves the target untouched.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!writeJpeg(picture, buffer, options))
        return Conversion::WriteFailed;
    // Atomically: a failed write leaves an existing target as it was.
    return replaceFileAtomically(target, jpeg) ? Conversion::Written : Conversion::WriteFailed;
}

namespace {

// Copies the rows unchanged, so the picture must be in JCS_RGB, as it is from the TIFF and JPEG
// readers. Row by row, because QImage pads its rows and the picture does not; the result no longer
// depends on `picture`.
QImage imageOf(const Picture& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(image.scanLine(y), picture.row(y), size_t(picture.width) * 3);
    return image;
}

} // namespace

QImage decodeTiffImage(const QByteArray& data) {
    Picture picture;
    if (!readTiff(data, picture))
        return {};
    return imageOf(picture);
}

// A 4000 x 3000 photo comes out as 500 x 375. The pixel limit still applies to the full size in
// the header, not to the reduced one.
QImage decodeJpegEighth(const QByteArray& data) {
    Picture picture;
    if (!readJpegScaled(data, picture, 8))
        return {};
    return imageOf(picture);
}
